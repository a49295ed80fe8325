#include "MessageBox.h"
#include "PictureDialog.h"
#include "Unit1.h"
#include "UploadRequest.h"

#include "DecoderHarness.h"
#include "FormControls.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <chrono>
#include <memory>

using velmarin::MessageBox;
using velmarin::PictureDialog;

namespace {
const QString kStarting = QStringLiteral("正在启动识别服务...");
const QString kCodeText = QStringLiteral("Velmarin 二维码 42");
}  // namespace

// The whole road against the real decoding service on a free loopback port.
class EndToEndTest : public QObject {
  Q_OBJECT

 private:
  template <class T>
  T* control(TForm1& form, const char* name) {
    return Control<T>(form, name);
  }

  QTemporaryDir m_folder;
  std::unique_ptr<QProcess> m_service;
  QString m_host;

  QString writeScript(const QString& name, const QByteArray& body) {
    const QString path = m_folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0) return {};
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  }
  static QString freeLoopbackHost() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) qFatal("no free loopback port");
    return QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
  }
  QByteArray read(const QString& name) {
    QFile file(m_folder.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Presses 识别 on the picture, noting every status text shown meanwhile.
  QStringList recognize(TForm1& form, const QString& picture) {
    PictureDialog::setNextFileName(m_folder.filePath(picture));
    QTest::mouseClick(control<QPushButton>(form, "Button4"), Qt::LeftButton);
    QStringList seen;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
      const QString now = control<QLabel>(form, "StatusPanel")->text();
      if (seen.isEmpty() || seen.last() != now) seen << now;
    });
    watch.start(0);
    QTest::mouseClick(control<QPushButton>(form, "Button_up"), Qt::LeftButton);
    return seen;
  }

 private slots:
  void initTestCase() {
    MessageBox::setTestMode(true);
    QVERIFY(m_folder.isValid());
    // The started service's log goes to the cache folder: never the real user's.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_folder.filePath("cache")));

    const QString qrencode = QStandardPaths::findExecutable(QStringLiteral("qrencode"));
    QVERIFY2(!qrencode.isEmpty(), "qrencode is missing: run scripts/setup");
    QCOMPARE(QProcess::execute(qrencode,
                               {QStringLiteral("-o"), m_folder.filePath("code.png"), kCodeText}),
             0);
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QVERIFY(blank.save(m_folder.filePath("blank.png")));

    m_service = std::make_unique<QProcess>();
    m_service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service->start(QStringLiteral(VELMARIN_DECODER_PATH),
                     {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QVERIFY2(m_service->waitForStarted(20000), qPrintable(m_service->errorString()));
    while (!m_service->canReadLine() && m_service->waitForReadyRead(20000)) {
    }
    const QString first = QString::fromUtf8(m_service->readLine()).trimmed();
    QVERIFY2(first.startsWith(QStringLiteral("listening on 127.0.0.1:")), qPrintable(first));
    m_host = first.mid(QStringLiteral("listening on ").size());
  }

  void cleanupTestCase() {
    if (!m_service) return;
    m_service->terminate();
    if (!m_service->waitForFinished(10000)) m_service->kill();
    m_service->waitForFinished(10000);
  }

  void init() {
    MessageBox::clearShown();
    JsonText.clear();
  }

  void startsTheServiceWhenNoneAnswers() {
    // The real decoder, through a script that notes how it was started.
    const QByteArray started = QFile::encodeName(m_folder.filePath("started"));
    const QString program = writeScript(
        "decoder", "echo \"$$ $*\" >>'" + started + "'\nexec '" VELMARIN_DECODER_PATH "' \"$@\"\n");
    const QString host = freeLoopbackHost();
    TForm1 form;
    form.setServiceHost(host);
    form.setServiceProgram(program);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    const QStringList seen = recognize(form, "code.png");

    QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(MessageBox::shown().value(0).text));
    QVERIFY2(seen.contains(kStarting), qPrintable(seen.join(u'|')));
    auto* memo1 = control<QPlainTextEdit>(form, "Memo1");
    QTRY_COMPARE_WITH_TIMEOUT(memo1->toPlainText(), kCodeText, 10000);
    const QList<QByteArray> starts = read("started").trimmed().split('\n');
    QCOMPARE(starts.size(), 1);
    const QList<QByteArray> words = starts.first().split(' ');
    QCOMPARE(words.mid(1), (QList<QByteArray>{"--listen", host.toUtf8(), "--idle-exit", "600"}));
    QFile log(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
              "/velmarin-decoder.log");
    QVERIFY2(log.open(QIODevice::ReadOnly) && log.readAll().contains("listening on"),
             qPrintable(log.fileName()));

    // Running now: the next picture goes straight to it.
    QVERIFY(!recognize(form, "blank.png").contains(kStarting));
    QTRY_VERIFY_WITH_TIMEOUT(memo1->toPlainText().startsWith(QStringLiteral("1.")), 10000);
    QCOMPARE(read("started").trimmed().split('\n').size(), 1);

    const pid_t pid = words.first().toInt();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!recognition::ServiceAnswers(host, std::chrono::seconds(1)), 30000);
  }

  void socketActivatedServiceNeedsNoStart() {
    // As the systemd user socket does: the address listens, the service starts on the upload.
    const QString host = freeLoopbackHost();
    SocketActivator activator;
    const QString why = activator.start(host, {QStringLiteral(VELMARIN_DECODER_PATH),
                                               QStringLiteral("--threads"), QStringLiteral("1")});
    if (!why.isEmpty()) QSKIP(qPrintable(why));
    const QByteArray started = QFile::encodeName(m_folder.filePath("started-by-window"));
    TForm1 form;
    form.setServiceHost(host);
    form.setServiceProgram(writeScript("never", "echo started >>'" + started + "'\nexit 1\n"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    const QStringList seen = recognize(form, "code.png");

    QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(MessageBox::shown().value(0).text));
    QVERIFY(!seen.contains(kStarting));
    QTRY_COMPARE_WITH_TIMEOUT(control<QPlainTextEdit>(form, "Memo1")->toPlainText(), kCodeText,
                              10000);
    QVERIFY(!QFile::exists(QString::fromLocal8Bit(started)));
    QVERIFY(activator.stop());
  }

  void startsTheServiceOnlyOnce() {
    // It starts, but never where the window looks for it.
    const QByteArray started = QFile::encodeName(m_folder.filePath("started-once"));
    const QString program = writeScript(
        "elsewhere", "echo started >>'" + started + "'\necho 'port taken' >&2\nexit 1\n");
    TForm1 form;
    form.setServiceHost(freeLoopbackHost());
    form.setServiceProgram(program);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    recognize(form, "code.png");

    QCOMPARE(read("started-once"), QByteArray("started\n"));
    QCOMPARE(MessageBox::shown().size(), 1);
    const QString text = MessageBox::shown().first().text;
    QVERIFY2(text.contains(QStringLiteral("自动启动识别服务也未成功")) &&
                 text.contains(QStringLiteral("port taken")) &&
                 !text.contains(QStringLiteral("。.")),
             qPrintable(text));
    QVERIFY(!control<QTimer>(form, "Timer1")->isActive());
  }

  void recognizes_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("memo");
    QTest::newRow("QR code") << "code.png" << kCodeText;
    QTest::newRow("no code in the picture")
        << "blank.png"
        << QStringLiteral(
               "1.请确认的你二维码是否正确，图片是否存在二维码。\n"
               "2.图片中是否有多个二维码，请自己拆分后解码。\n"
               "3.二维码包含内容过多，内容复杂，导致解码失败。");
  }
  void recognizes() {
    QFETCH(QString, picture);
    QFETCH(QString, memo);
    TForm1 form;
    form.setServiceHost(m_host);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString path = m_folder.filePath(picture);
    PictureDialog::setNextFileName(path);
    QTest::mouseClick(control<QPushButton>(form, "Button4"), Qt::LeftButton);

    QTest::mouseClick(control<QPushButton>(form, "Button_up"), Qt::LeftButton);

    QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(MessageBox::shown().value(0).text));
    QVERIFY(!JsonText.isEmpty());
    auto* timer = control<QTimer>(form, "Timer1");
    auto* memo1 = control<QPlainTextEdit>(form, "Memo1");
    QVERIFY(timer->isActive());
    QCOMPARE(memo1->toPlainText(), QString());  // only once the timer ticks

    QTRY_COMPARE_WITH_TIMEOUT(memo1->toPlainText(), memo, 10000);
    const QString message =
        QJsonDocument::fromJson(JsonText.toUtf8()).object().value("message").toString();
    QCOMPARE(control<QLabel>(form, "StatusPanel")->text(), message);
    QVERIFY(!message.isEmpty());
    QVERIFY(!control<QPushButton>(form, "Button_up")->isEnabled());
    QCOMPARE(control<QLineEdit>(form, "Edit1")->text(), path);
    QVERIFY(!timer->isActive());
  }
};

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
