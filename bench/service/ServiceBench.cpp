// Throughput, detection, latency and behaviour under load of velmarin-decoder, each against
// a reference measured in the same run. Prints ratios; asserts nothing.
// Usage: service_bench [throughput] [detection] [latency] [slow] [burst] (default: all)
#include "Clock.h"
#include "Decode.h"
#include "DecoderHarness.h"

#include <ZXing/ReadBarcode.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using service::Clock;

namespace {

struct Sample {
  QString name;
  QByteArray bytes;
  QString txt;
  QStringList formats;
};

const service::PictureLimits kLimits;
const std::chrono::seconds kRun{3};

int Cores() {
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Pictures per second when `work` runs on `threads` threads for the run's time.
template <typename Work>
double Rate(int threads, Work work) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (long i = t; !stop; i += threads) {
        work(i);
        ++done;
      }
    });
  std::this_thread::sleep_for(kRun);
  stop = true;
  for (auto& th : pool) th.join();
  return double(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

QString TxtOf(const service::DecodeResult& r) {
  QStringList parts;
  for (const auto& c : r.codes) {
    QString t = c.text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    parts << t.replace(QLatin1Char('\n'), QStringLiteral("<br />"));
  }
  return parts.join(QStringLiteral("<br />"));
}

QString ZXingDefaultTxt(const QByteArray& bytes) {
  QImage image = QImage::fromData(bytes).convertToFormat(QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  const ZXing::ImageView view(image.constBits(), image.width(), image.height(),
                              ZXing::ImageFormat::Lum, int(image.bytesPerLine()));
  service::DecodeResult r;
  for (auto& found : ZXing::ReadBarcodes(view))
    r.codes.push_back({.text = QString::fromStdString(found.text())});
  return TxtOf(r);
}

QString ZbarTxt(const QString& zbarimg, const QString& path) {
  if (zbarimg.isEmpty()) return QStringLiteral("\x01");
  QProcess p;
  p.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  p.waitForFinished(60000);
  QString out = QString::fromUtf8(p.readAllStandardOutput());
  if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
  return out.replace(QLatin1Char('\n'), QStringLiteral("<br />"));
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// p50 of one upload at a time, `count` times.
double UploadP50(const DecoderProcess& service, const QByteArray& picture, int count) {
  const QByteArray request = ToolRequest(service.address(), picture);
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    Exchange(service.port(), request);
    ms.push_back(MsSince(t0));
  }
  return Percentile(ms, 0.5);
}

// Slow clients: connections that trickle a request head a byte a second, against the
// latency of normal uploads.
void SlowClients(const DecoderProcess& service, const QByteArray& picture) {
  constexpr int kSlow = 500;
  std::printf("\n== slow clients (%d connections sending a head a byte a second)\n", kSlow);
  const double quiet = UploadP50(service, picture, 40);
  std::vector<int> fds;
  for (int i = 0; i < kSlow; ++i)
    if (const int fd = ConnectLoopback(service.port()); fd >= 0) fds.push_back(fd);
  std::atomic<bool> stop{false};
  std::atomic<int> dropped{0};
  std::thread trickler([&] {
    const std::string_view head = "POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nX-Slow: ";
    for (std::size_t at = 0; !stop; ++at) {
      for (int& fd : fds) {
        if (fd < 0) continue;
        const char c = at < head.size() ? head[at] : 'a';
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
          ::close(std::exchange(fd, -1));
          ++dropped;
        }
      }
      for (int i = 0; i < 10 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // every one has begun its head
  const double slowed = UploadP50(service, picture, 40);
  stop = true;
  trickler.join();
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  std::printf("connections open %zu, dropped meanwhile %d\n", fds.size(), dropped.load());
  std::printf("upload p50 quiet %.1f ms, with slow clients %.1f ms: ratio %.2f (goal <= 1.5)\n",
              quiet, slowed, slowed / quiet);
}

// Resident memory of a process and of its children, in KiB.
long TreeRssKib(qint64 pid) {
  const auto rss = [](const QString& pid) {
    const QByteArray status = ReadFileBytes(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf("VmRSS:");
    return at < 0 ? 0L : status.mid(at + 6, 20).trimmed().split(' ').front().toLong();
  };
  long total = rss(QString::number(pid));
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    for (const QByteArray& child : ReadFileBytes(tasks + "/" + task + "/children").split(' '))
      if (child.toInt() > 0) total += rss(QString::fromLatin1(child));
  return total;
}

// One upload on its own connection: the reply's status, or how it failed.
std::string Outcome(quint16 port, const QByteArray& request) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return "connect failed";
  const auto failed = [fd](const char* how) {
    const std::string what = errno == ECONNRESET ? "reset" : how;
    ::close(fd);
    return what;
  };
  for (qsizetype done = 0; done < request.size();) {
    const ssize_t n =
        ::send(fd, request.constData() + done, size_t(request.size() - done), MSG_NOSIGNAL);
    // The reply may come, and the sending stop, before the whole body is out.
    if (n < 0 && errno != ECONNRESET && errno != EPIPE) return failed("send failed");
    if (n < 0) break;
    done += n;
  }
  QByteArray got;
  char chunk[4096];
  while (!got.contains("\r\n")) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) return failed("recv failed");
    if (n == 0) return failed("closed without reply");
    got.append(chunk, n);
  }
  ::close(fd);
  return got.left(got.indexOf("\r\n")).mid(9).toStdString();
}

// Burst: many large uploads at once, against the memory the service and its workers take.
void Burst(const DecoderProcess& service, const QImage& qr) {
  constexpr int kUploads = 200;
  // An uncompressed picture of a QR code, about 10 MiB.
  QImage picture(1868, 1870, QImage::Format_RGB888);
  picture.fill(Qt::white);
  const QImage code = qr.scaled(1800, 1800).convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < code.height(); ++y)
    std::copy_n(code.constScanLine(y), code.bytesPerLine(), picture.scanLine(y + 35) + 34 * 3);
  const QByteArray bmp = EncodeImage(picture, "BMP");
  std::printf("\n== burst (%d concurrent uploads of %.1f MiB)\n", kUploads,
              double(bmp.size()) / double(1 << 20));
  const QByteArray request = ToolRequest(service.address(), bmp);
  const long before = TreeRssKib(service.pid());
  std::atomic<long> peak{before};
  std::atomic<bool> stop{false};
  std::thread sampler([&] {
    while (!stop) {
      peak = std::max(peak.load(), TreeRssKib(service.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::string> outcomes(kUploads);
  std::vector<std::thread> clients;
  const auto t0 = Clock::now();
  for (int i = 0; i < kUploads; ++i)
    clients.emplace_back([&, i] { outcomes[size_t(i)] = Outcome(service.port(), request); });
  for (auto& c : clients) c.join();
  const double ms = MsSince(t0);
  stop = true;
  sampler.join();
  std::map<std::string, int> byOutcome;
  for (const auto& o : outcomes) ++byOutcome[o];
  for (const auto& [what, n] : byOutcome) std::printf("%-28s %4d\n", what.c_str(), n);
  std::printf(
      "all done in %.1f s; RSS of service and workers: %.0f MiB before, peak %.0f MiB "
      "(goal <= 1024, every reply 200 or 503)\n",
      ms / 1000, double(before) / 1024, double(peak) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  service::ConfigurePictureReading(kLimits);
  Corpus corpus;
  if (const QString made = corpus.make(); !made.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(made));
    return 1;
  }
  std::vector<Sample> samples;
  const QDir dir(corpus.dir());
  for (const QString& file : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
    const QString name = QFileInfo(file).completeBaseName();
    samples.push_back(
        {name, ReadFileBytes(corpus.picture(name)),
         QString::fromUtf8(ReadFileBytes(dir.filePath(file))),
         QString::fromUtf8(ReadFileBytes(dir.filePath(name + QStringLiteral(".format"))))
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts)});
  }

  DecoderProcess service({QStringLiteral("--threads"), QString::number(Cores())});
  if (const QString started = service.start(); !started.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(started));
    return 1;
  }
  const auto upload = [&](const QByteArray& picture) {
    return Exchange(service.port(), ToolRequest(service.address(), picture));
  };
  const QStringList sections = app.arguments().mid(1);
  const auto want = [&](const char* section) {
    return sections.isEmpty() || sections.contains(QLatin1String(section));
  };
  const QImage clean = QImage::fromData(ReadFileBytes(corpus.picture(QStringLiteral("qr-ascii"))))
                           .scaled(600, 600, Qt::KeepAspectRatio, Qt::FastTransformation);
  const QByteArray cleanPng = EncodeImage(clean, "PNG");

  if (want("throughput")) {
    // Throughput: the service under load against decoding in this process on every core.
    std::printf("== throughput (%d cores, 3 turns of %lld s each side)\n", Cores(),
                (long long)kRun.count());
    const struct {
      const char* label;
      QByteArray bytes;
    } loads[] = {
        {"clean 600x600 QR PNG", cleanPng},
        {"photo-like 2000x1500 JPEG", ReadFileBytes(corpus.picture(QStringLiteral("qr-photo")))}};
    for (const auto& load : loads) {
      // Short turns taken in alternation, so that load from elsewhere on the machine falls on
      // both sides alike.
      double ceiling = 0, served = 0;
      for (int turn = 0; turn < 3; ++turn) {
        ceiling += Rate(Cores(), [&](long) { service::DecodePicture(load.bytes, kLimits); }) / 3;
        served += Rate(Cores() * 2, [&](long) { upload(load.bytes); }) / 3;
      }
      std::printf("%-28s in-process %7.1f/s  service %7.1f/s  ratio %.2f (goal >= 0.9)\n",
                  load.label, ceiling, served, served / ceiling);
    }
  }

  if (want("detection")) {
    // Detection per format: the service, zbarimg, ZXing-C++ with its default hints.
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    std::printf("\n== detection (share of pictures read right)%s\n",
                zbarimg.isEmpty() ? " — zbarimg not installed" : "");
    struct Tally {
      int pictures = 0, service = 0, zbar = 0, zxing = 0;
    };
    QMap<QString, Tally> byFormat;
    for (const Sample& s : samples) {
      const QString key =
          s.formats.isEmpty() ? QStringLiteral("(none)") : s.formats.join(QLatin1Char('+'));
      Tally& t = byFormat[key];
      ++t.pictures;
      const HttpReply reply = upload(s.bytes);
      t.service += reply.json().value(QStringLiteral("txt")).toString() == s.txt;
      t.zbar += ZbarTxt(zbarimg, corpus.picture(s.name)) == s.txt;
      t.zxing += ZXingDefaultTxt(s.bytes) == s.txt;
    }
    std::printf("%-32s %8s %8s %8s %8s\n", "format", "pictures", "service", "zbarimg", "zxing");
    for (auto it = byFormat.cbegin(); it != byFormat.cend(); ++it) {
      const Tally& t = it.value();
      std::printf("%-32s %8d %8.2f %8.2f %8.2f\n", qPrintable(it.key()), t.pictures,
                  double(t.service) / t.pictures, double(t.zbar) / t.pictures,
                  double(t.zxing) / t.pictures);
    }
  }

  if (want("latency")) {
    // Latency: one client, one upload at a time, against decoding the same pictures here.
    std::vector<double> served, local;
    for (int round = 0; round < 5; ++round)
      for (const Sample& s : samples) {
        auto t0 = Clock::now();
        upload(s.bytes);
        served.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        service::DecodePicture(s.bytes, kLimits);
        local.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    std::printf("\n== latency over %zu uploads of the corpus\n", served.size());
    std::printf("service     p50 %7.1f ms  p99 %7.1f ms\n", Percentile(served, 0.5),
                Percentile(served, 0.99));
    std::printf("in-process  p50 %7.1f ms  p99 %7.1f ms\n", Percentile(local, 0.5),
                Percentile(local, 0.99));
    std::printf("ratio       p50 %7.2f     p99 %7.2f\n",
                Percentile(served, 0.5) / Percentile(local, 0.5),
                Percentile(served, 0.99) / Percentile(local, 0.99));
  }

  // Many sockets at once.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (want("slow")) SlowClients(service, cleanPng);
  if (want("burst")) Burst(service, clean);
  return service.stop() == 0 ? 0 : 1;
}
