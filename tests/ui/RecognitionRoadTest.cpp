/*
 * Drives the main window from choosing a picture to showing the recognition result, with a
 * LoopbackServer on the local machine standing in for the recognition service. Before each test,
 * init builds a fresh form pointed at that server and chooses the same picture. A test then sets
 * the server's reply and hooks, clicks Button_up, and inspects the form's controls, its Timer1,
 * the global JsonText and the boxes that MessageBox records in test mode. The tests cover the
 * one-tick delay before a reply is shown, failure messages, the kept and cleared results, input
 * blocked during an exchange, and the rotation of User-Agent headers.
 */
#include "LoopbackServer.h"
#include "MessageBox.h"
#include "PictureDialog.h"
#include "Unit1.h"

#include "FormControls.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using velmarin::MessageBox;
using velmarin::PictureDialog;

namespace {

// The status panel holds this text while a reply waits for the timer, and it keeps it after a
// failed exchange.
const QString kParsing = QStringLiteral("正在解析...");

// Builds a complete HTTP response. Content-Length is the body's size, so a call without a body
// sends "Content-Length: 0". Connection: close ends each exchange after a single reply.
QByteArray HttpReply(const QByteArray& statusLine, const QByteArray& body = {}) {
  return statusLine + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Counts the paints of a widget that show a given text.
class PaintCounter : public QObject {
 public:
  // Installs itself as the label's event filter. The label must outlive the counter, because the
  // filter is never removed.
  PaintCounter(QLabel* label, QString text) : m_label(label), m_text(std::move(text)) {
    label->installEventFilter(this);
  }
  int count = 0;

 protected:
  // A paint is counted only if the label shows m_text at the moment it paints. Returning false
  // lets every event go on to the label.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_label && event->type() == QEvent::Paint && m_label->text() == m_text) ++count;
    return false;
  }

 private:
  QLabel* m_label;
  QString m_text;
};

}  // namespace

// The road from a chosen picture to the window's result, against a stand-in service.
class RecognitionRoadTest : public QObject {
  Q_OBJECT

 private:
  // Looks up a form control by object name through Control. Every accessor below uses it.
  template <class T>
  T* control(const char* name) {
    return Control<T>(*m_form, name);
  }
  QString statusText() { return control<QLabel>("StatusPanel")->text(); }
  QString memo() { return control<QPlainTextEdit>("Memo1")->toPlainText(); }
  QTimer* timer() { return control<QTimer>("Timer1"); }
  QPushButton* buttonUp() { return control<QPushButton>("Button_up"); }

  // Queues the file name that the picture dialog will return, then clicks Button4, which opens
  // that dialog.
  void choose(const QString& path) {
    PictureDialog::setNextFileName(path);
    QTest::mouseClick(control<QPushButton>("Button4"), Qt::LeftButton);
  }
  void recognize() { QTest::mouseClick(buttonUp(), Qt::LeftButton); }

  QTemporaryDir m_folder;
  QString m_picture;
  std::unique_ptr<LoopbackServer> m_server;
  std::unique_ptr<TForm1> m_form;

 private slots:
  // Test mode makes MessageBox record each box in shown() rather than wait for a user. The picture
  // has a non-ASCII name, and it is written once and shared by every test.
  void initTestCase() {
    MessageBox::setTestMode(true);
    QVERIFY(m_folder.isValid());
    m_picture = m_folder.filePath(QStringLiteral("二维码.png"));
    QFile picture(m_picture);
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write("\x89PNG\r\n\x1a\n stand-in bytes");
  }

  // Clearing JsonText stops a stored reply from an earlier test leaking into this one. Choosing
  // the picture last leaves Button_up enabled for the test.
  void init() {
    MessageBox::clearShown();
    JsonText.clear();
    m_server = std::make_unique<LoopbackServer>();
    m_form = std::make_unique<TForm1>();
    m_form->setServiceHost(m_server->host());
    // Never a real service: a refused connection's start of one fails here.
    m_form->setServiceProgram(m_folder.filePath(QStringLiteral("no-such-decoder")));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    choose(m_picture);
  }

