// velmarin-read on a folder of 200 generated pictures of mixed formats and codes, beside
// zbarimg on the same files and ZXing-C++ 1.4 read in this process: files per second and codes
// found. Debian ships no ZXingReader program with ZXing-C++ 1.4, so a loop over its
// ReadBarcodes in this program stands in for it. Each reader runs twice, in turns; the faster run
// counts.

#include <ZXing/ReadBarcode.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct Picture {
  QString name;
  QString expected;  // empty for a picture without a code
};

// What a reader found: the texts per file name.
using Found = QHash<QString, QSet<QString>>;

bool Run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr) {
  QProcess p;
  p.start(program, arguments);
  if (!p.waitForFinished(600000)) return false;
  if (out) *out = p.readAllStandardOutput();
  return p.exitStatus() == QProcess::NormalExit;
}

QString Ean13(const QString& twelve) {
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += twelve[i].digitValue() * (i % 2 == 0 ? 1 : 3);
  return twelve + QString::number((10 - sum % 10) % 10);
}

// 200 pictures: QR codes from qrencode (PNG, and turned into GIF, BMP and photo-like JPEG by
// ImageMagick), EAN-13, Code 128, Data Matrix and PDF417 from zint (some blurred into JPEG),
// and pictures of noise without a code.
std::vector<Picture> MakePictures(const QDir& dir) {
  std::vector<Picture> pictures;
  auto make = [&](const QString& name, const QString& expected, const QString& program,
                  QStringList arguments) {
    arguments.replaceInStrings(QStringLiteral("%o"), dir.filePath(name));
    if (!Run(program, arguments) || !QFileInfo::exists(dir.filePath(name))) {
      std::fprintf(stderr, "reader_bench: cannot make %s\n", qPrintable(name));
      return;
    }
    pictures.push_back({name, expected});
  };
  const QString qrencode = QStringLiteral("qrencode"), zint = QStringLiteral("zint"),
                convert = QStringLiteral("convert");
  auto qrText = [](int i) {
    switch (i % 4) {
      case 0:
        return QStringLiteral("Velmarin bench %1").arg(i);
      case 1:
        return QStringLiteral("https://www.example.com/item/%1?ref=bench").arg(i);
      case 2:
        return QStringLiteral("增值税发票 第%1号 识别测试").arg(i);
      default:
        return QStringLiteral("%1 ").arg(i) + QString(180, u'x');
    }
  };
  for (int i = 0; i < 50; ++i)
    make(QStringLiteral("qr%1.png").arg(i), qrText(i), qrencode,
         {QStringLiteral("-s"), QString::number(3 + i % 6), QStringLiteral("-o"),
          QStringLiteral("%o"), qrText(i)});
  for (int i = 0; i < 25; ++i) {
    const QString digits = QStringLiteral("6901234%1").arg(10000 + i * 37, 5, 10, QLatin1Char('0'));
    make(QStringLiteral("ean%1.png").arg(i), Ean13(digits), zint,
         {QStringLiteral("-b"), QStringLiteral("13"), QStringLiteral("-d"), digits,
          QStringLiteral("--scale"), QString::number(1 + i % 3), QStringLiteral("-o"),
          QStringLiteral("%o")});
  }
  for (int i = 0; i < 25; ++i) {
    const QString text = QStringLiteral("PKG-%1-VLM").arg(100000 + i * 7919);
    make(QStringLiteral("code128_%1.png").arg(i), text, zint,
         {QStringLiteral("-b"), QStringLiteral("20"), QStringLiteral("-d"), text,
          QStringLiteral("--scale"), QString::number(1 + i % 3), QStringLiteral("-o"),
          QStringLiteral("%o")});
  }
  for (int i = 0; i < 15; ++i) {
    const QString text = QStringLiteral("DM serial %1").arg(i * 131);
    make(QStringLiteral("datamatrix%1.png").arg(i), text, zint,
         {QStringLiteral("-b"), QStringLiteral("71"), QStringLiteral("-d"), text,
          QStringLiteral("--scale"), QString::number(3 + i % 3), QStringLiteral("-o"),
          QStringLiteral("%o")});
  }
  for (int i = 0; i < 10; ++i) {
    const QString text = QStringLiteral("PDF417 shipping label %1").arg(i);
    make(QStringLiteral("pdf417_%1.png").arg(i), text, zint,
         {QStringLiteral("-b"), QStringLiteral("55"), QStringLiteral("-d"), text,
          QStringLiteral("--scale"), QStringLiteral("2"), QStringLiteral("-o"),
          QStringLiteral("%o")});
  }
  // Derived from the QR pictures made above.
  for (int i = 0; i < 25; ++i) {
    make(QStringLiteral("photo%1.jpg").arg(i), qrText(i), convert,
         {QStringLiteral("-size"),
          QStringLiteral("1200x900"),
          QStringLiteral("xc:gray75"),
          QStringLiteral("-attenuate"),
          QStringLiteral("0.3"),
          QStringLiteral("+noise"),
          QStringLiteral("Gaussian"),
          QStringLiteral("("),
          dir.filePath(QStringLiteral("qr%1.png").arg(i)),
          QStringLiteral("-scale"),
          QStringLiteral("250%"),
          QStringLiteral(")"),
          QStringLiteral("-gravity"),
          QStringLiteral("center"),
          QStringLiteral("-composite"),
          QStringLiteral("-rotate"),
          QString::number(3 + i % 9),
          QStringLiteral("-quality"),
          QStringLiteral("80"),
          QStringLiteral("%o")});
  }
  for (int i = 0; i < 20; ++i) {
    const QString ext = i % 2 ? QStringLiteral("gif") : QStringLiteral("bmp");
    make(QStringLiteral("qr%1.%2").arg(25 + i).arg(ext), qrText(25 + i), convert,
         {dir.filePath(QStringLiteral("qr%1.png").arg(25 + i)), QStringLiteral("%o")});
  }
  for (int i = 0; i < 15; ++i) {
    make(QStringLiteral("ean%1.jpg").arg(i), pictures[50 + i].expected, convert,
         {dir.filePath(QStringLiteral("ean%1.png").arg(i)), QStringLiteral("-scale"),
          QStringLiteral("200%"), QStringLiteral("-blur"), QStringLiteral("0x0.8"),
          QStringLiteral("-quality"), QStringLiteral("70"), QStringLiteral("%o")});
  }
  for (int i = 0; i < 15; ++i) {
    make(QStringLiteral("nocode%1.png").arg(i), {}, convert,
         {QStringLiteral("-size"), QStringLiteral("640x480"), QStringLiteral("xc:white"),
          QStringLiteral("-attenuate"), QString::number(0.2 + 0.05 * i), QStringLiteral("+noise"),
          QStringLiteral("Random"), QStringLiteral("%o")});
  }
  return pictures;
}

