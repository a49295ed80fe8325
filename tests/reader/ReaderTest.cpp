// The velmarin-read program on folders of generated pictures: its lines, its JSON, its exit
// status, and a file it cannot read reported while the others go on.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace {

struct Run {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

Run Read(const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  process.start(QStringLiteral(VELMARIN_READ_PATH), arguments);
  Run run;
  if (!process.waitForStarted()) return run;
  process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  if (process.exitStatus() == QProcess::NormalExit) run.exitCode = process.exitCode();
  return run;
}

// Empty when the program made the file, else why not.
QString Make(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0)
    return program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError());
  return {};
}

// The program's limit for one input, and a pipe that carries a byte more.
constexpr qint64 kMaxInputBytes = qint64(256) << 20;

// A program writing `bytes` zero bytes into the FIFO, as the one behind a process substitution
// does: it holds the pipe open from before the reader comes until it has written them all.
// Stops when asked to, also while the pipe is full and nobody reads.
class Flood {
 public:
  Flood(const QString& fifo, qint64 bytes)
      // Both ends, so that the open waits for no reader.
      : fd_(::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC)),
        writer_([this, bytes](std::stop_token stop) {
          const QByteArray chunk(1 << 20, '\0');
          for (qint64 sent = 0; sent < bytes && !stop.stop_requested();) {
            pollfd out{fd_, POLLOUT, 0};
            if (::poll(&out, 1, 50) <= 0) continue;
            const ssize_t n = ::write(fd_, chunk.constData(),
                                      std::size_t(std::min<qint64>(chunk.size(), bytes - sent)));
            if (n > 0) sent += n;
          }
          ::close(std::exchange(fd_, -1));
        }) {}
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

 private:
  int fd_;
  std::jthread writer_;
};

// No sanitizer found anything in the program or its workers.
bool Clean(const Run& run) {
  return !run.err.contains("Sanitizer") && !run.err.contains("runtime error");
}

}  // namespace

class ReaderTest : public QObject {
  Q_OBJECT

