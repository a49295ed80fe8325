/*
 * Wraps libzip over an in-memory copy of an OFD file, finding parts by path and inflating them
 * under a per-part limit and a shared 256 MiB total tracked in inflated_. Open takes a private
 * copy of the bytes, which the archive object keeps alive for libzip. read checks each part's
 * declared size before inflating and its actual length after. ResolveOfdPath turns the references
 * inside OFD parts into archive paths.
 */
#include "OfdArchive.h"

#include <QStringList>

#include <zip.h>

namespace service::decode {
namespace {

// What all parts of one archive may inflate to together: an invoice holds a few hundred KB.
constexpr std::int64_t kMaxInflatedBytes = 256LL << 20;

struct ZipCloser {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

struct OfdArchive::Zip {
  std::unique_ptr<zip_t, ZipCloser> handle;
};

std::unique_ptr<OfdArchive> OfdArchive::Open(const QByteArray& bytes) {
  // The zip local file header signature; anything else is refused before libzip sees it.
  if (!bytes.startsWith("PK\x03\x04")) return nullptr;
  QByteArray copy = bytes;
  copy.detach();  // libzip reads from it while the archive is open
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      zip_source_buffer_create(copy.constData(), zip_uint64_t(copy.size()), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* handle = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!handle) {
    zip_source_free(source);  // on success the archive owns it
    return nullptr;
  }
  auto zip = std::make_unique<Zip>(Zip{std::unique_ptr<zip_t, ZipCloser>(handle)});
  // Moving the QByteArray keeps its data where libzip points; bytes_ is declared before zip_, so
  // it outlives the archive.
  return std::make_unique<OfdArchive>(std::move(zip), std::move(copy));
}

OfdArchive::OfdArchive(std::unique_ptr<Zip> zip, QByteArray bytes)
    : bytes_(std::move(bytes)), zip_(std::move(zip)) {}

OfdArchive::~OfdArchive() = default;

namespace {

zip_int64_t Locate(zip_t* zip, const QString& path) {
  QString name = path;
  // Zip entry names carry no leading slash, so "/Doc_0/Document.xml" is looked up as
  // "Doc_0/Document.xml".
  if (name.startsWith(u'/')) name.remove(0, 1);
  return zip_name_locate(zip, name.toUtf8().constData(), 0);
}

}  // namespace

bool OfdArchive::has(const QString& path) const {
  return Locate(zip_->handle.get(), path) >= 0;
}

std::optional<QByteArray> OfdArchive::read(const QString& path, std::int64_t maxBytes) {
  const zip_int64_t index = Locate(zip_->handle.get(), path);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip_->handle.get(), zip_uint64_t(index), 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE))
    return std::nullopt;
  // The room left under the archive's total: after 250 MiB inflated, a part may declare at most 6
  // MiB, whatever maxBytes allows.
  const std::int64_t bound = std::min(maxBytes, kMaxInflatedBytes - inflated_);
  if (std::int64_t(stat.size) > bound) {
    refusedForSize_ = true;
    return std::nullopt;
  }
  const std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(zip_->handle.get(), zip_uint64_t(index), 0));
  if (!file) return std::nullopt;
  // The declared size is the archive's word only: read no more than it, and one byte to see
  // whether the part goes on.
  QByteArray data(qsizetype(stat.size) + 1, Qt::Uninitialized);
  qsizetype got = 0;
  while (got < data.size()) {
    const zip_int64_t n = zip_fread(file.get(), data.data() + got, zip_uint64_t(data.size() - got));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += qsizetype(n);
  }
  // A part that ends early, or that yields the extra byte because it inflates past its declared
  // size, is refused.
  if (got != qsizetype(stat.size)) return std::nullopt;
  data.truncate(got);
  // Only parts actually returned count towards the total.
  inflated_ += got;
  return data;
}

// From "Doc_0/Document.xml", "Pages/Page_0/Content.xml" gives "Doc_0/Pages/Page_0/Content.xml";
// from "a/b.xml", "../x" gives "x" and "../../x" gives nothing.
std::optional<QString> ResolveOfdPath(const QString& from, const QString& reference) {
  QString ref = reference.trimmed();
  ref.replace(u'\\', u'/');
  QStringList parts;
  if (!ref.startsWith(u'/')) {
    parts = from.split(u'/', Qt::SkipEmptyParts);
    if (!parts.isEmpty()) parts.removeLast();  // the part's own name
  }
  for (const QString& piece : ref.split(u'/', Qt::SkipEmptyParts)) {
    if (piece == u".") continue;
    if (piece == u"..") {
      if (parts.isEmpty()) return std::nullopt;
      parts.removeLast();
    } else {
      parts.append(piece);
    }
  }
  // Nothing where the result is the root itself, as for "/".
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(u'/');
}

}  // namespace service::decode
