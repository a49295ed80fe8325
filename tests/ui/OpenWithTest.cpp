// "Open with": the program started with a file, and a file a second start hands to the window
// that is open.

#include "LoopbackServer.h"
#include "MessageBox.h"
#include "StartUp.h"
#include "Unit1.h"
#include "WindowHandover.h"

#include "FormControls.h"
#include "LateWriter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

namespace {

const QByteArray kReplyBody = R"({"status":200,"txt":"code","message":"ok"})";

// The second start's side, on a thread of its own: the window answers on the event loop.
std::future<bool> HandOver(const QString& socketPath, const QString& file) {
  return std::async(std::launch::async,
                    [socketPath, file] { return velmarin::HandToRunningWindow(socketPath, file); });
}

// Whether the window took it; false too when the second start did not end in time.
bool Wait(std::future<bool>& handed) {
  return QTest::qWaitFor(
             [&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
             10000) &&
         handed.get();
}

}  // namespace

class OpenWithTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_runtime;  // made 0700, as systemd makes the user's runtime folder
  QString m_picture;
  QString m_socket;
  std::unique_ptr<LoopbackServer> m_server;
  std::unique_ptr<TForm1> m_form;

  bool uploaded(const QString& path) {
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return m_server->requests().size() == 1 && !bytes.isEmpty() &&
           m_server->requests().first().contains("\r\n\r\n" + bytes + "\r\n--");
  }