 private slots:
  // good.png: a QR code whose text has a line break and a tab; isbn.png: a book's EAN-13;
  // broken.png: the start of a PNG; blank.png: no code; notes.txt: no picture, left out of
  // folders; sub/wifi.png: a Wi-Fi code one folder down.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("pictures/sub")));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("nothing")));
    folder_ = dir_.filePath(QStringLiteral("pictures"));
    const QString made =
        Make(QStringLiteral("qrencode"), {QStringLiteral("-o"), folder_ + "/good.png",
                                          QStringLiteral("Hello\nVelmarin\t1\\")}) +
        Make(QStringLiteral("qrencode"), {QStringLiteral("-o"), folder_ + "/sub/wifi.png",
                                          QStringLiteral("WIFI:T:WPA;S:Lab;P:pw\\;1;;")}) +
        Make(QStringLiteral("zint"),
             {QStringLiteral("-b"), QStringLiteral("13"), QStringLiteral("-d"),
              QStringLiteral("978711112806"), QStringLiteral("-o"), folder_ + "/isbn.png"}) +
        Make(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("120x120"),
                                         QStringLiteral("xc:white"), folder_ + "/blank.png"});
    if (!made.isEmpty()) QFAIL(qPrintable(made));
    QFile good(folder_ + "/good.png");
    QVERIFY(good.open(QIODevice::ReadOnly));
    goodBytes_ = good.readAll();
    QFile broken(folder_ + "/broken.png");
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(goodBytes_.left(40));
    QFile notes(folder_ + "/notes.txt");
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture\n");
    // Pipes beside the folder: one that nothing writes to, one written past the size limit.
    for (const char* name : {"silent.fifo", "flood.fifo"})
      QCOMPARE(
          ::mkfifo(QFile::encodeName(dir_.filePath(QLatin1StringView(name))).constData(), 0600), 0);
  }

  // One line per code in name order, control characters escaped; the bad file on standard
  // error with its path and why, and the others read all the same.
  void folderWithBadFile() {
    const Run run = Read({folder_});
    QVERIFY2(Clean(run), run.err.constData());
    QCOMPARE(run.exitCode, 0);
    const QByteArray f = folder_.toUtf8();
    QCOMPARE(run.out, f + "/good.png: QR Code: Hello\\nVelmarin\\t1\\\\\n" + f +
                          "/isbn.png: EAN-13: 9787111128069\n");
    QCOMPARE(run.err,
             "velmarin-read: " + f + "/broken.png: not a picture of a known format, or damaged\n");

    const Run deep = Read({QStringLiteral("-r"), folder_});
    QCOMPARE(deep.exitCode, 0);
    QVERIFY2(deep.out.endsWith(f + "/sub/wifi.png: QR Code: WIFI:T:WPA;S:Lab;P:pw\\\\;1;;\n"),
             deep.out.constData());
  }

  // Every member of the service's per-code reply, the file's path first, one object a line.
  void json() {
    const Run run = Read({QStringLiteral("--json"), QStringLiteral("-r"), folder_});
    QCOMPARE(run.exitCode, 0);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QJsonParseError error{};
    const QJsonObject good = QJsonDocument::fromJson(lines[0], &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(good.value(QStringLiteral("path")).toString(), folder_ + "/good.png");
    QCOMPARE(good.value(QStringLiteral("format")).toString(), QStringLiteral("QR Code"));
    QCOMPARE(good.value(QStringLiteral("text")).toString(), QStringLiteral("Hello\nVelmarin\t1\\"));
    QCOMPARE(QByteArray::fromBase64(good.value(QStringLiteral("bytes")).toString().toLatin1()),
             QByteArray("Hello\nVelmarin\t1\\"));
    QCOMPARE(good.value(QStringLiteral("position")).toArray().size(), 4);
    QVERIFY(!good.contains(QStringLiteral("parsed")));
    const QJsonObject wifi = QJsonDocument::fromJson(lines[2]).object();
    QCOMPARE(wifi.value(QStringLiteral("parsed")).toObject().value(QStringLiteral("password")),
             QStringLiteral("pw;1"));
  }

  // A code's text as each form shows it: CSV quoted where needed, and kept from running as a
  // formula in a spreadsheet; plain lines with the controls that would turn the text around
  // written as escapes.
  void textShown_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("csv: line break and tab, quoted")
        << QStringLiteral("Hello\nVelmarin\t1\\") << true << QByteArray("\"Hello\nVelmarin\t1\\\"");
    QTest::newRow("csv: a formula")
        << QStringLiteral("=HYPERLINK(\"http://x.example\",\"y\")") << true
        << QByteArray("\"'=HYPERLINK(\"\"http://x.example\"\",\"\"y\"\")\"");
    QTest::newRow("csv: a command after a plus")
        << QStringLiteral("+cmd|' /C calc'!A0") << true << QByteArray("'+cmd|' /C calc'!A0");
    QTest::newRow("csv: a minus") << QStringLiteral("-2+3") << true << QByteArray("'-2+3");
    QTest::newRow("csv: an at sign")
        << QStringLiteral("@SUM(A1)") << true << QByteArray("'@SUM(A1)");
    QTest::newRow("csv: a tab first") << QStringLiteral("\t=1") << true << QByteArray("'\t=1");
    QTest::newRow("csv: a carriage return first")
        << QStringLiteral("\r=1") << true << QByteArray("\"'\r=1\"");
    QTest::newRow("csv: an equals sign within")
        << QStringLiteral("a=b") << true << QByteArray("a=b");
    QTest::newRow("lines: a right-to-left override")
        << QStringLiteral("abc\u202Etxt.exe") << false << QByteArray("abc\\u202etxt.exe");
    QTest::newRow("lines: embeddings, isolates and marks")
        << QStringLiteral("\u202A\u202B\u202C\u202Dx\u2066\u2067\u2068\u2069\u200E\u200F\u061C")
        << false
        << QByteArray(
               "\\u202a\\u202b\\u202c\\u202dx\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f"
               "\\u061c");
    QTest::newRow("lines: right-to-left letters as they are")
        << QStringLiteral("שלום") << false << QStringLiteral("שלום").toUtf8();
  }

  void textShown() {
    QFETCH(QString, text);
    QFETCH(bool, csv);
    QFETCH(QByteArray, shown);
    const QString picture = dir_.filePath(QStringLiteral("shown.png"));
    // After "--", so that a text starting with a minus is no option.
    const QString made = Make(QStringLiteral("qrencode"),
                              {QStringLiteral("-o"), picture, QStringLiteral("--"), text});
    if (!made.isEmpty()) QFAIL(qPrintable(made));
    const Run run =
        Read(csv ? QStringList{QStringLiteral("--csv"), picture} : QStringList{picture});
    QVERIFY2(Clean(run), run.err.constData());
    QCOMPARE(run.exitCode, 0);
    const QByteArray path = picture.toUtf8();
    QCOMPARE(run.out, csv ? "path,format,text\r\n" + path + ",QR Code," + shown + "\r\n"
                          : path + ": QR Code: " + shown + "\n");
  }

  void exitStatus_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("pictureOnInput");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("onStandardError");
    const QString p = dir_.filePath(QStringLiteral("pictures"));
    QTest::newRow("a missing file beside a good one")
        << QStringList{p + "/missing.png", p + "/good.png"} << false << 0
        << QByteArray("missing.png: no such file or folder");
    QTest::newRow("standard input")
        << QStringList{QStringLiteral("-")} << true << 0 << QByteArray();
    QTest::newRow("a picture without a code")
        << QStringList{p + "/blank.png"} << false << 1 << QByteArray();
    QTest::newRow("codes only of formats not asked for")
        << QStringList{QStringLiteral("--format"), QStringLiteral("ean-13,data matrix"),
                       p + "/good.png"}
        << false << 1 << QByteArray();
    QTest::newRow("only a file that is no picture")
        << QStringList{p + "/notes.txt"} << false << 2 << QByteArray("notes.txt: not a picture");
    QTest::newRow("a folder without pictures")
        << QStringList{dir_.filePath(QStringLiteral("nothing"))} << false << 2
        << QByteArray("no picture files");
    QTest::newRow("an unknown format")
        << QStringList{QStringLiteral("--format"), QStringLiteral("qr,hologram"), p} << false << 2
        << QByteArray("unknown format 'hologram'");
    QTest::newRow("an unknown option") << QStringList{QStringLiteral("--fast"), p} << false << 2
                                       << QByteArray("unknown option --fast");
    QTest::newRow("nothing to read") << QStringList{} << false << 2 << QByteArray("no FILE");
    QTest::newRow("a device beside a good file")
        << QStringList{QStringLiteral("/dev/zero"), p + "/good.png"} << false << 0
        << QByteArray("velmarin-read: /dev/zero: a device, not a file\n");
    QTest::newRow("a pipe nothing writes to, beside a good file")
        << QStringList{dir_.filePath(QStringLiteral("silent.fifo")), p + "/good.png"} << false << 0
        << QByteArray("silent.fifo: a pipe that no program writes to\n");
    QTest::newRow("a pipe past the size limit, beside a good file")
        << QStringList{dir_.filePath(QStringLiteral("flood.fifo")), p + "/good.png"} << false << 0
        << QByteArray("flood.fifo: larger than 256 MiB\n");
  }

  void exitStatus() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, pictureOnInput);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, onStandardError);
    // flood.fifo gets a byte more than the limit while the program runs.
    std::optional<Flood> flood;
    if (arguments.contains(dir_.filePath(QStringLiteral("flood.fifo"))))
      flood.emplace(dir_.filePath(QStringLiteral("flood.fifo")), kMaxInputBytes + 1);
    const Run run = Read(arguments, pictureOnInput ? goodBytes_ : QByteArray());
    QVERIFY2(Clean(run), run.err.constData());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(onStandardError), run.err.constData());
    if (pictureOnInput) QCOMPARE(run.out, QByteArray("-: QR Code: Hello\\nVelmarin\\t1\\\\\n"));
  }

  void helpAndVersion() {
    const Run help = Read({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS"})
      QVERIFY2(help.out.contains(QByteArray("\n") + section + "\n") ||
                   help.out.startsWith(QByteArray(section) + "\n"),
               section);
    const Run version = Read({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("velmarin-read " VELMARIN_VERSION "\n"));
  }

 private:
  QTemporaryDir dir_;
  QString folder_;
  QByteArray goodBytes_;
};

QTEST_GUILESS_MAIN(ReaderTest)
#include "ReaderTest.moc"
