#include "Decode.h"
#include "locate/CandidateMap.h"
#include "locate/QrLocator.h"
#include "locate/ReadQr.h"
#include "picture/BinaryPicture.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QTest>
#include <QTransform>

#include <array>
#include <vector>

// The QR locator of our own: packed sheets of codes each turned its own way, each symbol
// found once with its corners where they are and read; neighbours whose finders make false
// triangles settled right; shapes like finders that are no symbol.
namespace {

using service::decode::Candidate;
using service::decode::CandidateKind;
using service::decode::CandidateMap;

// A symbol's modules, one pixel each, black on white, no quiet zone.
// The text's length picks the version.
QImage Symbol(const QString& text) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  writer.setMargin(0).setEccLevel(2);
  const ZXing::BitMatrix m = writer.encode(text.toStdWString(), 1, 1);
  QImage image(m.width(), m.height(), QImage::Format_Grayscale8);
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) image.scanLine(y)[x] = m.get(x, y) ? 0 : 255;
  return image;
}

struct Placed {
  QString text;
  std::array<QPointF, 4> corners;  // top left, top right, bottom right, bottom left
};

struct Sheet {
  QImage picture;
  std::vector<Placed> codes;
  double module;
};

// `texts` in rows of `columns`, `module` pixels a module, each turned by its angle about its
// middle, the bounding boxes `gap` modules apart, on a ground of `ground`.
Sheet Packed(const QStringList& texts, const std::vector<double>& angles, int columns, int module,
             int gap, const QImage& ground = {}) {
  Sheet sheet;
  sheet.module = module;
  std::vector<std::pair<QImage, QTransform>> drawn;
  double x = gap * module, y = gap * module, rowHeight = 0, width = 0;
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const QImage symbol = Symbol(texts[i]);
    QTransform turn = QTransform().rotate(angles[size_t(i)]).scale(module, module);
    const QRectF box = turn.mapRect(QRectF(0, 0, symbol.width(), symbol.height()));
    if (i % columns == 0 && i > 0) x = gap * module, y += rowHeight + gap * module, rowHeight = 0;
    turn *= QTransform::fromTranslate(x - box.left(), y - box.top());
    drawn.emplace_back(symbol, turn);
    x += box.width() + gap * module;
    rowHeight = std::max(rowHeight, box.height());
    width = std::max(width, x);
    const double n = symbol.width();
    sheet.codes.push_back({texts[i],
                           {turn.map(QPointF(0, 0)), turn.map(QPointF(n, 0)),
                            turn.map(QPointF(n, n)), turn.map(QPointF(0, n))}});
  }
  const double margin = 12 * module;
  sheet.picture =
      QImage(QSize(int(width + 2 * margin), int(y + rowHeight + gap * module + 2 * margin)),
             QImage::Format_Grayscale8);
  sheet.picture.fill(255);
  QPainter painter(&sheet.picture);
  if (!ground.isNull()) painter.fillRect(sheet.picture.rect(), QBrush(ground));
  painter.translate(margin, margin);
  painter.fillRect(QRectF(0, 0, width, y + rowHeight + gap * module), Qt::white);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const auto& [symbol, turn] : drawn) {
    painter.save();
    painter.setTransform(turn, true);
    painter.drawImage(0, 0, symbol);
    painter.restore();
  }
  painter.end();
  for (Placed& p : sheet.codes)
    for (QPointF& c : p.corners) c += QPointF(margin, margin);
  return sheet;
}

CandidateMap Located(const QImage& picture) {
  CandidateMap map;
  service::decode::LocateQrCodes(picture, service::decode::BinaryPicture(picture), map);
  return map;
}

int Near(const CandidateMap& map, const Placed& code, double within) {
  int found = 0;
  for (const Candidate& c : map.candidates) {
    bool all = c.kind == CandidateKind::QrCode;
    for (size_t k = 0; k < 4 && all; ++k)
      all = QLineF(c.corners[k], code.corners[k]).length() < within;
    found += all;
  }
  return found;
}

QImage Checkers(int square) {
  QImage tile(2 * square, 2 * square, QImage::Format_Grayscale8);
  tile.fill(255);
  QPainter p(&tile);
  p.fillRect(0, 0, square, square, Qt::black);
  p.fillRect(square, square, square, square, Qt::black);
  return tile;
}

