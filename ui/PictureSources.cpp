#include "PictureSources.h"

#include "PictureTypes.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace velmarin {

namespace {

std::optional<QString> PictureFileFromUrls(const QMimeData& mime) {
  for (const QUrl& url : mime.urls()) {
    if (url.isLocalFile() && IsPictureFile(url.toLocalFile())) return url.toLocalFile();
  }
  return std::nullopt;
}

std::optional<QString> PictureFileFromText(const QMimeData& mime) {
  // A path copied from a terminal or an address bar often ends in a line break.
  const QString text = mime.text().trimmed();
  if (text.isEmpty() || text.contains(u'\n')) return std::nullopt;
  QString path = text;
  if (text.startsWith(QStringLiteral("file:"))) {
    const QUrl url(text);
    if (!url.isLocalFile()) return std::nullopt;
    path = url.toLocalFile();
  }
  // A relative name would depend on the folder the program was started in.
  if (!QDir::isAbsolutePath(path) || !IsPictureFile(path)) return std::nullopt;
  return QDir::cleanPath(path);
}

}  // namespace

bool IsPictureFile(const QString& path) {
  const QFileInfo info(path);
  // isFile() is false for folders, devices and pipes, which would never end as a picture.
  static const QStringList patterns = recognition::ServiceFilePatterns();
  return info.isFile() && info.isReadable() && QDir::match(patterns, info.fileName());
}

std::optional<OfferedPicture> PictureOffer(const QMimeData* mime) {
  if (!mime) return std::nullopt;
  if (auto path = PictureFileFromUrls(*mime)) return OfferedPicture{*path, {}};
  if (mime->hasImage()) {
    if (auto image = qvariant_cast<QImage>(mime->imageData()); !image.isNull()) {
      return OfferedPicture{{}, image};
    }
  }
  if (auto path = PictureFileFromText(*mime)) return OfferedPicture{*path, {}};
  return std::nullopt;
}

bool OffersPicture(const QMimeData* mime) {
  if (!mime) return false;
  return PictureFileFromUrls(*mime) || mime->hasImage() || PictureFileFromText(*mime);
}

}  // namespace velmarin