  // Destroys the form before the server, in the reverse order of creation.
  void cleanup() {
    m_form.reset();
    m_server.reset();
  }

  // A successful reply is stored at once but is shown only at the timer's next one-second tick.
  void replyShowsOneTickLater() {
    const QByteArray body = R"({"status":200,"txt":"hello<br />world","message":"ok"})";
    m_server->setReply(HttpReply("HTTP/1.1 200 OK", body));

    recognize();
    QElapsedTimer sinceReply;
    sinceReply.start();

    // Stored and waiting for the timer; nothing shown yet.
    QCOMPARE(JsonText, QString::fromUtf8(body));
    QVERIFY(timer()->isActive());
    QCOMPARE(timer()->interval(), 1000);
    QCOMPARE(memo(), QString());
    QCOMPARE(statusText(), kParsing);
    QVERIFY(!buttonUp()->isEnabled());

    // The line marks of the decoded text come through as line breaks.
    QTRY_COMPARE_WITH_TIMEOUT(memo(), QStringLiteral("hello\nworld"), 10000);
    // The 100 ms of slack under the 1000 ms interval allows for timer imprecision, while still
    // catching a reply shown straight away.
    QVERIFY2(sinceReply.elapsed() >= 900, "shown before the timer's tick");
    QCOMPARE(statusText(), QStringLiteral("ok"));
    QVERIFY(!timer()->isActive());
    // Once the result is shown, the timer is stopped and its interval reset to 0.
    QCOMPARE(timer()->interval(), 0);
    QVERIFY(!buttonUp()->isEnabled());
    QCOMPARE(control<QLineEdit>("Edit1")->text(), m_picture);
    QVERIFY(MessageBox::shown().isEmpty());

    choose(m_picture);  // only a new choice enables it again
    QVERIFY(buttonUp()->isEnabled());
  }

