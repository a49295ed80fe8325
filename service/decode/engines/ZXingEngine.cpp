#include "ZXingEngine.h"

#include <algorithm>

#include "content/ContentRules.h"
#include "content/TextDecision.h"

#include <ZXing/ReadBarcode.h>

namespace service::decode {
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

bool IsEanUpc(ZXing::BarcodeFormat format) {
  return (ZXing::BarcodeFormat::EAN8 | ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::UPCA |
          ZXing::BarcodeFormat::UPCE)
      .testFlag(format);
}

QString TextOf(const ZXing::Result& result) {
  const ZXing::ByteArray& raw = result.bytes();
  const QByteArrayView bytes(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
  QString read = QString::fromStdString(result.text());
  // ZXing reads bytes that are no valid UTF-8 as UTF-8 up to the first bad sequence: no
  // byte is to be lost, so each bad one becomes U+FFFD instead.
  if (CutShort(bytes, read)) read = QString::fromUtf8(bytes);
  if (IsEanUpc(result.format())) return read;
  // The character set is named (by an ECI, or for QR Kanji mode by the mode) where a
  // different default leaves the text as it is.
  const bool named =
      result.hasECI() || ZXing::Result(result).setCharacterSet("ISO-8859-1").text() ==
                             ZXing::Result(result).setCharacterSet("UTF-8").text();
  switch (DecideReading(bytes, read, named)) {
    case TextReading::Utf8:
      return QString::fromStdString(ZXing::Result(result).setCharacterSet("UTF-8").text());
    case TextReading::Gb18030:
      return QString::fromStdString(ZXing::Result(result).setCharacterSet("GB18030").text());
    case TextReading::AsRead:
      break;
  }
  return read;
}

}  // namespace

ZXing::DecodeHints ThoroughHints(ZXing::Binarizer binarizer) {
  return ZXing::DecodeHints()
      .setFormats(ZXing::BarcodeFormat::Any)
      .setTryHarder(true)
      .setTryRotate(true)
      .setTryDownscale(true)
      .setBinarizer(binarizer)
      .setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read)
      .setReturnCodabarStartEnd(true);
}

ZXing::ImageView ViewOf(const QImage& grey) {
  return {grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
          int(grey.bytesPerLine())};
}

QImage DrawnPure(int width, int height, const std::function<bool(int, int)>& dark,
                 int pixelsPerModule, int quietModules) {
  QImage drawn((width + 2 * quietModules) * pixelsPerModule,
               (height + 2 * quietModules) * pixelsPerModule, QImage::Format_Grayscale8);
  drawn.fill(255);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!dark(x, y)) continue;
      for (int dy = 0; dy < pixelsPerModule; ++dy) {
        uchar* line = drawn.scanLine((y + quietModules) * pixelsPerModule + dy);
        std::fill_n(line + (x + quietModules) * pixelsPerModule, pixelsPerModule, uchar(0));
      }
    }
  }
  return drawn;
}

QTransform FromDrawnPure(int pixelsPerModule, int quietModules) {
  return QTransform::fromTranslate(-quietModules * pixelsPerModule,
                                   -quietModules * pixelsPerModule) *
         QTransform::fromScale(1.0 / pixelsPerModule, 1.0 / pixelsPerModule);
}

std::vector<Code> ReadWithZXing(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                                ReadMode mode, std::vector<bool>* mirrored) {
  ZXing::Results results;
  if (mode == ReadMode::SingleCode) {
    // The Micro QR detector fails an assertion on some pictures, which ends the process:
    // the single-code search, a retry after such an end, leaves it out.
    ZXing::BarcodeFormats formats = hints.formats().empty()
                                        ? ZXing::BarcodeFormats(ZXing::BarcodeFormat::Any)
                                        : hints.formats();
    formats.setFlag(ZXing::BarcodeFormat::MicroQRCode, false);
    if (formats.empty()) return {};  // no formats would mean all of them
    results.push_back(ZXing::ReadBarcode(view, ZXing::DecodeHints(hints).setFormats(formats)));
  } else {
    // ZXing 1.4 fails an assertion, ending the process, where it compares a reading of a
    // linear symbol on several lines with one on a single line: the readings at its own
    // downscaled sizes, and any two of a DataBar symbol. So linear codes are read at the size given
    // (the half-size pass reads them smaller), and DataBar one symbol a read.
    const ZXing::BarcodeFormats all = hints.formats().empty()
                                          ? ZXing::BarcodeFormats(ZXing::BarcodeFormat::Any)
                                          : hints.formats();
    using F = ZXing::BarcodeFormat;
    const ZXing::BarcodeFormats dataBar = all & (F::DataBar | F::DataBarExpanded);
    const ZXing::BarcodeFormats linear = ZXing::BarcodeFormats(all & F::LinearCodes)
                                             .setFlag(F::DataBar, false)
                                             .setFlag(F::DataBarExpanded, false);
    const auto read = [&](ZXing::BarcodeFormats formats, ZXing::DecodeHints h) {
      if (formats.empty()) return;  // no formats would mean all of them
      for (ZXing::Result& r : ZXing::ReadBarcodes(view, h.setFormats(formats)))
        results.push_back(std::move(r));
    };
    ZXing::BarcodeFormats matrix = all & F::MatrixCodes;
    ZXing::DecodeHints atSize = ZXing::DecodeHints(hints).setTryDownscale(false);
    if (mode == ReadMode::AllCodesCautiously) {
      // Two linear symbols of the same content, one read on several lines and one on a
      // single line, fail the same assertion: one symbol a read avoids comparing them.
      matrix.setFlag(F::MicroQRCode, false);
      atSize.setMaxNumberOfSymbols(1);
    }
    read(matrix, hints);
    read(linear, atSize);
    read(dataBar, ZXing::DecodeHints(atSize).setMaxNumberOfSymbols(1));
  }
  std::vector<Code> codes;
  for (const ZXing::Result& r : results) {
    if (!r.isValid()) continue;
    Code code;
    code.format = QString::fromLatin1(FormatName(r.format()));
    code.text = TextOf(r);
    code.bytes =
        QByteArray(reinterpret_cast<const char*>(r.bytes().data()), qsizetype(r.bytes().size()));
    const auto& p = r.position();
    for (int i = 0; i < 4; ++i) code.position[size_t(i)] = {p[i].x, p[i].y};
    code.symbologyIdentifier = QString::fromStdString(r.symbologyIdentifier());
    if (r.hasECI()) {
      const ZXing::ByteArray protocol = r.bytesECI();
      code.eci = FirstEci(QByteArrayView(reinterpret_cast<const char*>(protocol.data()),
                                         qsizetype(protocol.size())));
    }
    if (r.isPartOfSequence()) {
      code.sequence = {r.sequenceIndex(), r.sequenceSize(), QString::fromStdString(r.sequenceId())};
    }
    ApplyContentRules(code, false);
    codes.push_back(std::move(code));
    if (mirrored) mirrored->push_back(r.isMirrored());
  }
  return codes;
}

}  // namespace service::decode
