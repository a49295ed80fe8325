#include "CodeGeometry.h"
#include "Decode.h"
#include "files/JpegGrey.h"
#include "files/PageSource.h"
#include "files/PictureBytes.h"
#include "picture/Images.h"
#include "search/CodeList.h"
#include "search/Passes.h"

#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <optional>

namespace service {
namespace {

// Large photos are searched at half size first, and at full size only with the first pass:
// a phone photo's code keeps modules enough at half size, and the further passes cost a
// quarter there. libjpeg decodes a JPEG at half size directly, for a fraction of the time
// of the full picture.
constexpr std::int64_t kLargePixels = 6'000'000;

// A file of under a byte for this many pixels is mostly flat canvas (a GIF of a huge screen
// with a tiny picture on it takes 60 bytes): nothing on it needs the full size, so it is
// searched at half size alone.
constexpr std::int64_t kSparsePixelsPerByte = 64;

// `scaledSize` is before the EXIF turn.
QImage ReadPicture(const QByteArray& bytes, QSize scaledSize = {}) {
  decode::PictureBytes picture(bytes);
  if (scaledSize.isValid()) picture.reader().setScaledSize(scaledSize);
  return picture.reader().read();
}

struct JpegFile {
  bool isJpeg = false;
  QImageIOHandler::Transformations turn;  // its EXIF orientation
};

// A large JPEG is read as luminance alone, which is all the search looks at, for two thirds
// of the time; what libjpeg cannot read that way, Qt's reader reads. Smaller ones take Qt's
// grey, whose conversion from colour some symbols at the edge of reading depend on.
QImage ReadWhole(const QByteArray& bytes, const JpegFile& jpeg) {
  if (jpeg.isJpeg) {
    QImage grey = decode::ReadJpegGrey(bytes, 1, jpeg.turn);
    if (!grey.isNull()) return grey;
  }
  return ReadPicture(bytes);
}

void Rescale(decode::Found& found, const QSize& from, const QSize& to) {
  decode::MapPositions(found.codes, double(to.width()) / from.width(), 0, 0);
}

// What every search ends with: one reading of each symbol, the parts of a message merged,
// in reading order.
std::vector<Code> Finished(decode::Found found) {
  decode::DropReadingsWithoutAddOn(found.codes);
  decode::MergeSequences(found.codes);
  decode::SortInReadingOrder(found.codes);
  return std::move(found.codes);
}

// The search of a picture read whole: a picture of its own or one page of a file.
std::vector<Code> SearchWhole(const QImage& picture, ReadMode mode, Clock::time_point until) {
  decode::SearchPicture whole(decode::ToGrey(picture), mode);
  return Finished(decode::Search(whole, until));
}

// Empty optional where the picture does not read. `stored` is the size in the file, `size`
// as shown.
std::optional<decode::Found> SearchLarge(const QByteArray& bytes, QSize stored, QSize size,
                                         const JpegFile& jpeg, ReadMode mode,
                                         Clock::time_point until) {
  const bool sparse =
      std::int64_t(size.width()) * size.height() / kSparsePixelsPerByte > bytes.size();
  std::optional<decode::SearchPicture> half;
  decode::Found found;
  bool firstDone = false;
  if (jpeg.isJpeg) {
    QImage reduced = decode::ReadJpegGrey(bytes, 2, jpeg.turn);
    if (reduced.isNull()) reduced = ReadPicture(bytes, stored / 2);
    if (!reduced.isNull()) {
      half.emplace(decode::ToGrey(reduced), mode, !sparse);
      found = decode::SearchQuickly(*half);
      firstDone = true;
    }
  }
  if (found.codes.empty()) {
    const QImage picture = ReadWhole(bytes, jpeg);
    if (picture.isNull()) return std::nullopt;
    decode::SearchPicture full(decode::ToGrey(picture), mode);
    if (!sparse) found = decode::SearchQuickly(full);
    if (!half) half.emplace(decode::Halved(full.grey()), mode, !sparse);
    // What the full size found, the half-size passes need not find again.
    Rescale(found, full.grey().size(), half->grey().size());
    firstDone = firstDone || !found.codes.empty();
  }
  found = decode::Search(*half, until, firstDone, std::move(found));
  Rescale(found, half->grey().size(), size);
  return found;
}

}  // namespace

void ConfigurePictureReading(const PictureLimits& limits) {
  // 8 bytes a pixel, the deepest the readers give (16 bits a channel, as PNG may hold), and
  // some room for their own buffers. Each picture is made 8-bit grey as soon as it is read.
  const std::int64_t mib = limits.maxPixels * 8 / (1024 * 1024) + 64;
  QImageReader::setAllocationLimit(int(std::min<std::int64_t>(mib, 1 << 20)));
}

DecodeResult DecodePicture(const QByteArray& bytes, const PictureLimits& limits, ReadMode mode) {
  const auto until = Clock::now() + limits.searchBudget;
  if (const std::unique_ptr<decode::PageSource> pages = decode::OpenPages(bytes, limits)) {
    const auto search = [mode](const QImage& picture, Clock::time_point pageUntil) {
      return SearchWhole(picture, mode, pageUntil);
    };
    return decode::DecodePages(*pages, limits, search, until);
  }
  DecodeResult result;
  decode::PictureBytes file(bytes);
  QImageReader& reader = file.reader();
  static const QList<QByteArray> kFormats{"png", "jpeg", "gif", "bmp", "webp", "tiff"};
  const QByteArray format = reader.format();
  if (!kFormats.contains(format)) {
    result.outcome = Outcome::Unreadable;
    return result;
  }
  const QSize stored = reader.size();
  const QSize size = reader.transformation() & QImageIOHandler::TransformationRotate90
                         ? stored.transposed()
                         : stored;
  if (!size.isValid() || size.isEmpty()) {
    result.outcome = Outcome::Unreadable;
    return result;
  }
  result.width = size.width();
  result.height = size.height();
  const std::int64_t pixels = std::int64_t(size.width()) * size.height();
  if (pixels > limits.maxPixels) {
    result.outcome = Outcome::TooLarge;
    return result;
  }

  const JpegFile jpeg{format == "jpeg", reader.transformation()};
  if (pixels >= kLargePixels) {
    std::optional<decode::Found> large = SearchLarge(bytes, stored, size, jpeg, mode, until);
    if (!large) {
      result.outcome = Outcome::Unreadable;
      return result;
    }
    result.codes = Finished(std::move(*large));
  } else {
    const QImage picture = reader.read();
    if (picture.isNull()) {
      result.outcome = Outcome::Unreadable;
      return result;
    }
    result.codes = SearchWhole(picture, mode, until);
  }
  result.outcome = result.codes.empty() ? Outcome::NothingFound : Outcome::Decoded;
  if (Clock::now() >= until) result.pagesGivenUp = {1};
  return result;
}

}  // namespace service
