/*
 * Reads an OFD document one page at a time for the code search. OpenOfd opens the zip archive and
 * reads its page list, and OfdPages keeps both for its whole life. Each nextPage call reads one
 * page's drawings through ReadOfdPage. It decodes the images the page draws as pictures of their
 * own, then draws the whole page for vector codes, leaving out the images already searched. One
 * pixel budget per page is spent on the images first and then on the drawn page. leftOut_ records
 * pictures dropped for their size.
 */
#include "OfdContent.h"
#include "PageReaders.h"
#include "PictureBytes.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace service::decode {
namespace {

// 72 points per inch over 25.4 mm per inch, so 1 mm is about 2.835 points; every toPage built here
// ends in points, as a PDF page's do.
constexpr double kPointsPerMm = 72 / 25.4;
// About 300 dpi: the 0.7 mm module of an e-invoice's code gets 8 px.
constexpr double kRenderPixelsPerMm = 12;
// Caps the drawn page whatever budget is left: an A4 page of 210 × 297 mm at 12 px/mm needs 2520 ×
// 3564 ≈ 8.98 million px, which fits.
constexpr std::int64_t kMaxRenderPixels = 16'000'000;
// 32 MiB, the most of one image part that archive_->read is asked for.
constexpr std::int64_t kMaxMediaBytes = 32LL << 20;
// As for a PDF: the most images searched alone on a page, and the least side worth it.
constexpr int kMaxImagesPerPage = 64;
// A smaller image is not searched alone, but it is still drawn on the whole page.
constexpr int kMinImageSide = 21;

// Null where the bytes are no picture, or one over `pixelBudget` (then `tooLarge` is set).
QImage ReadImage(const QByteArray& bytes, std::int64_t pixelBudget, bool& tooLarge) {
  PictureBytes picture(bytes);
  QImageReader& reader = picture.reader();
  const QSize size = reader.size();
  // An invalid size is taken as bytes that hold no picture.
  if (!size.isValid()) return {};
  // The product is taken in 64 bits so that two large sides cannot overflow an int.
  if (std::int64_t(size.width()) * size.height() > pixelBudget) {
    tooLarge = true;
    return {};
  }
  return reader.read();
}

// Pages are read strictly in order through next_, so only one page's pictures are held at a time.
class OfdPages final : public PageSource {
 public:
  OfdPages(std::unique_ptr<OfdArchive> archive, OfdDocument document, std::int64_t maxPixels)
      : archive_(std::move(archive)), document_(std::move(document)), maxPixels_(maxPixels) {}

  int pageCount() const override { return int(document_.pages.size()); }
  QSize firstPageSize() const override {
    return (document_.pageArea.size() * kPointsPerMm).toSize();
  }
  // Also true where the archive refused a part for its size, not only where a picture here was too
  // large.
  bool leftOutForSize() const override { return leftOut_ || archive_->refusedForSize(); }

  bool nextPage(std::vector<PagePicture>& pictures, std::int64_t pixelBudget,
                Clock::time_point until) override {
    pictures.clear();
    // next_ moves on before the page is read, so a page that reads badly is not read again on the
    // next call.
    if (next_ >= document_.pages.size()) return false;
    const OfdPage page = ReadOfdPage(*archive_, document_, document_.pages[next_++], until);
    std::map<QString, QImage> images;
    std::set<QString> searched;  // left out of the drawn page, which would find them again
    for (const OfdDrawing& d : page.drawings) {
      // Each resource is decoded once per page, however often it is drawn. A failed decode is
      // stored as a null image, so it is not tried again.
      if (d.kind != OfdDrawing::Kind::Image || images.count(d.resource)) continue;
      const QImage& image =
          images.emplace(d.resource, Image(d.resource, pixelBudget)).first->second;
      // An image past the 64th, or under 21 px on a side, stays in `images` and is drawn on the
      // whole page instead.
      if (image.isNull() || pictures.size() >= std::size_t(kMaxImagesPerPage) ||
          std::min(image.width(), image.height()) < kMinImageSide)
        continue;
      // Draw gets only what is left: with a budget of 16 million, a 2000 × 2000 image leaves 12
      // million for the drawn page.
      pixelBudget -= std::int64_t(image.width()) * image.height();
      // Pixels to the unit square, to the page's millimetres, to points from its top left.
      const QTransform toPage = QTransform::fromScale(1.0 / image.width(), 1.0 / image.height()) *
                                d.toPage *
                                QTransform::fromTranslate(-page.area.x(), -page.area.y()) *
                                QTransform::fromScale(kPointsPerMm, kPointsPerMm);
      // wholePage stays false, so each image gets its full search.
      pictures.push_back({image, toPage});
      searched.insert(d.resource);
    }
    // The searched images come out of the map, so Draw skips them and their area stays white.
    for (const QString& resource : searched) images.erase(resource);
    if (QImage drawn = Draw(page, images, pixelBudget); !drawn.isNull()) {
      // A 210 mm wide page drawn 2520 px wide gives 595.3 / 2520 ≈ 0.236 points per pixel.
      const double pointsPerPixel = kPointsPerMm * page.area.width() / drawn.width();
      pictures.push_back(
          {std::move(drawn), QTransform::fromScale(pointsPerPixel, pointsPerPixel), true});
    }
    return true;
  }

