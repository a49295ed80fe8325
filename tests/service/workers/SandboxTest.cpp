// The confinement of a worker: what it may not do, and what it does not hold.

#include "DecoderHarness.h"
#include "FormatSamples.h"
#include "OfdSamples.h"
#include "ServiceHelpers.h"
#include "WorkerPool.h"
#include "WorkerSandbox.h"

#include <QDir>
#include <QJsonObject>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace {
const QString kFileText = QStringLiteral("01,10,044001900111,12345678,100.00,20260105");
}

class SandboxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QString made = corpus_.make();
    QVERIFY2(made.isEmpty(), qPrintable(made));
    qr_ = ReadFileBytes(corpus_.picture(QStringLiteral("qr-ascii")));
    QVERIFY(!qr_.isEmpty());
  }

  // A worker that tries to leave its confinement dies; a picture too large for its memory
  // fails alone, and the worker that ran into its limit, or keeps more than the resident
  // ceiling, is replaced. Either way the next picture decodes.
  void confinedWorker_data() {
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<bool>("needsAddressLimit");
    const QByteArray forbidden = service::kForbiddenCallPrefix;
    const QString crashed = QStringLiteral("意外退出");
    const QString memory = QStringLiteral("内存超过 128 MiB 的上限");
    QTest::newRow("opens a file") << forbidden + "open" << QStringList() << crashed
                                  << "signal 31"_qba << false;
    QTest::newRow("opens a socket")
        << forbidden + "socket" << QStringList() << crashed << "signal 31"_qba << false;
    QTest::newRow("starts a program")
        << forbidden + "exec" << QStringList() << crashed << "signal 31"_qba << false;
    QTest::newRow("starts a process")
        << forbidden + "fork" << QStringList() << crashed << "signal 31"_qba << false;
    QTest::newRow("needs more memory than a worker may take")
        << LargeGreyPicture() << QStringList() << memory << "retired"_qba << true;
    QTest::newRow("PDF page saving the graphics state a million times")
        << PdfNestedStates(1'000'000) << QStringList() << memory << "retired"_qba << true;
    QTest::newRow("keeps more than the resident ceiling after a picture")
        << qr_ << QStringList{QStringLiteral("--worker-resident-mib"), QStringLiteral("1")}
        << QStringLiteral("识别成功") << "above the ceiling of 1 MiB"_qba << false;
  }

  void confinedWorker() {
    QFETCH(QByteArray, picture);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QByteArray, logged);
    QFETCH(bool, needsAddressLimit);
    if (needsAddressLimit && !service::AddressSpaceLimited())
      QSKIP("AddressSanitizer's shadow memory leaves no address space limit");
    DecoderProcess service(QStringList{QStringLiteral("--threads"), QStringLiteral("1"),
                                       QStringLiteral("--worker-memory-mib"), QStringLiteral("128"),
                                       QStringLiteral("--test-forbidden-calls")} +
                           arguments);
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QList<pid_t> before = WorkerPids(service.pid());
    const HttpReply reply = Exchange(service.port(), Upload(picture));
    QVERIFY2(reply.json().value(QStringLiteral("message")).toString().contains(message),
             reply.body.constData());
    QVERIFY2(service.log().contains(logged), service.log().constData());
    // The worker that had the picture is gone: only a fresh one gets the next.
    const QList<pid_t> after = WorkerPids(service.pid());
    QVERIFY(before.size() == 1 && !after.contains(before.front()));
    const HttpReply next = Exchange(service.port(), Upload(qr_));
    QCOMPARE(next.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    VERIFY_CLEAN_EXIT(service);
  }

  // The readers of PDF and HEIF files open nothing once the worker is confined: one that did
  // would be killed (signal 31), its reply would say so, and a new worker would start.
  void pageReadersOpenNothing_data() {
    QTest::addColumn<QByteArray>("file");
    const QImage qr = QrPicture(kFileText);
    QVERIFY2(!qr.isNull(), "qrencode is missing");
    const QByteArray rgbPng =
        Converted(EncodeImage(qr, "PNG"), QStringLiteral("png"), QStringLiteral("convert"),
                  {QStringLiteral("IN"), QStringLiteral("-define"),
                   QStringLiteral("png:color-type=2"), QStringLiteral("OUT")},
                  QStringLiteral("png"));
    QTest::newRow("PDF invoice: embedded image, text in a Chinese font it does not hold")
        << PdfWithImageQr(kFileText);
    QTest::newRow("PDF with the code drawn as paths on page 2") << PdfWithVectorQr(kFileText, 2, 2);
    QTest::newRow("HEIC photo") << Converted(
        rgbPng, QStringLiteral("png"), QStringLiteral("heif-enc"),
        {QStringLiteral("-o"), QStringLiteral("OUT"), QStringLiteral("IN")},
        QStringLiteral("heic"));
    QTest::newRow("AVIF photo") << Converted(
        rgbPng, QStringLiteral("png"), QStringLiteral("heif-enc"),
        {QStringLiteral("-A"), QStringLiteral("-o"), QStringLiteral("OUT"), QStringLiteral("IN")},
        QStringLiteral("avif"));
    QTest::newRow("OFD invoice: its image, and the page drawn")
        << ZipArchive(OfdInvoice(kFileText, OfdPageXml(kOfdImageObject)));
  }

  void pageReadersOpenNothing() {
    QFETCH(QByteArray, file);
    QVERIFY(!file.isEmpty());
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QList<pid_t> before = WorkerPids(service.pid());
    const HttpReply reply = Exchange(service.port(), Upload(file));
    QVERIFY2(reply.json().value(QStringLiteral("status")).toInt() == 200, reply.body.constData());
    QVERIFY2(reply.json().value(QStringLiteral("txt")).toString().contains(kFileText),
             reply.body.constData());
    QCOMPARE(WorkerPids(service.pid()), before);
    QVERIFY2(!service.log().contains("signal"), service.log().constData());
    VERIFY_CLEAN_EXIT(service);
  }

  // PDF bombs get a reply that says what became of them, from a worker within its memory and
  // time limits, and the next picture decodes. Whether the search of a page got through it
  // in its time depends on the machine: the reply says which.
  void pdfBombAnswered_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("messages");  // any one of them
    const QStringList notFound{QStringLiteral("未在图片中找到"),
                               QStringLiteral("页面在限定时间内未能识别完，已放弃")};
    QTest::newRow("3000 pages") << PdfBlankPages(3000)
                                << QStringList{QStringLiteral("文件共 3000 页，只识别了前 ")};
    QTest::newRow("page of 200 x 200 inches") << PdfHugePage(kFileText) << notFound;
    QTest::newRow("form that draws itself") << PdfRecursiveForm() << notFound;
  }

  void pdfBombAnswered() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, messages);
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--worker-memory-mib"), QStringLiteral("512")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const HttpReply reply = Exchange(service.port(), Upload(file));
    const QString said = reply.json().value(QStringLiteral("message")).toString();
    QVERIFY2(std::any_of(messages.begin(), messages.end(),
                         [&](const QString& message) { return said.contains(message); }),
             reply.body.constData());
    const HttpReply next = Exchange(service.port(), Upload(qr_));
    QCOMPARE(next.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    VERIFY_CLEAN_EXIT(service);
  }

  // A worker started while clients are connected holds none of the service's sockets, so
  // one taken over by a picture cannot reach other users' connections.
  void workerHoldsNoSocket() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QList<pid_t> first = WorkerPids(service.pid());
    QCOMPARE(first.size(), 1);
    QCOMPARE(::kill(first.front(), SIGKILL), 0);
    QTRY_VERIFY(IsZombie(first.front()));
    // Its replacement starts for this upload, while the connection is open.
    const HttpReply reply = Exchange(service.port(), Upload(qr_));
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 200);
    const QList<pid_t> workers = WorkerPids(service.pid());
    QCOMPARE(workers.size(), 1);
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(workers.front()));
    const QStringList entries =
        fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY(entries.size() >= 3);
    for (const QString& fd : entries) {
      char target[256] = {};
      const ssize_t n = ::readlink(qPrintable(fds.filePath(fd)), target, sizeof target - 1);
      QVERIFY2(n <= 0 || std::string_view(target).substr(0, 7) != "socket:",
               qPrintable(QStringLiteral("fd %1 is %2").arg(fd, QString::fromUtf8(target))));
    }
    VERIFY_CLEAN_EXIT(service);
  }

 private:
  Corpus corpus_;
  QByteArray qr_;
};

QTEST_GUILESS_MAIN(SandboxTest)
#include "SandboxTest.moc"