  // Here "<br />" marks become newlines, including a mark at the start and two marks in a row.
  void everyLineMarkStartsALine() {
    // A mark at the very start gives an empty first line, as InterpretReply yields it.
    m_server->setReply(HttpReply(
        "HTTP/1.1 200 OK", R"({"status":200,"txt":"<br />hello<br /><br />","message":"ok"})"));

    recognize();

    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("ok"), 10000);
    QCOMPARE(memo(), QStringLiteral("\nhello\n\n"));
    // The text "\nhello\n\n" has three newlines, which make four blocks.
    QCOMPARE(control<QPlainTextEdit>("Memo1")->blockCount(), 4);
  }

  // The second exchange is held for more than 1600 ms, which is past the first reply's tick at
  // about 1000 ms. The first reply must not be shown during that hold, and the second reply
  // replaces it.
  void earlierReplyWaitsWhileTheNextExchangeRuns() {
    // A new recognition starts before the earlier reply's tick; that tick comes during the
    // exchange, where the wait hook lets timers run.
    m_server->setReply(
        HttpReply("HTTP/1.1 200 OK", R"({"status":200,"txt":"first","message":"one"})"));
    recognize();
    QVERIFY(timer()->isActive());

    QElapsedTimer since;
    since.start();
    QStringList seenDuring;
    // The hook is polled while the reply is held. Each call records the memo and the status, and
    // the reply is released after 1600 ms.
    m_server->setHoldReplyUntil([&] {
      seenDuring << memo() + u'|' + statusText();
      return since.elapsed() > 1600;
    });
    m_server->setReply(
        HttpReply("HTTP/1.1 200 OK", R"({"status":200,"txt":"second","message":"two"})"));
    choose(m_picture);
    recognize();

    QVERIFY(!seenDuring.isEmpty());
    seenDuring.removeDuplicates();
    // The only state seen during the hold is an empty memo with the waiting status, so the first
    // reply's "first"/"one" never appeared.
    QCOMPARE(seenDuring, QStringList{u'|' + kParsing});
    QVERIFY(timer()->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(memo(), QStringLiteral("second"), 10000);
    QCOMPARE(statusText(), QStringLiteral("two"));
    QVERIFY(!timer()->isActive());
    QVERIFY(MessageBox::shown().isEmpty());
  }

  // Each row gives the reply, whether to point the form at a refusing port, whether to choose a
  // missing picture, and the expected box text as a regular expression.
  void failedExchange_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("pictureGone");
    QTest::addColumn<QString>("message");  // a pattern; HOST and PATH stand for themselves
    QTest::newRow("not found") << HttpReply("HTTP/1.1 404 Not Found") << false << false
                               << "^HTTP/1\\.1 404 Not Found\\.$";
    QTest::newRow("redirect is not followed")
        << HttpReply("HTTP/1.1 302 Found") << false << false << "^HTTP/1\\.1 302 Found\\.$";
    QTest::newRow("connection refused, and the service does not start")
        << QByteArray() << true << false
        << "^无法连接识别服务 HOST：连接被拒绝，自动启动识别服务也未成功：[^\\n]+。"
           "请先启动识别服务 velmarin-decoder（日志：[^\\n]+velmarin-decoder\\.log）\\.$";
    QTest::newRow("picture deleted after the choice")
        << QByteArray() << false << true
        << "^无法读取图片文件“PATH”：文件不存在。请重新选择图片\\.$";
  }
  void failedExchange() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, refuse);
    QFETCH(bool, pictureGone);
    QFETCH(QString, message);
    m_server->setReply(reply);
    // Points the form at the port from RefusingPort. This row expects the box to report a refused
    // connection and a failed attempt to start the service program that init set.
    if (refuse) m_form->setServiceHost(QStringLiteral("127.0.0.1:%1").arg(RefusingPort()));
    const QString gone = m_folder.filePath(QStringLiteral("gone.png"));
    if (pictureGone) choose(gone);
    // Seeds an earlier stored reply and memo text. After the failure, JsonText must be unchanged
    // and the memo must be cleared.
    const QString earlier = QStringLiteral(R"({"status":500})");
    JsonText = earlier;
    control<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("the last picture's text"));

    recognize();

    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Shown box = MessageBox::shown().first();
    QCOMPARE(box.title, QStringLiteral("Drevaline"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // HOST and PATH are replaced with escaped values, so dots and slashes in them match literally.
    message.replace("HOST", QRegularExpression::escape(m_form->serviceHost()))
        .replace("PATH", QRegularExpression::escape(gone));
    QVERIFY2(QRegularExpression(message).match(box.text).hasMatch(), qPrintable(box.text));

    QCOMPARE(statusText(), kParsing);
    QCOMPARE(JsonText, earlier);
    QVERIFY(!timer()->isActive());
    QVERIFY(!buttonUp()->isEnabled());
    QCOMPARE(memo(), QString());
  }

  // After an "old" result, this gives the memo expected after the step: a confirmed new picture
  // clears it, a cancelled dialog keeps it, and a failed recognition clears it.
  void resultGoesWithItsPicture_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("memo");
    QTest::newRow("a new picture confirmed") << "confirm" << QString();
    QTest::newRow("the dialog cancelled") << "cancel"
                                          << "old";
    QTest::newRow("a recognition that fails") << "fail" << QString();
  }
  void resultGoesWithItsPicture() {
    QFETCH(QString, step);
    QFETCH(QString, memo);
    m_server->setReply(
        HttpReply("HTTP/1.1 200 OK", R"({"status":200,"txt":"old","message":"ok"})"));
    recognize();
    QTRY_COMPARE_WITH_TIMEOUT(this->memo(), QStringLiteral("old"), 10000);

    if (step == "confirm") {
      choose(m_folder.filePath(QStringLiteral("other.png")));
    } else if (step == "cancel") {
      PictureDialog::setNextCancel();
      QTest::mouseClick(control<QPushButton>("Button4"), Qt::LeftButton);
    } else {
      choose(m_folder.filePath(QStringLiteral("gone.png")));
      // Resets the memo after the choice, so any clearing seen afterwards comes from the failed
      // recognition and not from choosing.
      control<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("old"));
      recognize();
      QCOMPARE(MessageBox::shown().size(), 1);
    }
    QCOMPARE(this->memo(), memo);
  }

  void failedRecognitionSaysWhy_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("status");
    QTest::newRow("the service's message")
        << QByteArray(
               R"({"status":500,"txt":"","message":"图片过大：20000 × 20000 像素，超过 50 百万像素的上限","results":[]})")
        << QStringLiteral("图片过大：20000 × 20000 像素，超过 50 百万像素的上限");
    // With no message in the reply, the status falls back to a fixed text.
    QTest::newRow("no message") << QByteArray(R"({"status":500})") << QStringLiteral("识别失败");
  }
  void failedRecognitionSaysWhy() {
    QFETCH(QByteArray, body);
    QFETCH(QString, status);
    m_server->setReply(HttpReply("HTTP/1.1 200 OK", body));
    recognize();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), status, 10000);
    // A failed recognition fills the memo with three lines of advice that start with a numbered
    // prefix.
    QCOMPARE(memo().split(u'\n').size(), 3);
    QVERIFY(memo().startsWith(QStringLiteral("1.请确认")));
  }

  void resultShowsFromItsStart_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("memo");
    // At 600 characters, the text is long enough to need the vertical scroll bar checked below.
    const QString longText = QString(600, u'码');
    QTest::newRow("a 600-character text")
        << ("{\"status\":200,\"message\":\"ok\",\"txt\":\"" + longText.toUtf8() + "\"}")
        << longText;
    // A listed code's text is shown as is: "<br />" stays literal, and the JSON-escaped quotes
    // arrive as plain quotes. The reply's txt "a" is not shown in its place.
    QTest::newRow("one listed code keeps <br /> and quotes")
        << QByteArray(
               "{\"status\":200,\"message\":\"ok\",\"txt\":\"a\",\"results\":"
               "[{\"format\":\"QR Code\",\"text\":\"a<br />\\\"b\\\"\"}]}")
        << QStringLiteral(R"(a<br />"b")");
    // With several listed codes, each gets a circled number and its format on one line, and its
    // text on the next. The txt "x" is not shown.
    QTest::newRow("several listed codes, numbered")
        << QByteArray(
               R"({"status":200,"message":"ok","txt":"x","results":[{"format":"QR Code","text":"甲"},{"format":"EAN-13","text":"4006381333931"}]})")
        << QStringLiteral("① QR Code\n甲\n② EAN-13\n4006381333931");
  }
  void resultShowsFromItsStart() {
    QFETCH(QByteArray, body);
    QFETCH(QString, memo);
    m_server->setReply(HttpReply("HTTP/1.1 200 OK", body));
    recognize();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("ok"), 10000);
    QCOMPARE(this->memo(), memo);
    auto* memo1 = control<QPlainTextEdit>("Memo1");
    // Only the long text is checked for a scroll range above 0. Every row must still sit at the
    // top.
    if (memo.size() > 100) QTRY_VERIFY(memo1->verticalScrollBar()->maximum() > 0);
    QCOMPARE(memo1->verticalScrollBar()->value(), 0);
    memo1->selectAll();
    memo1->copy();
    // Copying everything from the memo gives back exactly the expected text.
    QCOMPARE(QGuiApplication::clipboard()->text(), memo);
  }

  // A 204 reply with no body empties JsonText. The timer keeps ticking at one second and nothing
  // is shown.
  void emptyReplyKeepsTheTimerTicking() {
    m_server->setReply("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    JsonText = QStringLiteral(R"({"status":500})");

    recognize();

    QCOMPARE(JsonText, QString());
    QVERIFY(timer()->isActive());
    QSignalSpy ticks(timer(), &QTimer::timeout);
    // Waits for at least two ticks, to show that the timer keeps running after the first tick with
    // nothing to show.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 10000);
    QVERIFY(timer()->isActive());
    QCOMPARE(timer()->interval(), 1000);
    QCOMPARE(memo(), QString());
    QCOMPARE(statusText(), kParsing);
    QVERIFY(MessageBox::shown().isEmpty());
  }

  // The reply is held until the status label has painted the waiting text. The exchange can only
  // finish if the window keeps painting while it waits.
  void windowPaintsDuringASlowReply() {
    PaintCounter paints(control<QLabel>("StatusPanel"), kParsing);
    // The service answers only once the window has painted the wait.
    m_server->setHoldReplyUntil([&paints] { return paints.count > 0; });
    m_server->setReply("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");

    recognize();

    QVERIFY(paints.count > 0);
    QVERIFY(MessageBox::shown().isEmpty());
  }

  void userInputDoesNotReachTheWindowMeanwhile() {
    QString edit1During;
    QString memoDuring;
    bool visibleDuring = false;
    // This runs while the server handles the request, that is, during the exchange. It tries to
    // choose another file, type into the memo and click Button1, and it records what the window
    // shows at that moment.
    m_server->setOnRequest([&] {
      PictureDialog::setNextFileName(QStringLiteral("/elsewhere/other.png"));
      QTest::mouseClick(control<QPushButton>("Button4"), Qt::LeftButton);
      QTest::keyClicks(control<QPlainTextEdit>("Memo1"), QStringLiteral("typed"));
      QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);  // exit
      edit1During = control<QLineEdit>("Edit1")->text();
      memoDuring = memo();
      visibleDuring = m_form->isVisible();
    });
    m_server->setReply("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");

    recognize();

    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(edit1During, m_picture);
    QCOMPARE(memoDuring, QString());
    QVERIFY(visibleDuring);
    QVERIFY(m_form->isVisible());

    // Afterwards the window takes input again; the prepared choice is still waiting.
    QTest::mouseClick(control<QPushButton>("Button4"), Qt::LeftButton);
    // The click made during the exchange never opened the dialog, so the file name queued then is
    // used by this later click.
    QCOMPARE(control<QLineEdit>("Edit1")->text(), QStringLiteral("/elsewhere/other.png"));
  }

  // The reply is never released and the form is closed from the request hook. Afterwards no box is
  // shown, nothing is stored and the timer is idle.
  void closingDuringTheExchangeAbandonsIt() {
    m_server->setOnRequest([this] { m_form->close(); });
    m_server->setHoldReplyUntil([] { return false; });  // never answers in time

    recognize();

    QVERIFY(!m_form->isVisible());
    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(JsonText, QString());
    QVERIFY(!timer()->isActive());
  }

  void eachRequestTakesOneOfTheThreeUserAgents() {
    m_server->setReply("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    QSet<QByteArray> seen;
    // Choosing before each click re-enables Button_up, so all 40 clicks send a request.
    for (int request = 0; request < 40; ++request) {
      choose(m_picture);
      recognize();
    }
    QCOMPARE(m_server->requests().size(), 40);
    for (const QByteArray& request : m_server->requests()) {
      // Takes only the header block before the blank line and splits it on '\n'. mid(12) skips
      // "User-Agent: ", and trimmed drops the trailing '\r'.
      for (const QByteArray& line : request.left(request.indexOf("\r\n\r\n")).split('\n')) {
        if (line.startsWith("User-Agent: ")) seen.insert(line.mid(12).trimmed());
      }
    }
    QSet<QByteArray> expected;
    // The expected set is built from the global UserAgents list and compared with the agents seen.
    for (const QString& agent : UserAgents) expected.insert(agent.toUtf8());
    // All three turn up: a miss in 40 fair draws has odds of about one in 300000.
    QCOMPARE(seen, expected);
    QVERIFY(MessageBox::shown().isEmpty());
  }
};

// Runs the tests with a full application, since they show windows and use the clipboard.
QTEST_MAIN(RecognitionRoadTest)
#include "RecognitionRoadTest.moc"