 private slots:
  void initTestCase() {
    velmarin::MessageBox::setTestMode(true);
    QVERIFY(m_runtime.isValid());
    m_picture = m_runtime.filePath(QStringLiteral("发票 1.png"));
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(m_picture, "png"));
    m_socket = velmarin::HandoverSocketPath(m_runtime.path());
    QVERIFY(!m_socket.isEmpty());
    // What the window must not take: a FIFO nothing writes to, a device under a picture's
    // name, a file of another type, a picture (sparse) past the upload limit.
    QCOMPARE(::mkfifo(QFile::encodeName(m_runtime.filePath("pipe.png")).constData(), 0600), 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_runtime.filePath("zero.png")));
    QFile notes(m_runtime.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not a picture\n") > 0);
    QFile huge(m_runtime.filePath("huge.png"));
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(21) << 20));
  }

  void init() {
    velmarin::MessageBox::clearShown();
    JsonText.clear();
    m_server = std::make_unique<LoopbackServer>();
    m_server->setReply(
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kReplyBody.size()) +
        "\r\nConnection: close\r\n\r\n" + kReplyBody);
    m_form = std::make_unique<TForm1>();
    m_form->setServiceHost(m_server->host());
  }

  void cleanup() {
    m_form.reset();
    m_server.reset();
  }

  // velmarin FILE: the window opens with the picture and recognizes it.
  void startedWithFile() {
    m_form->show();
    m_form->openPicture(velmarin::PictureArgument(
        {QStringLiteral("velmarin"), QUrl::fromLocalFile(m_picture).toString()}));
    QTRY_VERIFY(uploaded(m_picture));
    QCOMPARE(Control<QLineEdit>(*m_form, "Edit1")->text(), m_picture);
    QTRY_COMPARE(JsonText, QString::fromUtf8(kReplyBody));
  }

  // A second start hands its file to the open window, which comes to the front on its first
  // page and recognizes it; the second start learns that it was taken.
  void handedToRunningWindow() {
    QVERIFY(m_form->listenForPictures(m_socket));
    m_form->show();
    auto* pages = Control<QTabWidget>(*m_form, "PageControl1");
    pages->setCurrentIndex(pages->count() - 1);
    m_form->showMinimized();
    QCOMPARE_NE(pages->currentWidget()->objectName(), QStringLiteral("TabSheet1"));

    auto handed = HandOver(m_socket, m_picture);
    QVERIFY(Wait(handed));
    QTRY_VERIFY(uploaded(m_picture));
    QCOMPARE(Control<QLineEdit>(*m_form, "Edit1")->text(), m_picture);
    QVERIFY(!m_form->isMinimized());
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
    QVERIFY2(velmarin::MessageBox::shown().isEmpty(),
             qPrintable(velmarin::MessageBox::shown().value(0).text));
  }

  void refusedWhenHanded_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");
    QTest::newRow("a FIFO") << "pipe.png"
                            << "不是普通文件，而是管道、设备或套接字";
    QTest::newRow("a device under a picture's name") << "zero.png"
                                                     << "不是普通文件，而是管道、设备或套接字";
    QTest::newRow("a file of another type")
        << "notes.txt"
        << "不是能识别的图片类型（可识别 GIF、PNG、JPEG、BMP、WebP、TIFF、HEIC、AVIF、PDF 和 OFD）";
    QTest::newRow("a picture past the upload limit")
        << "huge.png"
        << "有 21.0 MiB，超过识别服务 20 MiB 的上传上限";
    QTest::newRow("a missing file") << "gone.png"
                                    << "文件不存在";
  }

  // A file the window does not take is named in a box with why; nothing is read or sent of
  // it, and the window goes on taking the next.
  void refusedWhenHanded() {
    QFETCH(QString, name);
    QFETCH(QString, why);
    QVERIFY(m_form->listenForPictures(m_socket));
    m_form->show();
    const QString path = m_runtime.filePath(name);
    // A window that waits in open() for a writer gets one, and the test fails rather than hangs.
    const std::jthread writer = LateWriter(m_runtime.filePath("pipe.png"));
    auto handed = HandOver(m_socket, path);
    QVERIFY(Wait(handed));
    QTRY_COMPARE(velmarin::MessageBox::shown().size(), 1);
    QCOMPARE(velmarin::MessageBox::shown().first().text,
             QStringLiteral("以下 1 个文件没有打开：\n“%1”：%2").arg(name, why));
    QVERIFY(m_server->requests().isEmpty());

    handed = HandOver(m_socket, m_picture);
    QVERIFY(Wait(handed));
    QTRY_VERIFY(uploaded(m_picture));
    QCOMPARE(velmarin::MessageBox::shown().size(), 1);
  }

  // Files refused in a row share one box, and so do pictures past those that may wait.
  void refusalsShareOneBox() {
    const std::jthread writer = LateWriter(m_runtime.filePath("pipe.png"));
    m_form->show();
    m_form->openPicture(m_runtime.filePath("notes.txt"));
    m_form->openPicture(m_runtime.filePath("pipe.png"));
    constexpr int kWaiting = 16;
    for (int i = 0; i < kWaiting + 2; ++i) m_form->openPicture(m_picture);
    QTRY_COMPARE_WITH_TIMEOUT(velmarin::MessageBox::shown().size(), 1, 30000);
    const QString busy = QStringLiteral("\n“发票 1.png”：已有 16 张图片在等待识别，请稍后再打开");
    QCOMPARE(
        velmarin::MessageBox::shown().first().text,
        QStringLiteral("以下 4 个文件没有打开：\n“notes.txt”：不是能识别的图片类型（可识别 GIF、"
                       "PNG、JPEG、BMP、WebP、TIFF、HEIC、AVIF、PDF 和 OFD）\n“pipe.png”：不是普通"
                       "文件，而是管道、设备或套接字") +
            busy + busy);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), kWaiting, 60000);
  }

  // One window takes the files: a second cannot take its socket, but one left behind by a
  // window that ended is taken over. With no window, the second start opens its own.
  void oneWindowTakesTheFiles() {
    auto handed = HandOver(m_socket, m_picture);
    QVERIFY(!Wait(handed));

    // What a window that crashed leaves: a socket file nobody listens on.
    const int left = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(left >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_socket);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(left);
    QVERIFY(QFile::exists(m_socket));

    QVERIFY(m_form->listenForPictures(m_socket));
    TForm1 second;
    QVERIFY(!second.listenForPictures(m_socket));
    m_form->show();
    handed = HandOver(m_socket, m_picture);
    QVERIFY(Wait(handed));
    QTRY_VERIFY(uploaded(m_picture));
  }

  // The socket lies only in the user's own folder that no one else may enter.
  void socketFolder_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("taken");
    QTest::newRow("the user's own, closed to others") << 0700 << true;
    QTest::newRow("others may enter") << 0711 << false;
    QTest::newRow("the group may write") << 0770 << false;
  }

  void socketFolder() {
    QFETCH(int, mode);
    QFETCH(bool, taken);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), mode_t(mode)), 0);
    QCOMPARE(velmarin::HandoverSocketPath(folder.path()).isEmpty(), !taken);
    QVERIFY(velmarin::HandoverSocketPath(QString()).isEmpty());
    QVERIFY(velmarin::HandoverSocketPath(QStringLiteral("relative/run")).isEmpty());
  }

  void pictureArgument_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("picture");
    const QString cwd = QDir::currentPath();
    QTest::newRow("none") << QStringList{QStringLiteral("velmarin")} << QString();
    QTest::newRow("a relative path")
        << QStringList{QStringLiteral("velmarin"), QStringLiteral("a b.png")}
        << QDir(cwd).filePath(QStringLiteral("a b.png"));
    QTest::newRow("a file URL") << QStringList{QStringLiteral("velmarin"),
                                               QStringLiteral("file:///tmp/%E5%9B%BE.png")}
                                << QStringLiteral("/tmp/图.png");
    QTest::newRow("after an option Qt left")
        << QStringList{QStringLiteral("velmarin"), QStringLiteral("-x"), QStringLiteral("/p.gif")}
        << QStringLiteral("/p.gif");
  }

  void pictureArgument() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, picture);
    QCOMPARE(velmarin::PictureArgument(arguments), picture);
  }
};

QTEST_MAIN(OpenWithTest)
#include "OpenWithTest.moc"
