#include "CodeList.h"
#include "Decode.h"
#include "Images.h"
#include "Passes.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>

namespace service {
namespace {

using decode::Clock;

// Large JPEG photos are read at half size first: libjpeg decodes at that scale directly,
// which costs a fraction of the full picture, and a phone photo's code still has modules
// enough. Full size follows only where the half finds nothing.
constexpr std::int64_t kHalfSizeFirstPixels = 6'000'000;

QImage ReadPicture(const QByteArray& bytes, QSize scaledSize = {}) {
  QByteArray data = bytes;  // QBuffer wants a mutable array; this is a shallow copy
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  if (scaledSize.isValid()) reader.setScaledSize(scaledSize);
  return reader.read();
}

decode::Found SearchAtHalfSize(const QByteArray& bytes, QSize size, ReadMode mode,
                               Clock::time_point until) {
  const QSize half = size / 2;
  const QImage picture = ReadPicture(bytes, half);
  if (picture.isNull()) return {};
  decode::SearchPicture reduced(decode::ToGrey(picture), mode);
  decode::Found found = decode::SearchQuickly(reduced);
  if (found.codes.empty()) return found;
  decode::AddMatrixCodesAwayFromMiddle(reduced, found, until);
  for (Code& c : found.codes)
    for (Point& p : c.position)
      p = {p.x * size.width() / half.width(), p.y * size.height() / half.height()};
  return found;
}

}  // namespace

void ConfigurePictureReading(const PictureLimits& limits) {
  // 4 bytes a pixel while converting, and some room for the reader's own buffers.
  const std::int64_t mib = limits.maxPixels * 4 / (1024 * 1024) + 64;
  QImageReader::setAllocationLimit(int(std::min<std::int64_t>(mib, 1 << 20)));
}

DecodeResult DecodePicture(const QByteArray& bytes, const PictureLimits& limits, ReadMode mode) {
  const auto until = Clock::now() + limits.searchBudget;
  DecodeResult result;
  QByteArray data = bytes;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  static const QList<QByteArray> kFormats{"png", "jpeg", "gif", "bmp", "webp", "tiff"};
  const QByteArray format = reader.format();
  if (!kFormats.contains(format)) {
    result.outcome = Outcome::Unreadable;
    return result;
  }
  const QSize size = reader.size();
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

  decode::Found found;
  if (format == "jpeg" && pixels >= kHalfSizeFirstPixels)
    found = SearchAtHalfSize(bytes, size, mode, until);
  if (found.codes.empty()) {
    const QImage picture = reader.read();
    if (picture.isNull()) {
      result.outcome = Outcome::Unreadable;
      return result;
    }
    decode::SearchPicture full(decode::ToGrey(picture), mode);
    found = decode::Search(full, until);
    decode::AddMatrixCodesAwayFromMiddle(full, found, until);
  }
  decode::DropReadingsWithoutAddOn(found.codes);
  decode::SortInReadingOrder(found.codes);
  result.outcome = found.codes.empty() ? Outcome::NothingFound : Outcome::Decoded;
  result.codes = std::move(found.codes);
  return result;
}

}  // namespace service
