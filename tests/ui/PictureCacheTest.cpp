/*
 * Checks PictureCache against temporary folders: where its default folder lies, how store() names
 * and writes PNG files, which older pictures it deletes, and what its error says when it cannot
 * write. initTestCase points XDG_CACHE_HOME at a temporary directory before any test asks for the
 * default folder. Every other test builds its cache on its own QTemporaryDir.
 */
#include "PictureCache.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using velmarin::PictureCache;

namespace {

QImage Picture(QColor colour) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Creates an empty file. A failed open is reported through QVERIFY, which returns from this helper
// only and not from the calling test.
void Touch(const QString& path) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
}

// The 42 milliseconds show up in the expected names as the three-digit field 042.
const QDateTime kNoon(QDate(2026, 12, 16), QTime(12, 0, 0, 42));

}  // namespace

class PictureCacheTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Never the real user's cache.
    QVERIFY(m_home.isValid());
    qputenv("XDG_CACHE_HOME", m_home.path().toUtf8());
  }

  void liesInTheUsersCacheFolder() {
    QVERIFY2(PictureCache::defaultFolder().startsWith(m_home.path() + u'/'),
             qPrintable(PictureCache::defaultFolder()));
  }

  void writesAPngNamedByTheTime() {
    QTemporaryDir folder;
    // The folder does not exist yet, so the test expects store() to create the whole path.
    const PictureCache cache(folder.filePath(QStringLiteral("not/yet/there")));

    const QString first = cache.store(Picture(Qt::red), kNoon);
    const QString second = cache.store(Picture(Qt::blue), kNoon);

    QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("20261216-120000-042.png"));
    // Both stores fall in one millisecond, so the second name gets -2 before the suffix instead of
    // replacing the first file.
    QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("20261216-120000-042-2.png"));
    QCOMPARE(QImage(first, "png").pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(QImage(second, "png").pixelColor(5, 5), QColor(Qt::blue));
  }

  void keepsTheNewestTwenty() {
    QTemporaryDir folder;
    const PictureCache cache(folder.path());
    // 22 earlier pictures, oldest first, two of them in one millisecond; and files the cache did
    // not make.
    QStringList earlier = {"20261216-110000-000.png", "20261216-110000-000-2.png"};
    for (int minute = 1; minute <= 20; ++minute) {
      earlier << QStringLiteral("20261216-11%1-000.png").arg(minute * 100, 4, 10, QLatin1Char('0'));
    }
    for (const QString& name : earlier) Touch(folder.filePath(name));
    const QStringList others = {"notes.txt", "20261216-100000-000.jpg", "holiday.png"};
    for (const QString& name : others) Touch(folder.filePath(name));

    const QString stored = cache.store(Picture(Qt::green), kNoon);

    // The 22 earlier files plus the new one make 23, and dropping the first three leaves 20. The
    // -2 twin sorts before its plain name character by character, because '-' comes before '.',
    // yet the plain one is expected to go first. The files without the cache's name pattern stay,
    // including the .jpg that has a time-shaped name.
    QStringList expected = earlier.mid(3) + others;
    expected << QFileInfo(stored).fileName();
    expected.sort();
    QStringList left = QDir(folder.path()).entryList(QDir::Files);
    left.sort();
    QCOMPARE(left, expected);
  }

  void unwritableFolderNamesTheReason() {
    QTemporaryDir folder;
    // A file where the folder should be: the test runs as root, for whom permissions block nothing.
    const QString inTheWay = folder.filePath(QStringLiteral("pictures"));
    Touch(inTheWay);
    const PictureCache cache(inTheWay);

    try {
      cache.store(Picture(Qt::red), kNoon);
      QFAIL("stored into a plain file");
    } catch (const std::runtime_error& failure) {
      const QString text = QString::fromUtf8(failure.what());
      QVERIFY2(text.startsWith(QStringLiteral("无法保存图片文件 ") + inTheWay + u':'),
               qPrintable(text));
      // The fixed prefix and the colon take ten characters, so this asks for at least three
      // characters of reason after the colon.
      QVERIFY2(text.size() > inTheWay.size() + 12, qPrintable(text));  // a reason follows
    }
  }

 private:
  QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(PictureCacheTest)
#include "PictureCacheTest.moc"
