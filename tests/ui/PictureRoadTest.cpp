/*
 * Runs the main form TForm1 end to end against a LoopbackServer, feeding it pictures by clipboard
 * paste, by drag and drop, by context menu and by screen capture. init builds a fresh server and
 * form for each test, clears the clipboard, the cache folder, JsonText and the recorded message
 * boxes, and cleanup destroys the form before the server. MessageBox test mode records boxes
 * instead of showing them. verifyRecognized and verifyRecognizedPicture check the state one
 * successful upload leaves, and verifyUntouched checks that nothing started. XDG_CACHE_HOME is
 * redirected into a temporary folder, so pictures made from image data land there.
 */
#include "LoopbackServer.h"
#include "MessageBox.h"
#include "PictureCache.h"
#include "RegionSelector.h"
#include "Unit1.h"

#include "FormControls.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using velmarin::MessageBox;

namespace {

const QString kParsing = QStringLiteral("正在解析...");
const QString kNothingToPaste = QStringLiteral("剪贴板中没有可识别的图片。");
// The server's reply body; verifyRecognized expects JsonText to hold exactly this text.
const QByteArray kReplyBody = R"({"status":200,"txt":"code","message":"ok"})";

QImage Screenshot() {
  QImage image(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    // Each pixel differs: x*4 runs up to 252 and y*5 up to 235, both within 0 to 255. A wrong crop
    // or offset in a region capture therefore changes the compared image.
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, 90));
  }
  return image;
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  // Empty on failure, which verifyRecognized rejects, so a missing file fails the test.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The clipboard's or a drag's content, by kind.
std::unique_ptr<QMimeData> Offer(const QString& kind, const QString& value) {
  // A kind matching none of the branches, such as "none", yields empty MIME data, which stands for
  // an empty clipboard.
  auto mime = std::make_unique<QMimeData>();
  if (kind == "image") mime->setImageData(Screenshot());
  if (kind == "urls") mime->setUrls({QUrl(value)});
  if (kind == "text") mime->setText(value);
  // Both a file URL and image data, so the tests can check which one the form prefers.
  if (kind == "file and image") {
    mime->setUrls({QUrl::fromLocalFile(value)});
    mime->setImageData(Screenshot());
  }
  return mime;
}

}  // namespace

// Paste, drop and screen region: each ends as a confirmed choice and a press of 识别 do.
class PictureRoadTest : public QObject {
  Q_OBJECT

 private:
  template <class T>
  T* control(const char* name) {
    return Control<T>(*m_form, name);
  }
  QString edit1() { return control<QLineEdit>("Edit1")->text(); }
  QString statusText() { return control<QLabel>("StatusPanel")->text(); }
  QWidget* page() { return control<QWidget>("TabSheet1"); }
  QStringList cached() {
    return QDir(velmarin::PictureCache::defaultFolder()).entryList(QDir::Files);
  }