 private:
  // Null for a resource ID with no media file, a part the archive will not read, or bytes that
  // hold no picture.
  QImage Image(const QString& resource, std::int64_t pixelBudget) {
    const auto file = document_.mediaFiles.constFind(resource);
    if (file == document_.mediaFiles.constEnd()) return {};
    const std::optional<QByteArray> bytes = archive_->read(*file, kMaxMediaBytes);
    if (!bytes) return {};
    return ReadImage(*bytes, pixelBudget, leftOut_);
  }

  // The page drawn whole at the resolution for vector codes, less where it is too large.
  QImage Draw(const OfdPage& page, const std::map<QString, QImage>& images,
              std::int64_t pixelBudget) {
    const QRectF area = page.area;
    // If every drawing is an image already searched or unreadable, the page is not drawn at all.
    const bool anyToDraw = std::any_of(page.drawings.begin(), page.drawings.end(), [&](auto& d) {
      return d.kind == OfdDrawing::Kind::Path || images.count(d.resource);
    });
    if (area.isEmpty() || !anyToDraw) return {};
    // The smallest of the page's remaining budget, the caller's limit and the render cap.
    const std::int64_t most = std::min({pixelBudget, maxPixels_, kMaxRenderPixels});
    const double atFull = area.width() * area.height() * kRenderPixelsPerMm * kRenderPixelsPerMm;
    // Scaling both sides by the square root keeps the page's shape and meets the pixel count: 20
    // million px at full resolution with 16 million allowed gives 12 × √0.8 ≈ 10.73 px/mm.
    const double perMm = atFull <= double(most)
                             ? kRenderPixelsPerMm
                             : kRenderPixelsPerMm * std::sqrt(double(most) / atFull);
    const QSize size(int(area.width() * perMm), int(area.height() * perMm));
    // Only a budget near zero gives a side under one pixel; the page is then counted as left out
    // for its size.
    if (size.width() < 1 || size.height() < 1) {
      leftOut_ = true;
      return {};
    }
    QImage canvas(size, QImage::Format_RGB32);
    // A canvas that cannot be allocated is null; the page is then simply not drawn, without
    // marking it left out.
    if (canvas.isNull()) return {};
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Page millimetres, taken from the page's top left, to canvas pixels. Each drawing's toPage is
    // applied before this, since a QTransform product applies its left factor first.
    const QTransform toCanvas =
        QTransform::fromTranslate(-area.x(), -area.y()) * QTransform::fromScale(perMm, perMm);
    for (const OfdDrawing& d : page.drawings) {
      if (d.kind == OfdDrawing::Kind::Image) {
        const auto image = images.find(d.resource);
        if (image == images.end() || image->second.isNull()) continue;
        painter.setTransform(d.toPage * toCanvas);
        // The image is stretched over the unit square, which d.toPage then places on the page.
        painter.drawImage(QRectF(0, 0, 1, 1), image->second);
      } else {
        painter.setTransform(d.toPage * toCanvas);
        // The pen width is scaled with the transform: the default 0.353 mm is about 1 point, or
        // about 4.2 px at 12 px/mm.
        painter.setPen(d.stroke ? QPen(d.strokeColor, d.lineWidth) : QPen(Qt::NoPen));
        painter.setBrush(d.fill ? QBrush(d.fillColor) : QBrush(Qt::NoBrush));
        painter.drawPath(d.path);
      }
    }
    return canvas;
  }

  std::unique_ptr<OfdArchive> archive_;
  OfdDocument document_;
  std::int64_t maxPixels_;
  std::size_t next_ = 0;
  bool leftOut_ = false;
};

}  // namespace

std::unique_ptr<PageSource> OpenOfd(const QByteArray& bytes, const PictureLimits& limits) {
  std::unique_ptr<OfdArchive> archive = OfdArchive::Open(bytes);
  // Without OFD.xml the bytes are not taken for OFD, and null lets OpenPages try the Qt frame
  // reader.
  if (!archive || !archive->has(QStringLiteral("OFD.xml"))) return nullptr;
  // A document that does not read is a file of no pages: unreadable, or too large where a
  // part was refused for its size.
  OfdDocument document = ReadOfdDocument(*archive).value_or(OfdDocument{});
  // An empty document has no pages, so DecodePages searches none and reports the file too large or
  // unreadable.
  return std::make_unique<OfdPages>(std::move(archive), std::move(document), limits.maxPixels);
}

