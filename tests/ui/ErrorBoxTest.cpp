#include "ErrorBox.h"
#include "MessageBox.h"

#include <QTest>

#include <stdexcept>

using velmarin::MessageBox;

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { MessageBox::setTestMode(true); }
  void init() { MessageBox::clearShown(); }

  void fullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets one") << "Connection refused"
                                     << "Connection refused.";
    QTest::newRow("full stop stays single") << "Timed out."
                                            << "Timed out.";
    QTest::newRow("slash (after the stop) gets one") << "a/"
                                                     << "a/.";
    QTest::newRow("digit gets one") << "HTTP/1.0 404"
                                    << "HTTP/1.0 404.";
    QTest::newRow("hyphen (before the stop) gets none") << "a-"
                                                        << "a-";
    QTest::newRow("comma (before the stop) gets none") << "a,"
                                                       << "a,";
    QTest::newRow("exclamation mark gets none") << "Stop!"
                                                << "Stop!";
    QTest::newRow("closing parenthesis gets none") << "failed (7)"
                                                   << "failed (7)";
    QTest::newRow("space gets none") << "trailing "
                                     << "trailing ";
    QTest::newRow("line break gets none") << "line\n"
                                          << "line\n";
    QTest::newRow("CJK full stop gets one")
        << QString::fromUtf8("失败。") << QString::fromUtf8("失败。.");
    QTest::newRow("empty says so") << ""
                                   << "Unknown error.";
  }
  void fullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(velmarin::ErrorBoxText(message), shown);
  }

  void failureEscapingAHandlerShowsTheErrorBox() {
    velmarin::RunGuarded(nullptr, [] { throw std::runtime_error("Couldn't connect to server"); });
    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Shown box = MessageBox::shown().first();
    QCOMPARE(box.title, QStringLiteral("Drevaline"));
    QCOMPARE(box.text, QStringLiteral("Couldn't connect to server."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }

  void messageIsReadAsUtf8() {
    velmarin::RunGuarded(nullptr, [] { throw std::runtime_error("无法打开文件"); });
    QCOMPARE(MessageBox::shown().value(0).text, QString::fromUtf8("无法打开文件."));
  }

  void failureOfAnyKindIsCaught() {
    velmarin::RunGuarded(nullptr, [] { throw 42; });
    QCOMPARE(MessageBox::shown().value(0).text, QStringLiteral("Unknown error."));
  }

  void noFailureShowsNothing() {
    bool ran = false;
    velmarin::RunGuarded(nullptr, [&] { ran = true; });
    QVERIFY(ran);
    QVERIFY(MessageBox::shown().isEmpty());
  }
};

QTEST_GUILESS_MAIN(ErrorBoxTest)
#include "ErrorBoxTest.moc"