QStringList Paths(const QDir& dir, const std::vector<Picture>& pictures) {
  QStringList paths;
  for (const Picture& p : pictures) paths << dir.filePath(p.name);
  return paths;
}

Found VelmarinRead(const QString& program, const QDir& dir, const QStringList& extra) {
  QByteArray out;
  Run(program, QStringList{QStringLiteral("--json")} + extra + QStringList{dir.path()}, &out);
  Found found;
  for (const QByteArray& line : out.split('\n')) {
    const QJsonObject code = QJsonDocument::fromJson(line).object();
    if (code.isEmpty()) continue;
    found[QFileInfo(code.value(QStringLiteral("path")).toString()).fileName()].insert(
        code.value(QStringLiteral("text")).toString());
  }
  return found;
}

Found Zbarimg(const QString& program, const QStringList& paths) {
  QByteArray out;
  Run(program, QStringList{QStringLiteral("-q"), QStringLiteral("--xml")} + paths, &out);
  Found found;
  QXmlStreamReader xml(out);
  QString source;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1StringView("source"))
      source = QFileInfo(xml.attributes().value(QStringLiteral("href")).toString()).fileName();
    else if (xml.name() == QLatin1StringView("data"))
      found[source].insert(xml.readElementText());
  }
  return found;
}

// ZXing-C++ 1.4 fails an assertion and aborts on some pictures: each file is read in a
// forked child, which costs a millisecond or so beside the decoding.
QStringList ZXingTexts(const QByteArray& bytes, int& aborted) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    QByteArray out;
    const QImage image = QImage::fromData(bytes).convertToFormat(QImage::Format_Grayscale8);
    if (!image.isNull()) {
      const ZXing::ImageView view(image.constBits(), image.width(), image.height(),
                                  ZXing::ImageFormat::Lum, int(image.bytesPerLine()));
      for (const ZXing::Result& result : ZXing::ReadBarcodes(view))
        out += QString::fromStdWString(result.text()).toUtf8() + '\0';
    }
    for (qsizetype done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.constData() + done, size_t(out.size() - done));
      if (n <= 0) break;
      done += n;
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  QByteArray in;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) in.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++aborted;
  QStringList texts;
  for (const QByteArray& t : in.split('\0'))
    if (!t.isEmpty()) texts << QString::fromUtf8(t);
  return texts;
}

