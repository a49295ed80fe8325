/*
 * Drives the main window TForm1 end to end. init builds and shows a fresh form for each test after
 * clearing recorded boxes, caught URLs and JsonText, and cleanup destroys it, so no test sees
 * another's state. Boxes go to the MessageBox test seam and http URLs opened through
 * QDesktopServices go to UrlCatcher, so nothing leaves the process. choose and cancelChoice preset
 * PictureDialog's next answer before clicking Button4, so no file dialog opens, and roadState
 * snapshots the recognition controls so a test can prove an action left them as they were.
 */
#include "BuildSettings.h"
#include "MessageBox.h"
#include "PictureDialog.h"
#include "StartUp.h"
#include "Unit1.h"

#include "FormControls.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using velmarin::MessageBox;
using velmarin::PictureDialog;

namespace {

// Stands in for the desktop's URL opener.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Every URL received, in order; init empties it before each test.
  QList<QUrl> opened;

 public slots:
  // Called by name through setUrlHandler, so it must stay a slot taking a QUrl.
  void open(const QUrl& url) { opened.append(url); }
};

// What the recognition road shows, to see that something left it alone.
struct RoadState {
  QString edit1;
  bool buttonUpEnabled;
  QString memo1;
  QString status;
  bool timerActive;
  QString jsonText;
  // Compares every field, so one changed control makes two snapshots differ.
  bool operator==(const RoadState&) const = default;
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Looks up a child of the current form; only valid between init and cleanup, while m_form holds
  // one.
  template <class T>
  T* control(const char* name) {
    return Control<T>(*m_form, name);
  }

  QString statusText() { return control<QLabel>("StatusPanel")->text(); }

  RoadState roadState() {
    // The values follow RoadState's field order; JsonText is read from the program's global, not
    // from a control.
    return {control<QLineEdit>("Edit1")->text(),
            control<QPushButton>("Button_up")->isEnabled(),
            control<QPlainTextEdit>("Memo1")->toPlainText(),
            statusText(),
            control<QTimer>("Timer1")->isActive(),
            JsonText};
  }

  void choose(const QString& path) {
    // The preset answer is taken by the next PictureDialog::execute and then cleared, so the click
    // below returns this path without opening a dialog.
    PictureDialog::setNextFileName(path);
    QTest::mouseClick(control<QPushButton>("Button4"), Qt::LeftButton);
  }

  void cancelChoice() {
    // Same, but the next execute returns no path, as if the user cancelled.
    PictureDialog::setNextCancel();
    QTest::mouseClick(control<QPushButton>("Button4"), Qt::LeftButton);
  }

  std::unique_ptr<TForm1> m_form;
  UrlCatcher m_urls;

 private slots:
  void initTestCase() {
    MessageBox::setTestMode(true);
    // Replaces the desktop's opener for http with m_urls.open; cleanupTestCase unsets it again
    // because m_urls dies with the test object.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");
  }

  void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

  void init() {
    MessageBox::clearShown();
    m_urls.opened.clear();
    JsonText.clear();
    m_form = std::make_unique<TForm1>();
    m_form->show();
    // Waits until the window is really on screen, so the visibility, size and geometry checks see
    // the shown window.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
  }

  void cleanup() { m_form.reset(); }

