#include "MessageBox.h"
#include "PictureDialog.h"
#include "Unit1.h"

#include "FormControls.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using velmarin::MessageBox;
using velmarin::PictureDialog;

namespace {
const QString kParsing = QStringLiteral("正在解析...");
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

 private slots:
  void initTestCase() {
    MessageBox::setTestMode(true);
    QVERIFY(m_folder.isValid());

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

  void recognizes_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<bool>("statusFromService");
    QTest::newRow("QR code") << "code.png" << kCodeText << true;
    QTest::newRow("no code in the picture")
        << "blank.png"
        << QStringLiteral(
               "1.请确认的你二维码是否正确，图片是否存在二维码。\n"
               "2.图片中是否有多个二维码，请自己拆分后解码。\n"
               "3.二维码包含内容过多，内容复杂，导致解码失败。")
        << false;
  }
  void recognizes() {
    QFETCH(QString, picture);
    QFETCH(QString, memo);
    QFETCH(bool, statusFromService);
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
    QCOMPARE(control<QLabel>(form, "StatusPanel")->text(), statusFromService ? message : kParsing);
    QVERIFY(!message.isEmpty());
    QVERIFY(!control<QPushButton>(form, "Button_up")->isEnabled());
    QCOMPARE(control<QLineEdit>(form, "Edit1")->text(), path);
    QVERIFY(!timer->isActive());
  }
};

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