Found ZXingInProcess(const QStringList& paths, int& aborted) {
  Found found;
  aborted = 0;
  for (const QString& path : paths) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QString& text : ZXingTexts(file.readAll(), aborted))
      found[QFileInfo(path).fileName()].insert(text);
  }
  return found;
}

struct Reader {
  Reader(QString n, std::function<Found()> r) : name(std::move(n)), read(std::move(r)) {}
  QString name;
  std::function<Found()> read;
  double bestMs = 0;
  Found found;
};

}  // namespace

int main() {
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  const QDir dir(scratch.path());
  std::fprintf(stderr, "reader_bench: making the pictures...\n");
  const std::vector<Picture> pictures = MakePictures(dir);
  const QStringList paths = Paths(dir, pictures);
  int withCode = 0;
  for (const Picture& p : pictures) withCode += p.expected.isEmpty() ? 0 : 1;

  const QString program = QStringLiteral(VELMARIN_READ_PATH);
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<Reader> readers;
  readers.emplace_back(QStringLiteral("velmarin-read (%1 workers)").arg(cores),
                       [&] { return VelmarinRead(program, dir, {}); });
  readers.emplace_back(QStringLiteral("velmarin-read -j 1"), [&] {
    return VelmarinRead(program, dir, {QStringLiteral("-j"), QStringLiteral("1")});
  });
  const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  if (!zbarimg.isEmpty())
    readers.emplace_back(QStringLiteral("zbarimg 0.23 (one process)"),
                         [&] { return Zbarimg(zbarimg, paths); });
  int zxingAborted = 0;
  readers.emplace_back(QStringLiteral("ZXing-C++ 1.4 (1 thread, fork per file)"),
                       [&] { return ZXingInProcess(paths, zxingAborted); });

  for (int round = 0; round < 2; ++round) {
    for (Reader& r : readers) {
      QElapsedTimer timer;
      timer.start();
      r.found = r.read();
      const double ms = double(timer.nsecsElapsed()) / 1e6;
      if (round == 0 || ms < r.bestMs) r.bestMs = ms;
    }
  }

  std::printf("reader_bench: %zu pictures (%d with one code, %zu without), %d cores\n",
              pictures.size(), withCode, pictures.size() - std::size_t(withCode), cores);
  std::printf("%-40s %10s %10s %14s %12s\n", "reader", "time ms", "files/s", "codes found",
              "false finds");
  for (const Reader& r : readers) {
    int right = 0, wrong = 0;
    for (const Picture& p : pictures) {
      const QSet<QString> texts = r.found.value(p.name);
      if (!p.expected.isEmpty() && texts.contains(p.expected)) ++right;
      for (const QString& t : texts) wrong += t == p.expected ? 0 : 1;
    }
    std::printf("%-40s %10.0f %10.1f %8d of %d %12d\n", qPrintable(r.name), r.bestMs,
                double(pictures.size()) * 1000.0 / r.bestMs, right, withCode, wrong);
  }
  std::printf("ZXing-C++ 1.4 aborted on %d of the files\n", zxingAborted);
  for (std::size_t i = 2; i < readers.size(); ++i)
    std::printf("files/s of velmarin-read to %s: %.2f\n", qPrintable(readers[i].name),
                readers[i].bestMs / readers[0].bestMs);
  std::printf("files/s of velmarin-read to velmarin-read -j 1: %.2f\n",
              readers[1].bestMs / readers[0].bestMs);
  return 0;
}