  void firstShow() {
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Velmarin1.0.20180105"));
    QCOMPARE(SoftId, QStringLiteral("Tarvenix"));
    QCOMPARE(SoftTitle, QStringLiteral("Velmarin"));

    auto* pages = control<QTabWidget>("PageControl1");
    QCOMPARE(pages->count(), 2);
    QCOMPARE(pages->currentWidget(), control<QWidget>("TabSheet1"));
    QCOMPARE(pages->tabText(0), QStringLiteral("Velmarin"));
    QCOMPARE(pages->tabText(1), QStringLiteral("关于"));

    const std::pair<const char*, const char*> captions[] = {
        {"Button1", "退出"}, {"Button2", "软件更新"}, {"Button4", "选图"}, {"Button_up", "识别"}};
    for (const auto& [name, caption] : captions) {
      QCOMPARE(control<QPushButton>(name)->text(), QString::fromUtf8(caption));
    }
    QCOMPARE(control<QGroupBox>("GroupBox2")->title(), QStringLiteral("上传二维码或条形码"));
    QCOMPARE(control<QGroupBox>("GroupBox1")->title(), QStringLiteral("识别结果"));

    // At start nothing is chosen: empty path, result, status and JSON, a disabled Button_up and a
    // stopped timer.
    QCOMPARE(roadState(), (RoadState{QString(), false, QString(), QString(), false, QString()}));
    QVERIFY(control<QLineEdit>("Edit1")->isReadOnly());
    QCOMPARE(control<QTimer>("Timer1")->interval(), 1000);
    QVERIFY(control<QPushButton>("Button4")->isEnabled());

    QVERIFY(!control<QPushButton>("Button3")->isVisible());
    QVERIFY(!control<QLineEdit>("Edit_SoftVer")->isVisible());
    QCOMPARE(control<QLineEdit>("Edit_SoftVer")->text(), QStringLiteral("1.0.20180105"));
    QVERIFY(MessageBox::shown().isEmpty());
  }

  void hiddenControlsStayHiddenOnEveryPage() {
    auto* pages = control<QTabWidget>("PageControl1");
    // Page 1 first, then back to 0, so the hidden controls are also checked after their page
    // becomes current again.
    for (int page : {1, 0}) {
      pages->setCurrentIndex(page);
      QVERIFY(!control<QPushButton>("Button3")->isVisible());
      QVERIFY(!control<QLineEdit>("Edit_SoftVer")->isVisible());
    }
  }

  void frame() {
    const Qt::WindowFlags flags = m_form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(m_form->size(), QSize(402, 307));
    QCOMPARE(m_form->minimumSize(), QSize(402, 307));
    // Size, minimum and maximum are all equal, so the window cannot be resized, and with no
    // maximize hint it cannot grow either.
    QCOMPARE(m_form->maximumSize(), QSize(402, 307));

    // Distance of the window's centre from the centre of the screen's available area; a Manhattan
    // length of 2 allows for rounding, so an offset of 1,1 passes while 2,1 fails.
    const QPoint offCentre =
        m_form->geometry().center() - m_form->screen()->availableGeometry().center();
    QVERIFY2(
        offCentre.manhattanLength() <= 2,
        qPrintable(QStringLiteral("off centre by %1,%2").arg(offCentre.x()).arg(offCentre.y())));

    auto* memo = control<QPlainTextEdit>("Memo1");
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    auto* bar = control<QStatusBar>("StatusBar1");
    // The bar sits at the bottom of the window: 288 plus 19 is 307, the window's height, and it
    // spans the full 402 width.
    QCOMPARE(bar->geometry(), QRect(0, 288, 402, 19));
    QVERIFY2(control<QLabel>("StatusPanel")->width() >= bar->width() - 12,
             "the one panel spans the bar");

    // The font the layout was made for is missing here; a packaged one stands in.
    QVERIFY(QFont::substitutes(QStringLiteral("微软雅黑"))
                .contains(QStringLiteral("WenQuanYi Micro Hei"), Qt::CaseInsensitive));
    QCOMPARE(control<QLineEdit>("Edit1")->font().pixelSize(), 13);
    // The font keeps the family it asked for; the substitute is used only when drawing.
    QCOMPARE(control<QLabel>("Label2")->font().family(), QStringLiteral("微软雅黑"));

    QVERIFY(!m_form->windowIcon().pixmap(32).isNull());
  }

