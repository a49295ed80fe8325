// Throughput, detection, latency and behaviour under load and attack of velmarin-decoder,
// each against a reference measured in the same run. Prints ratios; asserts nothing.
// Usage: service_bench [throughput] [detection] [latency] [slow] [burst] [attack] [flood]
//        [--decoder PATH] [--nginx-config PATH] [--before PATH]   (default: every section;
//        the attack section against another velmarin-decoder and nginx block, e.g. an older
//        build's; the photo flood, part of the attack, also against the one before PATH)
#include "Clock.h"
#include "Decode.h"
#include "DecoderHarness.h"
#include "NginxProcess.h"
#include "ServiceHelpers.h"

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

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

using service::Clock;

namespace {

// name is the corpus base name; txt the expected reply text, compared with the service's "txt"
// field and with the zbarimg and ZXing output; formats the lines of the .format file.
struct Sample {
  QString name;
  QByteArray bytes;
  QString txt;
  QStringList formats;
};

// Default limits, used to configure picture reading in this process and for every in-process
// DecodePicture.
const service::PictureLimits kLimits;
// The length of each Rate measurement.
const std::chrono::seconds kRun{3};

// hardware_concurrency may return 0; the count is held to at least 1.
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
      // stop is checked only between items, so an item in flight finishes and is counted, and its
      // time is included.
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

// Line ends inside a code become "<br />", and codes are joined with "<br />" too: "a\r\nb" and
// "c" give "a<br />b<br />c".
QString TxtOf(const service::DecodeResult& r) {
  QStringList parts;
  for (const auto& c : r.codes) {
    QString t = c.text;
    // "\r\n" is replaced before a lone '\r', so a CRLF becomes one break, not two.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    parts << t.replace(QLatin1Char('\n'), QStringLiteral("<br />"));
  }
  return parts.join(QStringLiteral("<br />"));
}

// ZXing with its default hints on the grey picture, in the same TxtOf form; a picture Qt cannot
// load gives an empty string.
QString ZXingDefaultTxt(const QByteArray& bytes) {
  QImage image = QImage::fromData(bytes).convertToFormat(QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  const ZXing::ImageView view(image.constBits(), image.width(), image.height(),
                              ZXing::ImageFormat::Lum, int(image.bytesPerLine()));
  service::DecodeResult r;
  for (auto& found : ZXing::ReadBarcodes(view))
    r.codes.emplace_back().text = QString::fromStdString(found.text());
  return TxtOf(r);
}

// Runs zbarimg with --raw and -q for up to 60 s; its output lines are joined with "<br />" after
// one trailing newline is dropped. Without zbarimg a fixed non-empty marker is returned, so an
// empty expected text is not counted as read by it.
QString ZbarTxt(const QString& zbarimg, const QString& path) {
  if (zbarimg.isEmpty()) return QStringLiteral("\x01");
  QProcess p;
  p.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  p.waitForFinished(60000);
  QString out = QString::fromUtf8(p.readAllStandardOutput());
  if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
  return out.replace(QLatin1Char('\n'), QStringLiteral("<br />"));
}

// Wall-clock milliseconds, unlike the thread processor time of the search bench.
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
        // The head's bytes first, then 'a' for ever, so the header line never ends.
        const char c = at < head.size() ? head[at] : 'a';
        // A failed send means the service closed or reset the connection; it is closed here and
        // counted. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
          ::close(std::exchange(fd, -1));
          ++dropped;
        }
      }
      // The one-second pause is split into 100 ms sleeps so that stop is seen within 100 ms.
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
  // Example: quiet 10.0 ms and slowed 14.0 ms give 1.40, within the goal.
  std::printf("upload p50 quiet %.1f ms, with slow clients %.1f ms: ratio %.2f (goal <= 1.5)\n",
              quiet, slowed, slowed / quiet);
}

