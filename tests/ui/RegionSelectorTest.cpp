/*
 * Checks RegionSelector, which covers a ScreenStill's desktop and turns a mouse drag into the
 * device pixels under it. Each screen is painted so that every pixel encodes its own position, so
 * an expected region is just a copy from the right screen's image. The tests cover device pixel
 * ratio, several screens and an offset desktop. They also cover ScreenStill::crop across screens,
 * the note painted at the top of each screen, and every gesture that cancels without a selection.
 */
#include "RegionSelector.h"

#include <QSignalSpy>
#include <QTest>

using velmarin::RegionSelector;
using velmarin::ScreenStill;

// Registers ScreenStill as a metatype so it can be a test data column and be read by QFETCH.
Q_DECLARE_METATYPE(ScreenStill)

namespace {

// Every pixel tells where it is: red and green its device column and row, blue its screen.
QImage Numbered(QSize logical, qreal ratio, int screen) {
  // The image has the logical size times the ratio. For example, 120×100 at ratio 2 gives 240×200.
  // qRgb keeps only the low 8 bits of each channel, and the images here stay under 256 device
  // pixels wide and high.
  QImage image((QSizeF(logical) * ratio).toSize(), QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x, y, screen));
  }
  // With the ratio set, the image reports its logical size, which matches the screen geometry.
  image.setDevicePixelRatio(ratio);
  return image;
}

ScreenStill::Part Screen(QRect geometry, qreal ratio, int number) {
  return {geometry, Numbered(geometry.size(), ratio, number)};
}

// Press, two moves through the midpoint, then release, so the selector sees real motion between
// press and release.
void Drag(RegionSelector& selector, QPoint from, QPoint to) {
  QTest::mousePress(&selector, Qt::LeftButton, {}, from);
  QTest::mouseMove(&selector, (from + to) / 2);
  QTest::mouseMove(&selector, to);
  QTest::mouseRelease(&selector, Qt::LeftButton, {}, to);
}

}  // namespace

class RegionSelectorTest : public QObject {
  Q_OBJECT

 private slots:
  void dragTakesThePixelsUnderIt_data() {
    QTest::addColumn<ScreenStill>("still");
    QTest::addColumn<QPoint>("from");  // in the selector's coordinates
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QImage>("expected");

    const ScreenStill plain{{Screen({0, 0, 200, 150}, 1, 1)}};
    // A drag from (20,30) to (70,80) spans 50×50 logical pixels from (20,30).
    QTest::newRow("ratio 1") << plain << QPoint(20, 30) << QPoint(70, 80)
                             << plain.parts[0].image.copy(20, 30, 50, 50);
    QTest::newRow("ratio 1, dragged up and left")
        << plain << QPoint(70, 80) << QPoint(20, 30) << plain.parts[0].image.copy(20, 30, 50, 50);

    const ScreenStill fine{{Screen({0, 0, 120, 100}, 2, 1)}};
    // At ratio 2, the same drag takes the device pixels: origin (40,60), size 100×100.
    QTest::newRow("ratio 2: every device pixel")
        << fine << QPoint(20, 30) << QPoint(70, 80) << fine.parts[0].image.copy(40, 60, 100, 100);

    // A second screen to the right of the first, the desktop starting at its left edge.
    const ScreenStill two{{Screen({0, 0, 100, 80}, 1, 1), Screen({100, 0, 60, 50}, 2, 2)}};
    // Point (110,10) lies 10,10 into the second screen. At ratio 2 that is device pixel (20,20),
    // and the 20-pixel drag becomes 40 device pixels.
    QTest::newRow("second screen at ratio 2")
        << two << QPoint(110, 10) << QPoint(130, 30) << two.parts[1].image.copy(20, 20, 40, 40);

    const ScreenStill offset{{Screen({-50, 20, 100, 80}, 1, 3)}};
    // The selector's coordinates start at the desktop's top-left (-50,20), so point (10,5) is
    // pixel (10,5) of this screen.
    QTest::newRow("desktop not at the origin")
        << offset << QPoint(10, 5) << QPoint(30, 45) << offset.parts[0].image.copy(10, 5, 20, 40);
  }
  void dragTakesThePixelsUnderIt() {
    QFETCH(ScreenStill, still);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QImage, expected);
    RegionSelector selector(still);
    QSignalSpy selected(&selector, &RegionSelector::selected);
    QSignalSpy cancelled(&selector, &RegionSelector::cancelled);
    selector.start();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QCOMPARE(selector.geometry(), still.geometry());
    QCOMPARE(selector.cursor().shape(), Qt::CrossCursor);

    Drag(selector, from, to);