QByteArray TinyOfd() {
  // One page of a path; the archive's dates bring in the time zone, which libzip reads.
  return QByteArrayLiteral(
      "\x50\x4b\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00\x25\x5c\x0c\x98\x1a\x87\x2d\x00\x00\x00"
      "\x3f\x00\x00\x00\x07\x00\x00\x00\x4f\x46\x44\x2e\x78\x6d\x6c\xb3\xf1\x77\x73\xb1\xb3\x71"
      "\xc9\x4f\x76\xca\x4f\xa9\x04\x33\x82\xf2\xf3\x4b\xec\x5c\xf4\x81\xac\xd2\xdc\xd4\xbc\x12"
      "\xbd\x8a\xdc\x1c\x1b\x7d\x98\x38\x98\x05\x51\xaa\x0f\xd2\x09\x00\x50\x4b\x03\x04\x14\x00"
      "\x00\x00\x08\x00\x00\x00\x25\x5c\x3b\xc8\x8a\x4d\x59\x00\x00\x00\x8b\x00\x00\x00\x0e\x00"
      "\x00\x00\x44\x2f\x44\x6f\x63\x75\x6d\x65\x6e\x74\x2e\x78\x6d\x6c\xb3\x71\xc9\x4f\x2e\xcd"
      "\x4d\xcd\x2b\xb1\xb3\x71\xce\xcf\xcd\xcd\xcf\x73\x49\x2c\x49\xb4\xb3\x09\x48\x4c\x4f\x75"
      "\x2c\x4a\x05\xb1\x32\x2a\x8b\x33\x93\x13\x73\x9c\xf2\x2b\xec\x0c\x14\x0c\x14\x8c\x14\x8c"
      "\x6c\xf4\x91\x05\x81\x3c\xb8\x62\x7d\x74\x33\x8a\x21\x94\x82\x53\x62\x71\xaa\x4f\x7e\xb2"
      "\xad\x52\x80\x5e\x45\x6e\x8e\x92\x3e\x54\x17\x50\x5a\x1f\xee\x00\x00\x50\x4b\x03\x04\x14"
      "\x00\x00\x00\x08\x00\x00\x00\x25\x5c\x1c\x7d\x7e\xfd\x71\x00\x00\x00\x9d\x00\x00\x00\x07"
      "\x00\x00\x00\x44\x2f\x50\x2e\x78\x6d\x6c\x5d\x8e\x5b\x0a\x83\x30\x10\x45\xb7\x32\x64\x03"
      "\x31\xff\xe3\x40\x55\xfa\x65\xd1\x2d\x4c\x74\x68\x15\x89\x10\x26\x82\xbb\xf7\xd1\x52\xc1"
      "\x9f\x0b\x17\x0e\x9c\x83\x2d\xbf\x85\xb0\x9c\x83\x4a\x50\xc2\x9a\x57\x89\x84\x2d\xeb\xa7"
      "\xf1\xa3\x74\x0a\xc5\x9c\x42\xcf\x71\xcd\x4d\x06\x19\x38\x70\x06\x9e\xc3\x34\xe5\x46\x63"
      "\x12\x43\xf8\xf0\x3e\xca\x32\xb0\x4a\x5f\xb1\x32\xbd\xe0\xe0\xea\x9d\xfc\xae\x83\x12\xed"
      "\x1d\x42\x7b\x19\xf6\xf3\xb3\xda\x7f\x86\x3d\xb3\x36\x50\x4b\x01\x02\x14\x03\x14\x00\x00"
      "\x00\x08\x00\x00\x00\x25\x5c\x0c\x98\x1a\x87\x2d\x00\x00\x00\x3f\x00\x00\x00\x07\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00\x00\x4f\x46\x44\x2e\x78\x6d\x6c"
      "\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00\x00\x00\x25\x5c\x3b\xc8\x8a\x4d\x59\x00"
      "\x00\x00\x8b\x00\x00\x00\x0e\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x52\x00"
      "\x00\x00\x44\x2f\x44\x6f\x63\x75\x6d\x65\x6e\x74\x2e\x78\x6d\x6c\x50\x4b\x01\x02\x14\x03"
      "\x14\x00\x00\x00\x08\x00\x00\x00\x25\x5c\x1c\x7d\x7e\xfd\x71\x00\x00\x00\x9d\x00\x00\x00"
      "\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\xd7\x00\x00\x00\x44\x2f\x50\x2e"
      "\x78\x6d\x6c\x50\x4b\x05\x06\x00\x00\x00\x00\x03\x00\x03\x00\xa6\x00\x00\x00\x6d\x01\x00"
      "\x00\x00\x00");
}

}  // namespace service::decode