// Resident memory of a process and of its children, in KiB.
long TreeRssKib(qint64 pid) {
  const auto rss = [](const QString& pid) {
    const QByteArray status = ReadFileBytes(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf("VmRSS:");
    // The text after "VmRSS:", e.g. "   123456 kB", is trimmed and cut at the first space, giving
    // 123456.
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
    // errno is read before close, since close may change it.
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
  // mid(9) skips "HTTP/1.1 "; the reason phrase stays, so Burst counts each distinct status line
  // separately.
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
      // The load and store are not one atomic max, but only the sampler writes peak.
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

// ---- attack: the faults one client could once cause, each run against a fresh service ----

constexpr quint32 kAttacker = 0x7f000002;           // 127.0.0.2; the good client is 127.0.0.1
// Bounds the good client's uploads in each scenario; RunAttack also waits one second before them.
const auto kAttackTime = std::chrono::seconds(20);  // at most, per scenario

// Where the attack section finds what it runs: this build's service and the shipped nginx
// block, or others given on the command line (--decoder PATH, --nginx-config PATH).
struct AttackSetup {
  // An empty path leaves DecoderProcess on its own program; newOptions is set in main from the
  // given decoder's --help output.
  QString decoder;  // empty: this build's
  QString before;   // a velmarin-decoder from before the fair queue, to compare with
  QString nginxConfig = QStringLiteral(VELMARIN_NGINX_CONFIG);
  bool newOptions = true;  // the decoder knows --trusted-proxy
};

// The peak resident memory of processes and their workers while it lives.
class PeakRss {
 public:
  // The memory before is read here, before the sampler starts, so the peak is never below it; the
  // sampler sums TreeRssKib over all pids every 5 ms.
  explicit PeakRss(std::vector<qint64> pids) : pids_(std::move(pids)) {
    before_ = Now();
    peak_ = before_;
    sampler_ = std::thread([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), Now());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~PeakRss() { finish(); }
  // Stops and joins the sampler; calling it again or from the destructor finds nothing to join.
  // Call it before reading peakMib for a final figure.
  void finish() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  double beforeMib() const { return double(before_) / 1024; }
  double peakMib() const { return double(peak_) / 1024; }

 private:
  long Now() const {
    long total = 0;
    for (const qint64 pid : pids_) total += TreeRssKib(pid);
    return total;
  }
  std::vector<qint64> pids_;
  long before_ = 0;
  std::atomic<long> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// Replies counted by what they were, from many threads.
struct Tally {
  std::mutex mutex;
  std::map<std::string, int> counts;
  void add(const std::string& what) {
    std::lock_guard lock(mutex);
    ++counts[what];
  }
  std::string text() {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto& [what, n] : counts)
      out += (out.empty() ? "" : ", ") + what + " x" + std::to_string(n);
    return out.empty() ? "none" : out;
  }
  int count(const std::string& what) {
    std::lock_guard lock(mutex);
    // Checking count first keeps operator[] from adding a zero entry for an unseen label.
    return counts.count(what) ? counts[what] : 0;
  }
};

std::string StatusOf(const HttpReply& reply) {
  // The status as digits, or "no reply" when the exchange did not complete.
  return reply.complete ? std::to_string(reply.status) : "no reply";
}

// The good client: one upload at a time, while the time lasts.
struct Latencies {
  std::vector<double> ms;
  Tally replies;
};
// Uploads one at a time until count is reached or within has passed; the time is checked before
// each upload, so the last one may end after it. The one-hour default leaves count as the only
// limit.
void GoodUploads(quint16 port, const QByteArray& request, int count, Latencies& out,
                 Clock::duration within = std::chrono::hours(1)) {
  const auto end = Clock::now() + within;
  for (int i = 0; i < count && Clock::now() < end; ++i) {
    const auto t0 = Clock::now();
    const HttpReply reply = Exchange(port, request);
    out.ms.push_back(MsSince(t0));
    out.replies.add(StatusOf(reply));
  }
}

// A raw connection from the attacker's address with a bound on every send.
int AttackerSocket(quint16 port) {
  // The socket comes from the second loopback address, 127.0.0.2. A 2 s send timeout turns a send
  // blocked on a full buffer into an error, after which the caller reads what the service said.
  const int fd = ConnectLoopback(port, kAttacker);
  if (fd >= 0) {
    const timeval two{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &two, sizeof two);
  }
  return fd;
}

// What the service said on the socket so far: its status code, or how it ended.
std::string ReplyOn(int fd, int waitMs) {
  // Waits up to waitMs to be readable and returns "" if not. Then it reads at most 64 bytes
  // without blocking: an HTTP status line gives its three digits from offset 9, e.g. "413";
  // anything else (end of stream, an error or other bytes) is "closed".
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return "";
  char head[64];
  const ssize_t n = ::recv(fd, head, sizeof head, MSG_DONTWAIT);
  // n >= 12 makes sure the three digits after "HTTP/1.1 " were read.
  if (n >= 12 && std::string_view(head, 5) == "HTTP/") return std::string(head + 9, 3);
  return "closed";
}

// Sends `head` then endless `filler` until the service answers or closes, or `cap` bytes.
std::string Endless(quint16 port, const QByteArray& head, char filler, std::size_t cap,
                    const std::atomic<bool>& stop) {
  // Sends head, then 64 KiB chunks of filler. After each chunk it checks for a reply without
  // waiting; a failed send waits up to 1 s for one. It ends at a reply, at cap bytes (256 MiB is
  // 4096 chunks) or at stop, and the returned string says which.
  const int fd = AttackerSocket(port);
  if (fd < 0) return "connect failed";
  std::string outcome;
  // A short send of the head counts as closed and skips the filler.
  if (::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) != head.size())
    outcome = "closed";
  const std::string chunk(64 * 1024, filler);
  for (std::size_t sent = 0; outcome.empty() && sent < cap && !stop; sent += chunk.size()) {
    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) outcome = ReplyOn(fd, 1000);
    if (outcome.empty()) outcome = ReplyOn(fd, 0);
  }
  if (outcome.empty()) outcome = ReplyOn(fd, 0);
  ::close(fd);
  return outcome.empty() ? (stop ? "cut off at the run's end" : "still read at the cap") : outcome;
}

// A GIF of a few dozen bytes whose canvas is 7000 x 7000: its decode takes seconds.
QByteArray WideCanvasGif() {
  QByteArray gif("GIF89a");
  // GIF stores sizes as 16-bit little-endian numbers: 7000 goes out low byte first.
  const auto le16 = [&](int v) {
    gif.append(char(v & 0xff));
    gif.append(char(v >> 8));
  };
  le16(7000);
  le16(7000);
  gif.append("\x80\x00\x00", 3);              // a global colour table of two, background 0
  gif.append("\x00\x00\x00\xff\xff\xff", 6);  // black, white
  gif.append(',');
  le16(0);
  le16(0);
  // The one image fills the whole 7000 × 7000 canvas from 0, 0: 49 million pixels from a few dozen
  // bytes.
  le16(7000);
  le16(7000);
  gif.append('\x00');
  gif.append("\x02\x02\x44\x01\x00", 5);  // LZW: a clear code and a pixel, then the end
  gif.append(';');
  return gif;
}

using AttackBody = std::function<void(quint16 port, const std::atomic<bool>& stop, Tally& replies)>;

// `threads` attackers running `attack` in a loop until stopped.
std::vector<std::jthread> Attackers(int threads, quint16 port, const std::atomic<bool>& stop,
                                    Tally& replies, const AttackBody& attack) {
  // jthreads join when destroyed, so the caller must set stop before the vector goes out of scope,
  // and the captured stop, replies and attack must outlive it.
  std::vector<std::jthread> all;
  for (int i = 0; i < threads; ++i)
    all.emplace_back([&, port] {
      while (!stop) attack(port, stop, replies);
    });
  return all;
}

void PrintLatencies(Latencies& quiet, Latencies& during, const char* goal) {
  // Ratios are under load over quiet for each percentile. Example: quiet p99 20 ms, under load 36
  // ms: 1.80. goal is printed as given.
  const double q50 = Percentile(quiet.ms, 0.5), q99 = Percentile(quiet.ms, 0.99);
  const double d50 = Percentile(during.ms, 0.5), d99 = Percentile(during.ms, 0.99);
  std::printf(
      "good upload quiet p50 %.1f ms p99 %.1f ms; under attack p50 %.1f ms p99 %.1f ms "
      "(%zu uploads): ratio p50 %.2f p99 %.2f%s\n",
      q50, q99, d50, d99, during.ms.size(), d50 / q50, d99 / q99, goal);
  std::printf("good replies: %s\n", during.replies.text().c_str());
}

// One scenario on a fresh service: a quiet run of the good client, then the attack with the
// good client beside it.
void RunAttack(const AttackSetup& setup, const char* title, const QStringList& arguments,
               const QByteArray& good, int threads, const AttackBody& attack, double memoryGoalMib,
               const char* latencyGoal) {
  // A fresh service per scenario: 40 quiet good uploads; then the memory sampler; then threads
  // running attack; after one second, good uploads (40, or fewer if kAttackTime runs out); then
  // stop. If the service does not start, the scenario prints why and measures nothing.
  std::printf("\n-- %s\n", title);
  DecoderProcess service(arguments);
  if (!setup.decoder.isEmpty()) service.setProgram(setup.decoder);
  if (const QString started = service.start(); !started.isEmpty()) {
    std::printf("service did not start: %s\n", qPrintable(started));
    return;
  }
  const QByteArray request = ToolRequest(service.address(), good);
  Latencies quiet, during;
  GoodUploads(service.port(), request, 40, quiet);
  PeakRss rss({service.pid()});
  std::atomic<bool> stop{false};
  Tally replies;
  {
    // Leaving this block joins every thread after stop is set, before rss.finish, so the peak
    // covers the whole load.
    auto attackers = Attackers(threads, service.port(), stop, replies, attack);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // under way
    GoodUploads(service.port(), request, 40, during, kAttackTime);
    stop = true;
  }
  rss.finish();
  std::printf("attack replies: %s\n", replies.text().c_str());
  PrintLatencies(quiet, during, latencyGoal);
  // A goal above 0 also prints the growth, peak minus before, against it; 0 prints only the two
  // figures.
  if (memoryGoalMib > 0)
    std::printf(
        "RSS of service and workers: %.0f MiB before, peak %.0f MiB: %.0f MiB more "
        "(goal <= %.0f)\n",
        rss.beforeMib(), rss.peakMib(), rss.peakMib() - rss.beforeMib(), memoryGoalMib);
  else
    std::printf("RSS of service and workers: %.0f MiB before, peak %.0f MiB\n", rss.beforeMib(),
                rss.peakMib());
  service.stop();
}

// A 12 MP phone photo (4000 x 3000 JPEG) of a QR code on a textured desk.
QByteArray TwelveMegapixelPhoto(const QByteArray& photo) {
  // The photo is stretched to exactly 4000 × 3000, aspect not kept, and each channel of every
  // pixel gets noise from a fixed-seed linear congruential sequence, so every run encodes the same
  // bytes.
  QImage picture = QImage::fromData(photo).scaled(4000, 3000).convertToFormat(QImage::Format_RGB32);
  std::uint32_t noise = 1;
  for (int y = 0; y < picture.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < picture.width(); ++x) {
      noise = noise * 1664525u + 1013904223u;
      // The top 4 bits give 0 to 15; minus 8 gives −8 to 7. Example: top bits 3 give d = −5,
      // clamped per channel to 0–255.
      const int d = int(noise >> 28) - 8;
      const QRgb p = line[x];
      line[x] = qRgb(std::clamp(qRed(p) + d, 0, 255), std::clamp(qGreen(p) + d, 0, 255),
                     std::clamp(qBlue(p) + d, 0, 255));
    }
  }
  return EncodeImage(picture, "JPEG");
}

// Good-client p50 and p99 under load, the reply tallies of the good and photo clients, the
// service's own memory at three points and its workers' memory at the end.
struct FloodFigures {
  double p50 = 0, p99 = 0;
  std::string replies, photoReplies;
  double beforeMib = 0, peakMib = 0, afterMib = 0;  // the service alone, without its workers
  double workersAfterMib = 0;
};

// One run of the photo flood against `program` (empty: this build's).
std::optional<FloodFigures> PhotoFlood(const QString& program, const QByteArray& good,
                                       const QByteArray& photo) {
  constexpr int kClients = 32;
  DecoderProcess service({QStringLiteral("--threads"), QString::number(Cores())});
  if (!program.isEmpty()) service.setProgram(program);
  if (const QString started = service.start(); !started.isEmpty()) {
    std::printf("service did not start: %s\n", qPrintable(started));
    return std::nullopt;
  }
  // TreeRssKib counts the service with its direct children, so subtracting the sum over WorkerPids
  // gives the service process alone.
  const auto serviceRss = [&] { return double(TreeRssKib(service.pid())) / 1024; };
  const auto workersRss = [&] {
    double total = 0;
    for (const pid_t pid : WorkerPids(service.pid())) total += double(TreeRssKib(pid)) / 1024;
    return total;
  };
  FloodFigures figures;
  const QByteArray request = ToolRequest(service.address(), good);
  Exchange(service.port(), request);  // the workers warmed up
  figures.beforeMib = serviceRss() - workersRss();
  std::atomic<bool> stop{false};
  std::atomic<double> peak{figures.beforeMib};
  Tally photos;
  Latencies during;
  {
    std::vector<std::jthread> clients;
    const QByteArray upload = ToolRequest(service.address(), photo);
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&, source = quint32(0x7f000010 + i)] {
        while (!stop) photos.add(StatusOf(Exchange(service.port(), upload, source)));
      });
    std::jthread sampler([&] {
      while (!stop) {
        peak = std::max(peak.load(), serviceRss() - workersRss());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // The jthreads in this block are joined at its end, after stop, before the 2 s wait.
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the queue full
    GoodUploads(service.port(), request, 200, during, kAttackTime);
    stop = true;
  }
  // What the service keeps once the load is over and its queue empty.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  figures.afterMib = serviceRss() - workersRss();
  figures.workersAfterMib = workersRss();
  figures.peakMib = peak;
  figures.p50 = Percentile(during.ms, 0.5);
  figures.p99 = Percentile(during.ms, 0.99);
  figures.replies = during.replies.text();
  figures.photoReplies = photos.text();
  service.stop();
  return figures;
}

// 7: many clients each uploading big photos, one at a time each, and a small picture from
// another client: before the queue was fair and weighed by cost it waited behind them all.
void PhotoFloodSection(const AttackSetup& setup, const QByteArray& good, const QByteArray& photo) {
  // Runs the flood against setup.decoder (empty: this build's) and then, if given, against
  // setup.before, and prints both with the p99 ratio. Example: before 4000 ms, after 300 ms gives
  // 0.07.
  const QByteArray big = TwelveMegapixelPhoto(photo);
  std::printf(
      "\n-- 7: 32 clients (127.0.0.16-47) each uploading a 12 MP JPEG (%.1f MiB) one after "
      "another; the good client's 600x600 PNG beside them\n",
      double(big.size()) / double(1 << 20));
  const std::optional<FloodFigures> after = PhotoFlood(setup.decoder, good, big);
  std::optional<FloodFigures> before;
  if (!setup.before.isEmpty()) before = PhotoFlood(setup.before, good, big);
  // Checked after both runs, so a before run still happens even when this build's service did not
  // start; then nothing is printed.
  if (!after) return;
  const auto line = [](const char* label, const FloodFigures& f) {
    std::printf(
        "%-7s good p50 %7.1f ms p99 %7.1f ms (%s); photos: %s\n"
        "        service alone, without workers: %.0f MiB before, peak %.0f MiB, %.0f MiB 2 s "
        "after the load (its workers then %.0f MiB)\n",
        label, f.p50, f.p99, f.replies.c_str(), f.photoReplies.c_str(), f.beforeMib, f.peakMib,
        f.afterMib, f.workersAfterMib);
  };
  if (before) line("before", *before);
  line("after", *after);
  if (before)
    std::printf("good p99 after/before %.2f (goal: a few hundred ms, no 503)\n",
                after->p99 / before->p99);
  else
    std::printf("(--before PATH names an older velmarin-decoder to compare with)\n");
}

void AttackSection(const AttackSetup& setup, const QByteArray& good) {
  std::printf(
      "\n== attack (from 127.0.0.2; the good client, 127.0.0.1, uploads a 600x600 QR PNG "
      "one at a time)%s\n",
      setup.decoder.isEmpty() ? "" : qPrintable(" — " + setup.decoder));
  // The request line and Host only, with no blank line, so each scenario adds its own headers and
  // the end of the head.
  const QByteArray upload = "POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: x\r\n";
  const QStringList threads{QStringLiteral("--threads"), QString::number(Cores())};

  // 1: a trailer or a chunk extension that never ends, against a 16 MiB body budget.
  RunAttack(
      setup, "1: endless trailer and chunk extension (4 connections, 16 MiB body budget)",
      threads + QStringList{QStringLiteral("--max-body-memory-mib"), QStringLiteral("16")}, good, 4,
      [&, n = std::make_shared<std::atomic<int>>(0)](quint16 port, const std::atomic<bool>& stop,
                                                     Tally& replies) {
        // n is shared through a shared_ptr by every copy of the lambda, so the four threads
        // alternate between kinds: calls 0, 2, 4 send trailers and 1, 3 extensions.
        const QByteArray chunked = upload + "Transfer-Encoding: chunked\r\n\r\n";
        const bool trailer = (*n)++ % 2 == 0;
        replies.add(
            (trailer ? "trailer " : "extension ") +
            Endless(port, chunked + (trailer ? "0\r\nX-T: " : "1;"), 'a', 256u << 20, stop));
      },
      16 + 256, "");

  // 2: one upload's part header multiplied: ";a" ten million times, or millions of lines.
  RunAttack(
      setup, "2: multipart header bombs (2 connections, 19 MiB uploads)", threads, good, 2,
      [&, n = std::make_shared<std::atomic<int>>(0)](quint16 port, const std::atomic<bool>&,
                                                     Tally& replies) {
        const bool params = (*n)++ % 2 == 0;
        QByteArray body =
            "--b\r\nContent-Disposition: form-data; name=\"upload\"; "
            "filename=\"a.png\"";
        // ";a" repeated 9,500,000 times, or "a:\r\n" 4,750,000 times: 19,000,000 bytes either way.
        // The last CRLF is chopped because the "\r\n\r\n" appended next ends that line and the
        // part header.
        body += params ? QByteArray(";a").repeated(9'500'000)
                       : "\r\n" + QByteArray("a:\r\n").repeated(4'750'000).chopped(2);
        body += "\r\n\r\nxx\r\n--b--\r\n";
        // Content-Length is taken from the body, so the request is well formed; only the part
        // header is outsized.
        const QByteArray request = upload +
                                   "Content-Type: multipart/form-data; boundary=b\r\n"
                                   "Content-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        replies.add((params ? "parameters " : "lines ") +
                    StatusOf(Exchange(port, request, kAttacker)));
      },
      256 + 256, "");

  // 3: heads that declare the whole budget between them and send nothing more.
  RunAttack(
      setup, "3: 16 heads declaring 16 MiB each, no body", threads, good, 16,
      [&](quint16 port, const std::atomic<bool>& stop, Tally& replies) {
        // Each of the 16 threads holds one socket whose head declares 16,777,216 bytes and sends
        // no body, then polls in 100 ms steps until the service answers or closes, or stop is set.
        const int fd = AttackerSocket(port);
        const QByteArray head = upload +
                                "Content-Type: multipart/form-data; boundary=b\r\n"
                                "Content-Length: 16777216\r\n\r\n";
        ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        std::string outcome;
        while (!stop && outcome.empty()) outcome = ReplyOn(fd, 100);
        replies.add(outcome.empty() ? "held to the end" : outcome);
        ::close(fd);
      },
      0, " (goal <= 2, no 503)");

  // 4: sockets that never send a byte, more than --max-connections (1024), reopened as they
  // are closed.
  RunAttack(
      setup, "4: 1100 silent connections, reopened when closed", threads, good, 1,
      [&](quint16 port, const std::atomic<bool>& stop, Tally& replies) {
        // One thread keeps 1100 slots. Every 50 ms a slot the service has closed (recv returns 0)
        // is closed here and counted, and every empty slot reconnects.
        std::vector<int> fds(1100, -1);
        while (!stop) {
          for (int& fd : fds) {
            char byte;
            // MSG_DONTWAIT makes a quiet socket return −1 at once and stay open; only an orderly
            // close counts.
            if (fd >= 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {
              ::close(std::exchange(fd, -1));
              replies.add("closed by the service");
            }
            if (fd < 0) fd = ConnectLoopback(port, kAttacker);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (const int fd : fds)
          if (fd >= 0) ::close(fd);
      },
      0, " (goal <= 2)");

  // 5: tiny pictures that take seconds each, 64 at a time.
  const QByteArray gif = WideCanvasGif();
  RunAttack(
      setup, "5: 64 uploads at a time of a 7000 x 7000 GIF of a few dozen bytes", threads, good, 64,
      [&](quint16 port, const std::atomic<bool>&, Tally& replies) {
        // 64 threads send the GIF over and over; after a 503 a thread waits 200 ms before trying
        // again.
        const HttpReply reply = Exchange(port, ToolRequest(QStringLiteral("x"), gif), kAttacker);
        replies.add(StatusOf(reply));
        if (reply.status == 503) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      },
      0, " (goal <= 2)");

  // 6: the same through nginx before two replicas.
  std::printf(
      "\n-- 6: 80 uploads at a time of that GIF through nginx before two replicas "
      "(each with its default workers, one a core)\n");
  QStringList replicaArguments;
  // --trusted-proxy is passed only when the decoder's --help lists it, so a build without it still
  // starts.
  if (setup.newOptions)
    replicaArguments += {QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")};
  DecoderProcess first(replicaArguments), second(replicaArguments);
  for (DecoderProcess* replica : {&first, &second}) {
    if (!setup.decoder.isEmpty()) replica->setProgram(setup.decoder);
    // Both replicas must start, or the scenario ends here; a missing nginx prints "skipped".
    if (const QString started = replica->start(); !started.isEmpty()) {
      std::printf("replica did not start: %s\n", qPrintable(started));
      return;
    }
  }
  NginxProcess nginx;
  if (const QString started = nginx.start(setup.nginxConfig, {first.address(), second.address()});
      !started.isEmpty()) {
    std::printf("skipped: %s\n", qPrintable(started));
    return;
  }
  const QByteArray request = ToolRequest(QStringLiteral("decoder"), good);
  Latencies quiet, during;
  GoodUploads(nginx.port(), request, 40, quiet);
  PeakRss rss({first.pid(), second.pid()});
  std::atomic<bool> stop{false};
  Tally replies;
  {
    // The same GIF load as scenario 5, with 80 threads, sent to nginx's port instead of a
    // service's.
    auto attackers = Attackers(
        80, nginx.port(), stop, replies, [&](quint16 port, const std::atomic<bool>&, Tally& tally) {
          const HttpReply reply = Exchange(port, ToolRequest(QStringLiteral("x"), gif), kAttacker);
          tally.add(StatusOf(reply));
          if (reply.status == 503) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    GoodUploads(nginx.port(), request, 40, during, kAttackTime);
    stop = true;
  }
  rss.finish();
  std::printf("attack replies: %s\n", replies.text().c_str());
  PrintLatencies(quiet, during, "");
  // 502 is counted on both sides, the goal being none for either.
  std::printf("502 replies: %d to the attacker, %d to the good client (goal 0)\n",
              replies.count("502"), during.replies.count("502"));
  std::printf("RSS of both replicas and their workers: %.0f MiB before, peak %.0f MiB\n",
              rss.beforeMib(), rss.peakMib());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // In-process decoding uses kLimits from here on.
  service::ConfigurePictureReading(kLimits);
  Corpus corpus;
  // Builds the picture corpus; if that fails the reason is printed and the run ends with 1.
  if (const QString made = corpus.make(); !made.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(made));
    return 1;
  }
  std::vector<Sample> samples;
  const QDir dir(corpus.dir());
  // Each .txt file, in name order, is one sample: the picture named by its base name, the text as
  // the expected reply, and a .format file beside it listing one format per line.
  for (const QString& file : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
    const QString name = QFileInfo(file).completeBaseName();
    samples.push_back(
        {name, ReadFileBytes(corpus.picture(name)),
         QString::fromUtf8(ReadFileBytes(dir.filePath(file))),
         QString::fromUtf8(ReadFileBytes(dir.filePath(name + QStringLiteral(".format"))))
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts)});
  }

  QStringList sections = app.arguments().mid(1);
  AttackSetup attackSetup;
  // For each option present and followed by a value, the value is stored and both are taken out of
  // the list; what is left are section names. An option given as the last argument stays and
  // matches no section.
  const std::map<std::string_view, QString*> paths{{"--decoder", &attackSetup.decoder},
                                                   {"--nginx-config", &attackSetup.nginxConfig},
                                                   {"--before", &attackSetup.before}};
  for (const auto& [option, path] : paths) {
    const qsizetype at = sections.indexOf(QLatin1String(option));
    if (at < 0 || at + 1 >= sections.size()) continue;
    *path = sections[at + 1];
    sections.remove(at, 2);
  }
  if (!attackSetup.decoder.isEmpty()) {
    QProcess help;
    help.start(attackSetup.decoder, {QStringLiteral("--help")});
    help.waitForFinished();
    // newOptions follows whether the given decoder's --help output mentions --trusted-proxy.
    attackSetup.newOptions = help.readAllStandardOutput().contains("--trusted-proxy");
  }

  // One client stands for many here: the sections below measure capacity, not fairness.
  DecoderProcess service({QStringLiteral("--threads"), QString::number(Cores()),
                          QStringLiteral("--max-client-share"), QStringLiteral("100")});
  // The shared service must start, or the run ends with 1.
  if (const QString started = service.start(); !started.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(started));
    return 1;
  }
  const auto upload = [&](const QByteArray& picture) {
    return Exchange(service.port(), ToolRequest(service.address(), picture));
  };
  // With no section named, every section runs.
  const auto want = [&](const char* section) {
    return sections.isEmpty() || sections.contains(QLatin1String(section));
  };
  // The "qr-ascii" picture scaled to fit 600 × 600 with its aspect kept, as PNG: the good client's
  // upload in the slow, burst, attack and flood sections and the clean throughput load.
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
      // Each side is measured three times in turn and each rate is divided by 3, so the sums are
      // means: 390, 400 and 410 give 400.
      for (int turn = 0; turn < 3; ++turn) {
        // Decoding in this process on one thread per core against the service with twice as many
        // uploading clients; the ratio is served over ceiling, e.g. 380 / 400 = 0.95.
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
    // A local Tally holding per-format counts, distinct from the thread-safe Tally above.
    struct Tally {
      int pictures = 0, service = 0, zbar = 0, zxing = 0;
    };
    QMap<QString, Tally> byFormat;
    for (const Sample& s : samples) {
      // Formats joined with '+', or "(none)" when the .format file lists none.
      const QString key =
          s.formats.isEmpty() ? QStringLiteral("(none)") : s.formats.join(QLatin1Char('+'));
      Tally& t = byFormat[key];
      ++t.pictures;
      const HttpReply reply = upload(s.bytes);
      // A picture counts as read right only when the reply's "txt" field equals the expected text
      // exactly.
      t.service += reply.json().value(QStringLiteral("txt")).toString() == s.txt;
      t.zbar += ZbarTxt(zbarimg, corpus.picture(s.name)) == s.txt;
      t.zxing += ZXingDefaultTxt(s.bytes) == s.txt;
    }
    std::printf("%-32s %8s %8s %8s %8s\n", "format", "pictures", "service", "zbarimg", "zxing");
    for (auto it = byFormat.cbegin(); it != byFormat.cend(); ++it) {
      const Tally& t = it.value();
      // Shares of pictures read right: 7 of 8 prints 0.88.
      std::printf("%-32s %8d %8.2f %8.2f %8.2f\n", qPrintable(it.key()), t.pictures,
                  double(t.service) / t.pictures, double(t.zbar) / t.pictures,
                  double(t.zxing) / t.pictures);
    }
  }

  if (want("latency")) {
    // Latency: one client, one upload at a time, against decoding the same pictures here.
    std::vector<double> served, local;
    // Five rounds over the whole corpus, an upload and then an in-process decode for each sample,
    // so each list ends with 5 × samples entries.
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
  // The open-file limit is raised to its hard maximum for the hundreds of sockets the later
  // sections hold; if it cannot be read it is left as it is.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (want("slow")) SlowClients(service, cleanPng);
  if (want("burst")) Burst(service, clean);
  if (want("attack")) AttackSection(attackSetup, cleanPng);
  // The photo flood runs when either "attack" or "flood" is asked for.
  if (want("attack") || want("flood"))
    PhotoFloodSection(attackSetup, cleanPng,
                      ReadFileBytes(corpus.picture(QStringLiteral("qr-photo"))));
  // The exit status is 0 only when stopping the shared service returns 0.
  return service.stop() == 0 ? 0 : 1;
}
