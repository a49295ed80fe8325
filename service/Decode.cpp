#include "Decode.h"

#include <ZXing/ReadBarcode.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <optional>

namespace service {
namespace {

const char* FormatName(ZXing::BarcodeFormat format) {
  using F = ZXing::BarcodeFormat;
  switch (format) {
    case F::Aztec:
      return "Aztec";
    case F::Codabar:
      return "Codabar";
    case F::Code39:
      return "Code 39";
    case F::Code93:
      return "Code 93";
    case F::Code128:
      return "Code 128";
    case F::DataBar:
      return "DataBar";
    case F::DataBarExpanded:
      return "DataBar Expanded";
    case F::DataMatrix:
      return "Data Matrix";
    case F::EAN8:
      return "EAN-8";
    case F::EAN13:
      return "EAN-13";
    case F::ITF:
      return "ITF";
    case F::MaxiCode:
      return "MaxiCode";
    case F::PDF417:
      return "PDF417";
    case F::QRCode:
      return "QR Code";
    case F::UPCA:
      return "UPC-A";
    case F::UPCE:
      return "UPC-E";
    case F::MicroQRCode:
      return "Micro QR Code";
    default:
      return ZXing::ToString(format);
  }
}

bool DecodesCleanly(QStringDecoder decoder, QByteArrayView bytes) {
  if (!decoder.isValid()) return false;
  QString text = decoder.decode(bytes);
  return !decoder.hasError();
}

// Without an ECI, ZXing guesses the character set and takes GBK for Shift_JIS or Latin-1.
// Valid UTF-8 stays UTF-8; otherwise GB18030 (a superset of GBK and GB2312) when the bytes
// fit it, as Chinese generators write it.
QString TextOf(ZXing::Result& result) {
  if (!result.hasECI()) {
    const ZXing::ByteArray& raw = result.bytes();
    QByteArrayView bytes(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
    if (DecodesCleanly(QStringDecoder(QStringDecoder::Utf8), bytes)) {
      result.setCharacterSet("UTF-8");
    } else if (DecodesCleanly(QStringDecoder("GB18030"), bytes)) {
      result.setCharacterSet("GB18030");
    }
  }
  return QString::fromStdString(result.text());
}

// One 8-bit grey plane; transparent parts count as white paper.
QImage ToGrey(const QImage& picture) {
  if (!picture.hasAlphaChannel()) return picture.convertToFormat(QImage::Format_Grayscale8);
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  QImage grey(argb.size(), QImage::Format_Grayscale8);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uchar* out = grey.scanLine(y);
    for (int x = 0; x < argb.width(); ++x) {
      const int a = qAlpha(in[x]);
      const int lum = ZXing::RGBToLum(qRed(in[x]), qGreen(in[x]), qBlue(in[x]));
      out[x] = uchar((lum * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return grey;
}

QImage Inverted(const QImage& grey) {
  QImage out = grey.copy();
  for (int y = 0; y < out.height(); ++y) {
    uchar* line = out.scanLine(y);
    for (int x = 0; x < out.width(); ++x) line[x] = uchar(255 - line[x]);
  }
  return out;
}

// A white margin for codes cropped tight, which a reader needs as quiet zone.
QImage Padded(const QImage& grey, int margin) {
  QImage out(grey.width() + 2 * margin, grey.height() + 2 * margin, QImage::Format_Grayscale8);
  out.fill(255);
  for (int y = 0; y < grey.height(); ++y)
    std::copy_n(grey.constScanLine(y), grey.width(), out.scanLine(y + margin) + margin);
  return out;
}

ZXing::Results Read(const QImage& grey, ReadMode mode) {
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                              ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
  const auto hints = ZXing::DecodeHints()
                         .setFormats(ZXing::BarcodeFormat::Any)
                         .setTryHarder(true)
                         .setTryRotate(true)
                         .setTryDownscale(true);
  ZXing::Results results;
  if (mode == ReadMode::SingleCode) {
    results.push_back(ZXing::ReadBarcode(view, hints));
  } else {
    results = ZXing::ReadBarcodes(view, hints);
  }
  std::erase_if(results, [](const ZXing::Result& r) { return !r.isValid(); });
  return results;
}

std::vector<Code> ToCodes(ZXing::Results& results, int shift, int top = 0) {
  std::vector<Code> codes;
  for (auto& r : results) {
    Code code;
    code.format = QString::fromLatin1(FormatName(r.format()));
    code.text = TextOf(r);
    const auto& p = r.position();
    for (int i = 0; i < 4; ++i) code.position[i] = {p[i].x - shift, p[i].y - shift + top};
    codes.push_back(std::move(code));
  }
  return codes;
}

struct Box {
  int left, top, right, bottom;
};

Box BoxOf(const Code& code) {
  Box b{code.position[0].x, code.position[0].y, code.position[0].x, code.position[0].y};
  for (const Point& p : code.position) {
    b.left = std::min(b.left, p.x);
    b.right = std::max(b.right, p.x);
    b.top = std::min(b.top, p.y);
    b.bottom = std::max(b.bottom, p.y);
  }
  return b;
}

// Top to bottom in rows, left to right within a row; codes whose vertical centre lies
// within the first code of a row belong to that row.
void SortInReadingOrder(std::vector<Code>& codes) {
  std::stable_sort(codes.begin(), codes.end(),
                   [](const Code& a, const Code& b) { return BoxOf(a).top < BoxOf(b).top; });
  std::vector<Code> ordered;
  for (size_t start = 0; start < codes.size();) {
    const Box head = BoxOf(codes[start]);
    size_t end = start + 1;
    while (end < codes.size()) {
      const Box b = BoxOf(codes[end]);
      if ((b.top + b.bottom) / 2 > head.bottom) break;
      ++end;
    }
    std::stable_sort(codes.begin() + qsizetype(start), codes.begin() + qsizetype(end),
                     [](const Code& a, const Code& b) { return BoxOf(a).left < BoxOf(b).left; });
    start = end;
  }
}

bool IsMatrixCode(const Code& code) {
  static const QStringList kMatrix{QStringLiteral("QR Code"), QStringLiteral("Micro QR Code"),
                                   QStringLiteral("Data Matrix"), QStringLiteral("Aztec")};
  return kMatrix.contains(code.format);
}

bool SameCode(const Code& a, const Code& b) {
  if (a.format != b.format || a.text != b.text) return false;
  const Box box = BoxOf(a), other = BoxOf(b);
  const int x = (other.left + other.right) / 2, y = (other.top + other.bottom) / 2;
  return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

// ZXing 1.4 finds a Data Matrix or Aztec symbol only where it lies across the middle row
// of the picture. Bands of a half and a quarter of the height bring the rows at each
// eighth of the height into the middle: about twice the work of one search for those two.
void SearchBands(const QImage& grey, std::vector<Code>& codes,
                 std::chrono::steady_clock::time_point until) {
  const int height = grey.height();
  if (height < 240) return;
  const ZXing::ImageView view(grey.constBits(), grey.width(), height, ZXing::ImageFormat::Lum,
                              int(grey.bytesPerLine()));
  const auto hints = ZXing::DecodeHints()
                         .setFormats(ZXing::BarcodeFormat::DataMatrix | ZXing::BarcodeFormat::Aztec)
                         .setTryHarder(true);
  // Each band from one eighth of the height to another.
  static constexpr std::pair<int, int> kBands[] = {{0, 4}, {4, 8}, {0, 2}, {2, 4}, {4, 6}, {6, 8}};
  for (const auto& [from, to] : kBands) {
    if (std::chrono::steady_clock::now() >= until) return;
    const int top = from * height / 8;
    ZXing::Results found =
        ZXing::ReadBarcodes(view.cropped(0, top, grey.width(), to * height / 8 - top), hints);
    std::erase_if(found, [](const ZXing::Result& r) { return !r.isValid(); });
    for (Code& code : ToCodes(found, 0, top)) {
      const bool known =
          std::any_of(codes.begin(), codes.end(), [&](const Code& c) { return SameCode(c, code); });
      if (!known) codes.push_back(std::move(code));
    }
  }
}

}  // namespace

void ConfigurePictureReading(const PictureLimits& limits) {
  // 4 bytes a pixel while converting, and some room for the reader's own buffers.
  const std::int64_t mib = limits.maxPixels * 4 / (1024 * 1024) + 64;
  QImageReader::setAllocationLimit(int(std::min<std::int64_t>(mib, 1 << 20)));
}

DecodeResult DecodePicture(const QByteArray& bytes, const PictureLimits& limits, ReadMode mode) {
  const auto started = std::chrono::steady_clock::now();
  DecodeResult result;
  QByteArray data = bytes;  // QBuffer wants a mutable array; this is a shallow copy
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
  if (std::int64_t(size.width()) * size.height() > limits.maxPixels) {
    result.outcome = Outcome::TooLarge;
    return result;
  }
  const QImage picture = reader.read();
  if (picture.isNull()) {
    result.outcome = Outcome::Unreadable;
    return result;
  }

  const QImage grey = ToGrey(picture);
  const int margin = std::max(grey.width(), grey.height()) / 8 + 8;
  // Pictures cropped to the code are generated or screenshots, not large photos.
  const bool mayBeCropped = std::max(grey.width(), grey.height()) <= 4096;
  std::vector<Code> codes;
  bool inverted = false;
  // Plain first; then with a quiet zone added; then white on black, likewise.
  for (int pass = 0; pass < 4 && codes.empty(); ++pass) {
    inverted = pass >= 2;
    const bool pad = pass % 2 == 1;
    if (pad && !mayBeCropped) continue;
    QImage image = inverted ? Inverted(grey) : grey;
    if (pad) image = Padded(image, margin);
    ZXing::Results found = Read(image, mode);
    codes = ToCodes(found, pad ? margin : 0);
  }
  // Only where no 2D matrix code turned up: the bands would cost a QR picture about a
  // quarter more time.
  if (mode == ReadMode::AllCodes && std::none_of(codes.begin(), codes.end(), IsMatrixCode))
    SearchBands(inverted && !codes.empty() ? Inverted(grey) : grey, codes,
                started + limits.searchBudget);
  SortInReadingOrder(codes);
  result.outcome = codes.empty() ? Outcome::NothingFound : Outcome::Decoded;
  result.codes = std::move(codes);
  return result;
}

void PreloadDecoders() {
  // Reading a picture of each format loads its plugin and the library behind it.
  QByteArrayList pictures;
  QImage pixel(1, 1, QImage::Format_RGB32);
  pixel.fill(Qt::white);
  for (const char* format : {"png", "jpeg", "bmp", "webp", "tiff"}) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    pixel.save(&out, format);
    pictures << bytes;
  }
  // Qt writes no GIF: a 1 × 1 one.
  pictures << QByteArray(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01"
      "\x00\x00\x02\x02\x44\x01\x00;",
      35);
  for (QByteArray& bytes : pictures) {
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    reader.setDecideFormatFromContent(true);
    reader.read();
  }
  DecodesCleanly(QStringDecoder("GB18030"), "x");
  DecodesCleanly(QStringDecoder(QStringDecoder::Utf8), "x");
}

}  // namespace service