  void choosing_data() {
    QTest::addColumn<bool>("earlierChoice");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("edit1");
    QTest::addColumn<bool>("buttonUpEnabled");
    // A space and non-ASCII letters must reach Edit1 unchanged.
    const QString path = QStringLiteral("/pictures/二维码 1.png");
    QTest::newRow("confirmed") << false << true << path << true;
    QTest::newRow("confirmed again after a choice") << true << true << path << true;
    QTest::newRow("cancelled at start") << false << false << QString() << false;
    // Cancelling after a choice clears Edit1 yet leaves Button_up enabled, while cancelling at
    // start leaves both as they began.
    QTest::newRow("cancelled after a choice") << true << false << QString() << true;
  }
  void choosing() {
    QFETCH(bool, earlierChoice);
    QFETCH(bool, confirm);
    QFETCH(QString, edit1);
    QFETCH(bool, buttonUpEnabled);
    if (earlierChoice) choose(QStringLiteral("/pictures/earlier.gif"));
    if (confirm) {
      choose(QStringLiteral("/pictures/二维码 1.png"));
    } else {
      cancelChoice();
    }
    QCOMPARE(control<QLineEdit>("Edit1")->text(), edit1);
    QCOMPARE(control<QPushButton>("Button_up")->isEnabled(), buttonUpEnabled);
    QVERIFY(MessageBox::shown().isEmpty());
  }

  void recognizeWithoutPathAsksForOne() {
    // Choosing and then cancelling leaves Button_up enabled with an empty path, so the click
    // reaches its handler with no file.
    choose(QStringLiteral("/pictures/earlier.gif"));
    cancelChoice();
    const RoadState before = roadState();

    QTest::mouseClick(control<QPushButton>("Button_up"), Qt::LeftButton);

    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Shown box = MessageBox::shown().first();
    QCOMPARE(box.text, QStringLiteral("请先选择二维码条形码图像文件."));
    // The title is the application title that MessageBox::show puts on every box.
    QCOMPARE(box.title, QStringLiteral("Drevaline"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(roadState(), before);
  }

  void errorBoxShowsTheMessageAsItStands() {
    // A file name that reads like markup, in the real box rather than the test seam.
    const QString path = QStringLiteral("/no/such/<b>bold</b> &amp; <i>x</i>.png");
    choose(path);
    // With test mode off, the click below opens a real modal box and blocks in its loop until the
    // timer accepts it; test mode goes back on right after, for the later tests.
    MessageBox::setTestMode(false);
    QString label;
    Qt::TextFormat format = Qt::AutoText;
    QTimer poll;
    // Every 20 ms this does nothing until a modal message box is up, then reads its text label,
    // found by Qt's internal object name, and accepts the box, which lets the click return.
    connect(&poll, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label = text->text();
        format = text->textFormat();
      }
      box->accept();
    });
    poll.start(20);

    QTest::mouseClick(control<QPushButton>("Button_up"), Qt::LeftButton);
    MessageBox::setTestMode(true);

    // startsWith, since the box may add a reason after the quoted name; the markup must show
    // literally because MessageBox::show sets plain text.
    QVERIFY2(label.startsWith(QStringLiteral("无法读取图片文件“%1”").arg(path)), qPrintable(label));
    QCOMPARE(format, Qt::PlainText);
  }