    QCOMPARE(cancelled.size(), 0);
    QCOMPARE(selected.size(), 1);
    QImage region = selected.first().first().value<QImage>();
    // The copy keeps the source image's ratio, which is 2 in some rows. It is set to 1 before
    // comparing with the region.
    expected.setDevicePixelRatio(1);
    QCOMPARE(region.size(), expected.size());
    QCOMPARE(region.convertToFormat(QImage::Format_RGB32), expected);
    QVERIFY(!selector.isVisible());
  }

  void acrossTwoScreensEachGivesItsShare() {
    const ScreenStill two{{Screen({0, 0, 100, 80}, 1, 1), Screen({100, 0, 60, 50}, 1, 2)}};
    // The rectangle from desktop x 90 to 109 straddles the edge at x 100. Pixel 0 comes from
    // screen 1 at (90,10), and pixel 19 from screen 2 at local column 9.
    const QImage region = two.crop(QRect(90, 10, 20, 50));
    QCOMPARE(region.size(), QSize(20, 50));
    QCOMPARE(region.pixel(0, 0), qRgb(90, 10, 1));
    QCOMPARE(region.pixel(19, 0), qRgb(9, 10, 2));
    // Region row 45 is desktop y 55, below the second screen's 50-pixel height, so that pixel is
    // black.
    QCOMPARE(region.pixel(19, 45), qRgb(0, 0, 0));  // below the smaller screen: nothing
  }

  void saysWhatToDoOnEachScreen() {
    // Two dark screens: a light note stands at the top of each, text on it, nothing below.
    QImage dark(300, 200, QImage::Format_RGB32);
    dark.fill(Qt::black);
    RegionSelector selector(
        ScreenStill{{{QRect(0, 0, 300, 200), dark}, {QRect(300, 0, 300, 200), dark}}});
    selector.start();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    const QImage shown = selector.grab().toImage().convertToFormat(QImage::Format_RGB32);

    // For each screen, its top 60 rows must hold more than 300 light pixels, which makes up the
    // note, and some dark ones. The middle at y 150 must stay near black.
    for (const int left : {0, 300}) {
      int light = 0;
      int dark = 0;
      for (int y = 0; y < 60; ++y) {
        for (int x = left; x < left + 300; ++x) {
          const int gray = qGray(shown.pixel(x, y));
          light += gray > 0xe0;
          dark += gray < 0x40;
        }
      }
      QVERIFY2(light > 300,
               qPrintable(QStringLiteral("screen at %1: %2 light pixels").arg(left).arg(light)));
      QVERIFY(dark > 0);
      QVERIFY(qGray(shown.pixel(left + 150, 150)) < 0x20);
    }
  }

  void cancels_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc before a drag") << "esc";
    QTest::newRow("Esc during a drag") << "esc while dragging";
    QTest::newRow("click without a drag") << "click";
    // A move of 1 and 2 pixels counts as a click, not a drag, and so it cancels.
    QTest::newRow("a jitter shorter than a drag") << "jitter";
    QTest::newRow("right button") << "right";
  }
  void cancels() {
    QFETCH(QString, how);
    RegionSelector selector(ScreenStill{{Screen({0, 0, 200, 150}, 1, 1)}});
    QSignalSpy selected(&selector, &RegionSelector::selected);
    QSignalSpy cancelled(&selector, &RegionSelector::cancelled);
    selector.start();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));

    if (how == "esc") {
      QTest::keyClick(&selector, Qt::Key_Escape);
    } else if (how == "esc while dragging") {
      QTest::mousePress(&selector, Qt::LeftButton, {}, QPoint(10, 10));
      QTest::mouseMove(&selector, QPoint(80, 90));
      QTest::keyClick(&selector, Qt::Key_Escape);
      QTest::mouseRelease(&selector, Qt::LeftButton, {}, QPoint(80, 90));
    } else if (how == "click") {
      QTest::mouseClick(&selector, Qt::LeftButton, {}, QPoint(50, 50));
    } else if (how == "jitter") {
      Drag(selector, QPoint(50, 50), QPoint(51, 52));
    } else {
      // A right click during a left-button drag cancels it. The later left release then selects
      // nothing.
      QTest::mousePress(&selector, Qt::LeftButton, {}, QPoint(10, 10));
      QTest::mouseMove(&selector, QPoint(80, 90));
      QTest::mouseClick(&selector, Qt::RightButton, {}, QPoint(80, 90));
      QTest::mouseRelease(&selector, Qt::LeftButton, {}, QPoint(80, 90));
    }

    QCOMPARE(selected.size(), 0);
    QCOMPARE(cancelled.size(), 1);
    QVERIFY(!selector.isVisible());
  }
};

QTEST_MAIN(RegionSelectorTest)
#include "RegionSelectorTest.moc"
