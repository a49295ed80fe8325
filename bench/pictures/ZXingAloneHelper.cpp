// The ZXing-C++ 1.4 helper process: reads "OPTIONS<TAB>PATH" lines, answers each with one
// JSON line of the codes found and the time of one load, conversion and ReadBarcodes.
#include "Clock.h"
#include "Readers.h"

#include <ZXing/ReadBarcode.h>
#include <ZXing/ZXVersion.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

ZXing::DecodeHints HintsFor(const std::string& options) {
  const auto has = [&](char c) { return options.find(c) != std::string::npos; };
  return ZXing::DecodeHints()
      .setFormats(ZXing::BarcodeFormat::Any)
      .setTryHarder(true)
      .setTryRotate(true)
      .setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read)
      .setReturnCodabarStartEnd(has('c'))
      .setTryCode39ExtendedMode(has('e'))
      .setTryDownscale(has('d'));
}

QJsonObject Read(const QByteArray& picture, const ZXing::DecodeHints& hints) {
  const auto start = service::Clock::now();
  const QImage grey = QImage::fromData(picture).convertToFormat(QImage::Format_Grayscale8);
  ZXing::Results results;
  if (!grey.isNull()) {
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                                ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
    results = ZXing::ReadBarcodes(view, hints);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(service::Clock::now() - start).count();
  QJsonArray codes;
  for (const ZXing::Result& r : results) {
    const QByteArray bytes(reinterpret_cast<const char*>(r.bytes().data()),
                           qsizetype(r.bytes().size()));
    codes.append(
        QJsonObject{{QStringLiteral("format"), QString::fromLatin1(ZXing::ToString(r.format()))},
                    {QStringLiteral("text"), QString::fromStdString(r.text())},
                    {QStringLiteral("bytes"), QString::fromLatin1(bytes.toHex())}});
  }
  return {{QStringLiteral("ms"), ms}, {QStringLiteral("codes"), codes}};
}

void Answer(const QJsonObject& o) {
  std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
  std::fflush(stdout);
}

}  // namespace

int ZXingAloneHelperMain() {
  // The first search loads and sets up what every later one shares: not any picture's time.
  QImage blank(64, 64, QImage::Format_Grayscale8);
  blank.fill(255);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  blank.save(&buffer, "PNG");
  Read(png, HintsFor(""));
  Answer({{QStringLiteral("zxingVersion"), QStringLiteral("%1.%2.%3")
                                               .arg(ZXING_VERSION_MAJOR)
                                               .arg(ZXING_VERSION_MINOR)
                                               .arg(ZXING_VERSION_PATCH)}});
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    QFile file(QString::fromStdString(line.substr(tab + 1)));
    const QByteArray picture = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    Answer(Read(picture, HintsFor(line.substr(0, tab))));
  }
  return 0;
}