  void closing_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("exit button") << true;
    QTest::newRow("title-bar close box") << false;
  }
  void closing() {
    QFETCH(bool, byButton);
    if (byButton) {
      QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    } else {
      QVERIFY(m_form->close());
    }
    QVERIFY(!m_form->isVisible());
    QVERIFY(MessageBox::shown().isEmpty());
  }

  void aboutPage() {
    auto* label1 = control<QLabel>("Label1");
    // The maker's host is shown as plain text with an arrow cursor: unlike Label2 it is no link,
    // as the links rows check.
    QCOMPARE(label1->text(), QString::fromUtf8(velmarin::build::kMakerHost));
    QCOMPARE(label1->textFormat(), Qt::PlainText);
    QVERIFY(label1->wordWrap());
    QCOMPARE(label1->cursor().shape(), Qt::ArrowCursor);

    auto* label2 = control<QLabel>("Label2");
    QCOMPARE(label2->text(), QStringLiteral("更多精彩欢迎加入本站QQ群") +
                                 QString::fromUtf8(velmarin::build::kChatGroupNumber));
    QCOMPARE(label2->cursor().shape(), Qt::PointingHandCursor);

    // The captions show whole, whatever font stood in.
    for (QLabel* label : {label1, label2}) {
      // Passes when the label is as wide as its text on one line, or reaches its parent's right
      // edge, where wrapping takes over.
      QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()) ||
                   label->width() >= label->parentWidget()->width() - label->x(),
               qPrintable(label->objectName()));
    }
  }

  void links_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("opened");
    // The update URL ends with SoftId and the version shown in Edit_SoftVer, both checked in
    // firstShow.
    const QString update = QStringLiteral("http://") +
                           QString::fromUtf8(velmarin::build::kMakerHost) +
                           QStringLiteral("/?v=Tarvenix1.0.20180105");
    const QString group = QString::fromUtf8(velmarin::build::kChatGroupUrl);
    QTest::newRow("update button on the first page") << "Button2" << 0 << update;
    QTest::newRow("update button on the about page") << "Button2" << 1 << update;
    QTest::newRow("invitation label") << "Label2" << 1 << group;
    QTest::newRow("maker's label opens nothing") << "Label1" << 1 << QString();
  }
  void links() {
    QFETCH(QString, control);
    QFETCH(int, page);
    QFETCH(QString, opened);
    // Checks the row data itself, so a change in the build settings fails here with the row named.
    QVERIFY(opened.isEmpty() || opened.endsWith(QStringLiteral("/?v=Tarvenix1.0.20180105")) ||
            opened.contains(QStringLiteral("/cgi-bin/qm/qr?k=")));

    // Some recognition state that the links must leave alone.
    choose(QStringLiteral("/pictures/a.png"));
    // this-> is needed because the fetched QString named control hides the member template.
    this->control<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("earlier result"));
    JsonText = QStringLiteral(R"({"status":500})");
    this->control<QTabWidget>("PageControl1")->setCurrentIndex(page);
    const RoadState before = roadState();

    // The same shadowing applies here, so the widget is found by object name on the form directly.
    QTest::mouseClick(m_form->findChild<QWidget*>(control), Qt::LeftButton);

    if (opened.isEmpty()) {
      QVERIFY(m_urls.opened.isEmpty());
    } else {
      QCOMPARE(m_urls.opened.size(), 1);
      QCOMPARE(m_urls.opened.first().toString(), opened);
      // The encoded form must equal the expected text too, so the URL held nothing that needed
      // escaping.
      QCOMPARE(QString::fromLatin1(m_urls.opened.first().toEncoded()), opened);
    }
    QCOMPARE(roadState(), before);
    QVERIFY(MessageBox::shown().isEmpty());
  }

  void startUpOverridesADarkDesktop() {
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    // A dark desktop palette is set before start-up, and start-up must replace it with the light
    // one.
    QApplication::setPalette(dark);

    velmarin::PrepareApplication();

    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Drevaline"));
    // Lightness above 200 for the window and below 60 for its text means a light face with dark
    // text.
    QVERIFY(QApplication::palette().color(QPalette::Window).lightness() > 200);
    QVERIFY(QApplication::palette().color(QPalette::WindowText).lightness() < 60);
    QVERIFY(!qApp->styleSheet().isEmpty());
  }

  void startUpGoesOnWhenTheStyleCannotBeApplied() {
    QCoreApplication::setApplicationName(QStringLiteral("before"));

    velmarin::PrepareApplication(QStringLiteral(":/styles/MISSING.qss"));

    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Shown box = MessageBox::shown().first();
    QCOMPARE(box.title, QStringLiteral("Drevaline"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    // The reason names the LIGHT style and ends with a full stop.
    QVERIFY2(box.text.contains(QStringLiteral("LIGHT")) && box.text.endsWith(u'.'),
             qPrintable(box.text));
    // Start-up carried on past the failure, since the name set above was replaced.
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Drevaline"));
  }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