// A finder pattern's 7 x 7 modules on a tile whose side puts finders as far apart as a
// symbol's: triangles of finders everywhere, with nothing between them.
QImage Finders(int module, int apart) {
  QImage tile(apart * module, apart * module, QImage::Format_Grayscale8);
  tile.fill(255);
  QPainter p(&tile);
  p.fillRect(0, 0, 7 * module, 7 * module, Qt::black);
  p.fillRect(module, module, 5 * module, 5 * module, Qt::white);
  p.fillRect(2 * module, 2 * module, 3 * module, 3 * module, Qt::black);
  return tile;
}

QStringList Texts(int count, int length) {
  QStringList texts;
  for (int i = 0; i < count; ++i) {
    QString t = QStringLiteral("CODE %1 ").arg(i);
    while (t.size() < length + i * 7) t += QChar(char16_t(u'A' + (t.size() * 7 + i) % 26));
    texts << t;
  }
  return texts;
}

}  // namespace

class QrLocatorTest : public QObject {
  Q_OBJECT

 private slots:
  void everySymbolOnceInItsPlace_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<std::vector<double>>("angles");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("module");
    QTest::addColumn<int>("gap");
    QTest::addColumn<bool>("inverted");
    QTest::newRow("6 codes 3 modules apart, each turned its own way")
        << Texts(6, 20) << std::vector<double>{3, 41, -17, 95, 160, -62} << 3 << 4 << 3 << false;
    QTest::newRow("10 codes 2 modules apart, upright (neighbours' finders in line)")
        << Texts(10, 12) << std::vector<double>(10, 0.0) << 5 << 3 << 2 << false;
    QTest::newRow("two codes one above the other, 3 modules apart")
        << Texts(2, 10) << std::vector<double>{0, 0} << 1 << 4 << 3 << false;
    QTest::newRow("4 larger codes light on dark, turned")
        << Texts(4, 120) << std::vector<double>{12, -33, 78, 200} << 2 << 3 << 4 << true;
  }

  void everySymbolOnceInItsPlace() {
    QFETCH(QStringList, texts);
    QFETCH(std::vector<double>, angles);
    QFETCH(int, columns);
    QFETCH(int, module);
    QFETCH(int, gap);
    QFETCH(bool, inverted);
    Sheet sheet = Packed(texts, angles, columns, module, gap);
    if (inverted) sheet.picture.invertPixels();
    CandidateMap map = Located(sheet.picture);
    for (const Placed& code : sheet.codes)
      QVERIFY2(Near(map, code, sheet.module) == 1, qPrintable(code.text));
    const service::decode::QrReading reading =
        service::decode::ReadQrCandidates(sheet.picture, map, {}, service::ReadMode::AllCodes);
    QStringList read;
    for (const service::Code& c : reading.codes) read << c.text;
    read.sort();
    texts.sort();
    QCOMPARE(read, texts);
    QCOMPARE(reading.lightOnDark, inverted);
  }

  void nothingInShapesLikeFinders_data() {
    QTest::addColumn<QImage>("ground");
    QTest::newRow("checkers of a module") << Checkers(4);
    QTest::newRow("checkers of three modules") << Checkers(12);
    QTest::newRow("finders as far apart as in a version 2 symbol") << Finders(4, 18);
    QTest::newRow("finders as far apart as in a version 6 symbol") << Finders(3, 34);
  }

  void nothingInShapesLikeFinders() {
    QFETCH(QImage, ground);
    QImage picture(640, 480, QImage::Format_Grayscale8);
    QPainter p(&picture);
    p.fillRect(picture.rect(), QBrush(ground));
    p.end();
    const CandidateMap map = Located(picture);
    QCOMPARE(int(map.candidates.size()), 0);
  }

  // The codes on a ground of finders beside them: only the codes' own triples are symbols.
  void symbolsAmongFinders() {
    const Sheet sheet = Packed(Texts(3, 30), {10, -25, 140}, 3, 4, 3, Finders(4, 22));
    const CandidateMap map = Located(sheet.picture);
    for (const Placed& code : sheet.codes)
      QVERIFY2(Near(map, code, sheet.module) == 1,
               qPrintable(QString::number(Near(map, code, sheet.module)) + code.text));
  }
};

QTEST_GUILESS_MAIN(QrLocatorTest)
#include "QrLocatorTest.moc"
