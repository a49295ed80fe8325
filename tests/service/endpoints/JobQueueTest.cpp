// The order the decode queue serves uploads in: fair between clients and by what each costs,
// so that a small picture does not wait behind the big ones of others; and what it takes a
// picture to cost.

#include "DecoderHarness.h"
#include "JobQueue.h"
#include "UploadCost.h"

#include <QImage>
#include <QTest>

#include <future>
#include <latch>
#include <mutex>

namespace {

struct Posted {
  QByteArray client;
  qint64 cost = 0;
};

}  // namespace

Q_DECLARE_METATYPE(QList<Posted>)

class JobQueueTest : public QObject {
  Q_OBJECT

 private slots:
  // Jobs posted while the only thread is busy, and the order they then run in.
  void servedInOrder_data() {
    QTest::addColumn<QList<Posted>>("posted");
    QTest::addColumn<QList<int>>("order");
    constexpr qint64 kPhoto = 12'000'000, kSmall = 200'000;
    QTest::newRow("a small picture before the big ones of other clients")
        << QList<Posted>{{"a", kPhoto}, {"b", kPhoto}, {"c", kPhoto}, {"d", kSmall}}
        << QList<int>{3, 0, 1, 2};
    QTest::newRow("a client's one job between the many of another")
        << QList<Posted>{{"a", kPhoto}, {"a", kPhoto}, {"a", kPhoto}, {"b", kPhoto}}
        << QList<int>{0, 3, 1, 2};
    QTest::newRow("one client's jobs in the order they came")
        << QList<Posted>{{"a", kPhoto}, {"a", kSmall}, {"a", kSmall}} << QList<int>{0, 1, 2};
  }

  void servedInOrder() {
    QFETCH(QList<Posted>, posted);
    QFETCH(QList<int>, order);
    service::JobQueue queue({.threads = 1});
    std::promise<void> release, started;
    std::shared_future<void> released = release.get_future().share();
    // The thread is taken until every job is posted.
    QVERIFY(!queue.Post("blocker", 1,
                        [&, released] {
                          started.set_value();
                          released.wait();
                        },
                        {}));
    started.get_future().wait();
    std::mutex mutex;
    QList<int> ran;
    std::latch done(posted.size());
    for (int i = 0; i < int(posted.size()); ++i) {
      const auto run = [&, i] {
        {
          std::lock_guard lock(mutex);
          ran << i;
        }
        done.count_down();
      };
      QVERIFY(!queue.Post(posted[i].client.toStdString(), posted[i].cost, run, {}));
    }
    release.set_value();
    done.wait();
    QCOMPARE(ran, order);
  }

  // With a thread kept for cheap jobs, a small one runs while a big one holds the other
  // thread and another big one waits.
  void cheapThreadKept() {
    service::JobQueue queue({.threads = 2, .cheapThreads = 1, .cheapCost = 1'000'000});
    std::promise<void> release, started;
    std::shared_future<void> released = release.get_future().share();
    QVERIFY(!queue.Post("a", 12'000'000,
                        [&, released] {
                          started.set_value();
                          released.wait();
                        },
                        {}));
    started.get_future().wait();
    std::promise<void> bigRan, smallRan;
    QVERIFY(!queue.Post("b", 12'000'000, [&] { bigRan.set_value(); }, {}));
    QVERIFY(!queue.Post("c", 200'000, [&] { smallRan.set_value(); }, {}));
    smallRan.get_future().wait();
    auto big = bigRan.get_future();
    // The big one waits for the thread the first holds, not for the kept one.
    QCOMPARE(big.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    big.wait();
  }

  // The pixels a header states where it is one of the formats that state them up front,
  // else four a byte; at most the pixel limit; and what any decode takes above either.
  void pictureCost_data() {
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<qint64>("pixels");
    const QImage picture(640, 480, QImage::Format_RGB32);
    for (const char* format : {"png", "bmp", "jpeg"})
      QTest::newRow(format) << EncodeImage(picture, format) << qint64(640 * 480);
    // Qt writes no GIF: its header, which is all that is read.
    QTest::newRow("gif") << QByteArray::fromHex("474946383961800270010000") << qint64(640 * 368);
    QTest::newRow("PDF, by its size")
        << QByteArray(1000, 'x').prepend("%PDF-1.7\n") << qint64(1009 * 4);
    QByteArray huge = EncodeImage(picture, "png");
    huge.replace(16, 8, QByteArray::fromHex("0000ffff0000ffff"));
    QTest::newRow("PNG declaring 65535 x 65535") << huge << qint64(50'000'000);
    QTest::newRow("PNG cut off in its header") << huge.left(20) << qint64(20 * 4);
    QByteArray largest = huge;
    largest.replace(16, 8, QByteArray::fromHex("ffffffffffffffff"));
    QTest::newRow("PNG declaring 4294967295 x 4294967295, past any product")
        << largest << qint64(50'000'000);
    QByteArray bmp = EncodeImage(picture, "bmp");
    bmp.replace(18, 8, QByteArray::fromHex("ffffffff00000080"));
    QTest::newRow("BMP declaring the widest width and the most negative height")
        << bmp << qint64(50'000'000);
    QTest::newRow("JPEG cut off before its frame")
        << EncodeImage(picture, "jpeg").left(30) << qint64(30 * 4);
  }

  void pictureCost() {
    QFETCH(QByteArray, picture);
    QFETCH(qint64, pixels);
    const std::int64_t cost = service::PictureCost(
        std::string_view(picture.constData(), std::size_t(picture.size())), 50'000'000);
    QCOMPARE(cost - service::PictureCost({}, 50'000'000), pixels);
  }
};

QTEST_GUILESS_MAIN(JobQueueTest)
#include "JobQueueTest.moc"