  void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* focus = QApplication::focusWidget();
    // Keys go to the focused widget, as a real key press would, so shortcuts are tested from
    // wherever focus lies. The form is the fallback when nothing has focus.
    QTest::keyClick(focus ? focus : m_form.get(), key, modifiers);
  }
  void paste() { press(Qt::Key_V, Qt::ControlModifier); }
  void capture() { press(Qt::Key_A, Qt::ControlModifier | Qt::AltModifier); }

  // A drag that enters the page proposing a move, as a file manager may, and when taken
  // drops; true when the page took it, which it does only as a copy.
  bool drop(const QMimeData& mime, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
    const QPoint at = page()->rect().center();
    QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, {});
    // The enter event proposes a move. A page that accepts without switching to a copy aborts the
    // whole run through qFatal.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(page(), &enter);
    // A refused enter means no drop follows, as with a real drag.
    if (!enter.isAccepted()) return false;
    if (enter.dropAction() != Qt::CopyAction) qFatal("the page takes a drag other than as a copy");
    QDropEvent dropped(at, actions, &mime, Qt::LeftButton, {});
    dropped.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(page(), &dropped);
    if (dropped.isAccepted() && dropped.dropAction() != Qt::CopyAction) {
      qFatal("the page takes a drop other than as a copy");
    }
    return dropped.isAccepted();
  }

  // What choosing and pressing 识别 leave: the path in Edit1, its bytes sent, the reply stored.
  void verifyRecognized(const QString& path) {
    QCOMPARE(edit1(), path);
    QCOMPARE(m_server->requests().size(), 1);
    const QByteArray bytes = FileBytes(path);
    QVERIFY(!bytes.isEmpty());
    // The file's bytes must sit whole between the part's blank header line and the next multipart
    // boundary.
    QVERIFY(m_server->requests().first().contains("\r\n\r\n" + bytes + "\r\n--"));
    QCOMPARE(JsonText, QString::fromUtf8(kReplyBody));
    // Timer1 running, the parsing status text and a disabled Button_up are the state after an
    // upload; the checks expect all three together.
    QVERIFY(control<QTimer>("Timer1")->isActive());
    QCOMPARE(statusText(), kParsing);
    QVERIFY(!control<QPushButton>("Button_up")->isEnabled());
    // The first recorded box's text becomes the failure message, so an unexpected box names
    // itself.
    QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(MessageBox::shown().value(0).text));
  }

  // The picture the road took: image data written to the cache, or else the picture file.
  void verifyRecognizedPicture(bool fromCache, const QImage& image) {
    if (!fromCache) {
      QVERIFY(cached().isEmpty());
      verifyRecognized(m_picture);
      return;
    }
    QCOMPARE(cached().size(), 1);
    const QString stored = QDir(velmarin::PictureCache::defaultFolder()).filePath(cached()[0]);
    // The stored PNG may load in another format, so it is converted to RGB32 before the pixel
    // comparison.
    QCOMPARE(QImage(stored, "png").convertToFormat(QImage::Format_RGB32), image);
    verifyRecognized(stored);
  }

  void verifyUntouched() {
    QCOMPARE(edit1(), QString());
    QVERIFY(!control<QPushButton>("Button_up")->isEnabled());
    QVERIFY(m_server->requests().isEmpty());
    QCOMPARE(statusText(), QString());
    QCOMPARE(JsonText, QString());
  }

  QTemporaryDir m_home;
  QString m_picture;
  QString m_notAPicture;
  std::unique_ptr<LoopbackServer> m_server;
  // Declared after m_server, so if cleanup did not run, destruction would still remove the form
  // before the server.
  std::unique_ptr<TForm1> m_form;

 private slots:
  void initTestCase() {
    MessageBox::setTestMode(true);
    QVERIFY(m_home.isValid());
    // Never the real user's cache.
    qputenv("XDG_CACHE_HOME", m_home.filePath(QStringLiteral("cache")).toUtf8());
    // The name has a space, non-ASCII characters and an upper-case suffix, so path and URL
    // handling is exercised on every road.
    m_picture = m_home.filePath(QStringLiteral("二维码 1.PNG"));
    QVERIFY(Screenshot().save(m_picture, "png"));
    m_notAPicture = m_home.filePath(QStringLiteral("notes.txt"));
    QFile notes(m_notAPicture);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("text");
  }

  void init() {
    MessageBox::clearShown();
    JsonText.clear();
    // Each test starts with no cache folder, so cached() counts only that test's pictures.
    QDir(velmarin::PictureCache::defaultFolder()).removeRecursively();
    QGuiApplication::clipboard()->clear();
    m_server = std::make_unique<LoopbackServer>();
    // Content-Length is computed from the body, and the connection closes after one reply.
    m_server->setReply(
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kReplyBody.size()) +
        "\r\nConnection: close\r\n\r\n" + kReplyBody);
    m_form = std::make_unique<TForm1>();
    m_form->setServiceHost(m_server->host());
    m_form->show();
    m_form->activateWindow();
    // Shortcuts such as Ctrl+V only reach an active window, so the test waits for activation
    // before continuing.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
  }

  void cleanup() {
    m_form.reset();
    m_server.reset();
  }

  void pasteRecognizes_data() {
    QTest::addColumn<QString>("kind");
    // "%1" stands for the picture file's path, "file:%1" for its URL.
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("fromCache");
    QTest::newRow("image data (a screenshot)") << "image" << QString() << true;
    QTest::newRow("file copied in a file manager") << "urls"
                                                   << "file:%1" << false;
    QTest::newRow("the file beats image data beside it") << "file and image"
                                                         << "%1" << false;
    QTest::newRow("path as text") << "text"
                                  << "%1" << false;
    QTest::newRow("path as text with a line break") << "text"
                                                    << "  %1\n"
                                                    << false;
    QTest::newRow("file URL as text") << "text"
                                      << "file:%1" << false;
  }
  void pasteRecognizes() {
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(bool, fromCache);
    // The URL form is replaced first; otherwise the inner "%1" would take the raw path and leave
    // "file:" glued to it instead of a proper file URL.
    value.replace(QStringLiteral("file:%1"), QUrl::fromLocalFile(m_picture).toString())
        .replace(QStringLiteral("%1"), m_picture);
    QGuiApplication::clipboard()->setMimeData(Offer(kind, value).release());

    paste();

    verifyRecognizedPicture(fromCache, Screenshot());
  }

  void pasteOfNothingUsableSaysSo_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::newRow("empty clipboard") << "none" << QString();
    QTest::newRow("ordinary text") << "text"
                                   << "hello";
    // These rows run after initTestCase, so m_notAPicture and m_home are already set here.
    QTest::newRow("path of a file that is no picture") << "text" << m_notAPicture;
    QTest::newRow("path of a picture that does not exist")
        << "text" << m_home.filePath(QStringLiteral("gone.png"));
    QTest::newRow("relative path") << "text" << QStringLiteral("二维码 1.PNG");
    QTest::newRow("folder") << "urls" << QUrl::fromLocalFile(m_home.path()).toString();
    // A URL that is not local is expected to get the same message, with nothing uploaded.
    QTest::newRow("remote address is never fetched") << "urls"
                                                     << "http://127.0.0.1:9/a.png";
  }
  void pasteOfNothingUsableSaysSo() {
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QGuiApplication::clipboard()->setMimeData(Offer(kind, value).release());

    paste();

    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Shown box = MessageBox::shown().first();
    QCOMPARE(box.text, kNothingToPaste);
    QCOMPARE(box.title, QStringLiteral("Drevaline"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // verifyUntouched also checks that the loopback server saw no request.
    verifyUntouched();
    QVERIFY(cached().isEmpty());
  }

  void memo1KeepsTextPastes() {
    auto* memo = control<QPlainTextEdit>("Memo1");
    memo->setFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
    paste();
    // With the memo focused, plain text goes into the memo and starts no recognition.
    QCOMPARE(memo->toPlainText(), QStringLiteral("hello"));
    QVERIFY(MessageBox::shown().isEmpty());
    verifyUntouched();

    // A picture goes the picture's way, focus or not: its recognition starts on an empty area.
    QGuiApplication::clipboard()->setImage(Screenshot());
    paste();
    // The image paste is expected to empty the memo and upload the cached picture.
    QCOMPARE(memo->toPlainText(), QString());
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(edit1().startsWith(velmarin::PictureCache::defaultFolder()));
  }

  void onlyTheFirstPageTakesIt() {
    QGuiApplication::clipboard()->setImage(Screenshot());
    control<QTabWidget>("PageControl1")->setCurrentIndex(1);
    paste();
    // On the second page neither paste nor capture does anything; the form stays visible, which a
    // capture would change by hiding it.
    capture();
    QVERIFY(m_form->isVisible());
    verifyUntouched();
    QVERIFY(MessageBox::shown().isEmpty());
  }

  void dropRecognizes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("fromCache");
    QTest::newRow("picture file") << "urls" << false;
    QTest::newRow("image data") << "image" << true;
  }
  void dropRecognizes() {
    QFETCH(QString, kind);
    QFETCH(bool, fromCache);
    // For the "image" kind the URL is ignored, and Offer fills in Screenshot() instead.
    const auto mime = Offer(kind, QUrl::fromLocalFile(m_picture).toString());

    QVERIFY(drop(*mime));

    // The upload after a drop may start later, so the test waits for it.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 10000);
    verifyRecognizedPicture(fromCache, Screenshot());
  }

  // Drop and paste take every type the service reads, not only the dialog's ten; the upload
  // names the file's own type, and the dialog's types go out as image/png as they always did.
  void everyServiceTypeRecognizes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("dropped PDF invoice") << "urls"
                                         << "发票.pdf"
                                         << "application/pdf"_qba;
    QTest::newRow("dropped OFD e-invoice") << "urls"
                                           << "电子发票.ofd"
                                           << "application/ofd"_qba;
    QTest::newRow("dropped HEIC photo, suffix in capitals") << "urls"
                                                            << "IMG_0001.HEIC"
                                                            << "image/heic"_qba;
    QTest::newRow("pasted AVIF photo path") << "text"
                                            << "photo.avif"
                                            << "image/avif"_qba;
    QTest::newRow("dropped TIFF scan") << "urls"
                                       << "scan.tif"
                                       << "image/tiff"_qba;
    QTest::newRow("dropped WebP") << "urls"
                                  << "shot.webp"
                                  << "image/webp"_qba;
    QTest::newRow("dropped JPEG, one of the dialog's types") << "urls"
                                                             << "照片.jpg"
                                                             << "image/png"_qba;
  }
  void everyServiceTypeRecognizes() {
    QFETCH(QString, kind);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contentType);
    const QString path = m_home.filePath(fileName);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The bytes are not a real picture of any of these types, so the check depends on the suffix
    // and not on the content.
    file.write("%PDF-1.7 or any picture's bytes");
    file.close();
    auto mime =
        Offer(kind, kind == QLatin1String("urls") ? QUrl::fromLocalFile(path).toString() : path);
    if (kind == QLatin1String("urls")) {
      QVERIFY(drop(*mime));
    } else {
      QGuiApplication::clipboard()->setMimeData(mime.release());
      paste();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 10000);
    verifyRecognized(path);
    // Case shows in the HEIC row, and the JPEG row expects image/png as its content type.
    QVERIFY(m_server->requests().first().contains("\r\nContent-Type: " + contentType + "\r\n"));
  }

  void dropOfNoPictureIsRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Qt::DropActions>("actions");
    const Qt::DropActions either = Qt::CopyAction | Qt::MoveAction;
    QTest::newRow("file that is no picture")
        << "urls" << QUrl::fromLocalFile(m_notAPicture).toString() << either;
    QTest::newRow("ordinary text") << "text" << QStringLiteral("hello") << either;
    QTest::newRow("picture that may only be moved")
        << "urls" << QUrl::fromLocalFile(m_picture).toString() << Qt::DropActions(Qt::MoveAction);
  }
  void dropOfNoPictureIsRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(Qt::DropActions, actions);
    QVERIFY(!drop(*Offer(kind, value), actions));
    // Lets queued work run, so a refusal that still uploads later would be caught.
    QTest::qWait(50);  // anything left for later has run
    verifyUntouched();
    QVERIFY(MessageBox::shown().isEmpty());
  }

  void rightClickOffersBoth_data() {
    QTest::addColumn<QString>("over");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("ownEntries");  // an edit's own menu above the two
    // The point lies inside the group box's title strip, near its top edge.
    QTest::newRow("group box title") << "GroupBox1" << QPoint(100, 8) << false;
    QTest::newRow("button") << "Button4" << QPoint(5, 5) << false;
    QTest::newRow("Edit1") << "Edit1" << QPoint(5, 5) << true;
    QTest::newRow("Memo1") << "Memo1" << QPoint(20, 20) << true;
  }
  void rightClickOffersBoth() {
    QFETCH(QString, over);
    QFETCH(QPoint, at);
    QFETCH(bool, ownEntries);
    QWidget* widget = control<QWidget>(over.toLatin1().constData());
    // A plain-text edit receives mouse events on its viewport, so the click is sent there.
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) widget = memo->viewport();
    // As a right click delivers it: to the widget under the mouse, on to its parents from there.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &click);
    QMenu* menu = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((menu = QApplication::activePopupWidget()
                                         ? qobject_cast<QMenu*>(QApplication::activePopupWidget())
                                         : nullptr),
                             10000);
    QStringList entries;
    for (const QAction* action : menu->actions()) {
      entries << action->text() + u' ' + action->shortcut().toString();
    }
    const QStringList ours = {"粘贴图片 Ctrl+V", "截图识别 Ctrl+Alt+A"};
    // The two entries come last, and for the edits their own menu comes above them.
    QCOMPARE(entries.mid(entries.size() - 2), ours);
    QCOMPARE(entries.size() > 2, ownEntries);

    QGuiApplication::clipboard()->setImage(Screenshot());
    // The second-to-last entry is the paste entry; with an image on the clipboard it should upload
    // once.
    menu->actions().at(menu->actions().size() - 2)->trigger();
    menu->close();
    QCOMPARE(m_server->requests().size(), 1);
  }

  void inputIsIgnoredDuringAnExchange() {
    QGuiApplication::clipboard()->setImage(Screenshot());
    bool droppedDuring = true;
    bool visibleDuring = false;
    QString edit1During;
    // Runs while the server is handling the first upload, so every input tried here arrives in the
    // middle of the exchange.
    m_server->setOnRequest([&] {
      QGuiApplication::clipboard()->setMimeData(
          Offer("urls", QUrl::fromLocalFile(m_picture).toString()).release());
      paste();
      capture();
      droppedDuring = drop(*Offer("urls", QUrl::fromLocalFile(m_picture).toString()));
      visibleDuring = m_form->isVisible();
      edit1During = edit1();
    });

    paste();

    QTest::qWait(50);  // anything left for later has run
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(!droppedDuring);
    QVERIFY(visibleDuring);
    QVERIFY(m_form->isVisible());
    // Edit1 still holds the cached path from the first paste and not the file URL offered during
    // the exchange.
    QCOMPARE(edit1(), edit1During);
    QVERIFY(edit1().startsWith(velmarin::PictureCache::defaultFolder()));
    QVERIFY(MessageBox::shown().isEmpty());
  }

  void captureRecognizesTheMarkedRegion() {
    QImage screen(300, 200, QImage::Format_RGB32);
    screen.fill(Qt::white);
    screen.setPixel(40, 30, qRgb(255, 0, 0));
    // A ratio of 1 makes selector points and image pixels the same, so the drag from (40,30) to
    // (100,60) marks the 60×30 region that starts on the red pixel.
    screen.setDevicePixelRatio(1);
    velmarin::SetNextScreenStill({{{QRect(0, 0, 300, 200), screen}}});

    capture();

    // The form is hidden during capture so it does not cover the screen being marked.
    QVERIFY(!m_form->isVisible());
    velmarin::RegionSelector* selector = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (selector = m_form->findChild<velmarin::RegionSelector*>()) && selector->isVisible(),
        10000);
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(40, 30));
    QTest::mouseMove(selector, QPoint(100, 60));
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(100, 60));

    QTRY_VERIFY_WITH_TIMEOUT(m_form->isVisible(), 10000);
    verifyRecognizedPicture(true, screen.copy(40, 30, 60, 30));
  }

  void cancelledCaptureChangesNothing() {
    QImage screen(300, 200, QImage::Format_RGB32);
    screen.fill(Qt::white);
    velmarin::SetNextScreenStill({{{QRect(0, 0, 300, 200), screen}}});

    capture();
    velmarin::RegionSelector* selector = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (selector = m_form->findChild<velmarin::RegionSelector*>()) && selector->isVisible(),
        10000);
    // Escape cancels the selection; the form returns with nothing uploaded or cached.
    QTest::keyClick(selector, Qt::Key_Escape);

    QTRY_VERIFY_WITH_TIMEOUT(m_form->isVisible(), 10000);
    verifyUntouched();
    QVERIFY(cached().isEmpty());
    QVERIFY(MessageBox::shown().isEmpty());
  }

  void captureWithoutPixelsSaysSo() {
    // An empty still stands for a platform that gave no pixels, so no selector may open.
    velmarin::SetNextScreenStill({});  // the platform gave no pixels

    capture();

    QVERIFY(!m_form->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(m_form->isVisible(), 10000);
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("当前桌面不提供屏幕截图。"));
    QCOMPARE(MessageBox::shown().first().icon, QMessageBox::NoIcon);
    QVERIFY(!m_form->findChild<velmarin::RegionSelector*>());
    verifyUntouched();
  }

  void unwritableCacheShowsTheErrorBox() {
    // A file where the cache folder should be.
    QDir().mkpath(m_home.filePath(QStringLiteral("cache")));
    // A plain file takes the cache folder's path, so storing the pasted image fails.
    QFile(velmarin::PictureCache::defaultFolder()).open(QIODevice::WriteOnly);
    QGuiApplication::clipboard()->setImage(Screenshot());

    paste();

    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Shown box = MessageBox::shown().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    // The box text keeps the cache's prefix and ends with a full stop.
    QVERIFY2(box.text.startsWith(QStringLiteral("无法保存图片文件 ")) && box.text.endsWith(u'.'),
             qPrintable(box.text));
    verifyUntouched();
    // Removed here so the next test can create the cache folder again.
    QFile::remove(velmarin::PictureCache::defaultFolder());
  }
};

QTEST_MAIN(PictureRoadTest)
#include "PictureRoadTest.moc"
