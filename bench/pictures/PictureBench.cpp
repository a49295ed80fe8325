// Detection and latency of velmarin-decoder on the shared set of real pictures, beside
// ZXing-C++ 1.4 alone, zbarimg and zxing-cpp 3.x (zxing-wasm under node); codes found on
// generated photos of several codes; its time on large photos. Every figure is measured in
// this one run; asserts nothing.
#include "DecoderHarness.h"
#include "Readers.h"
#include "Samples.h"
#include "SeveralCodes.h"
#include "SharedPictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Each picture's time is the median of this many reads, taken in turns with the peers', so
// that the other loads of a shared machine fall on both sides alike.
constexpr int kTimingRounds = 3;

enum ReaderIndex { kService, kZXing, kZbar, kWasm, kReaders };

struct Outcome {
  const Sample* sample = nullptr;
  std::array<Reading, kReaders> readings;        // from the first round
  std::array<std::vector<double>, kReaders> ms;  // every round's time
  double medianMs(int reader) const { return Percentile(ms[reader], 0.5); }
};

ZXingOptions OptionsFor(const Sample& s) {
  ZXingOptions o;
  o.codabarStartEnd = s.family == QLatin1String("codabar");
  o.code39FullAscii = s.family == QLatin1String("code39");
  return o;
}

bool AddOnFolder(const Sample& s) {
  return s.family.endsWith(QLatin1String("-extension"));
}

QString Shown(const Reading& r) {
  if (!r.failure.isEmpty()) return QStringLiteral("(") + r.failure + QStringLiteral(")");
  QStringList parts;
  for (const Found& f : r.codes) {
    QString text = f.text.left(40);
    for (QChar& c : text) {
      if (c.unicode() < 0x20) c = QChar(0x2423);
    }
    parts << f.format + QStringLiteral(" \"") + text + QLatin1Char('"');
  }
  return parts.isEmpty() ? QStringLiteral("nothing") : parts.join(QStringLiteral(", "));
}

std::vector<Outcome> ReadAll(const std::vector<Sample>& samples, const DecoderProcess& service,
                             ZXingAlone& zxing, const Zbarimg& zbarimg, ZXingWasm* wasm) {
  std::vector<Outcome> outcomes;
  outcomes.reserve(samples.size());
  for (const Sample& s : samples) {
    Outcome o;
    o.sample = &s;
    const QByteArray picture = ReadFileBytes(s.path);
    for (int round = 0; round < kTimingRounds; ++round) {
      std::array<Reading, kReaders> r;
      r[kService] = ByService(service, picture);
      if (wasm) r[kWasm] = wasm->read(s.path);
      r[kZXing] = zxing.read(s.path, OptionsFor(s));
      for (int i : {kService, kZXing, kWasm}) {
        if (r[i].failure.isEmpty() && (i != kWasm || wasm)) o.ms[i].push_back(r[i].ms);
      }
      if (round == 0) o.readings = r;
    }
    const bool binary =
        std::any_of(s.codes.begin(), s.codes.end(), [](const Expected& e) { return e.isBinary; });
    o.readings[kZbar] = zbarimg.read(s.path, AddOnFolder(s), binary);
    outcomes.push_back(std::move(o));
    if (outcomes.size() % 50 == 0)
      std::fprintf(stderr, "picture_bench: %zu of %zu pictures read\n", outcomes.size(),
                   samples.size());
  }
  return outcomes;
}

struct Tally {
  int pictures = 0;
  int service = 0, serviceExact = 0, zxing = 0, zbar = 0, wasm = 0, anyPeer = 0;
  int bestPeer() const { return std::max({zxing, zbar, wasm}); }
  void add(const Outcome& o) {
    const Sample& s = *o.sample;
    const auto right = [&](int i) { return ReadRight(s, o.readings[i], Writing::Common); };
    ++pictures;
    service += right(kService);
    serviceExact += ReadRight(s, o.readings[kService], Writing::Exact);
    zxing += right(kZXing);
    zbar += right(kZbar);
    wasm += right(kWasm);
    anyPeer += right(kZXing) || right(kZbar) || right(kWasm);
  }
};

void PrintRow(const QString& name, const Tally& t) {
  std::printf("%-26s %8d %8d %8d %10d %8d %13d %9d%s\n", qPrintable(name), t.pictures, t.service,
              t.serviceExact, t.zxing, t.zbar, t.wasm, t.anyPeer,
              t.service < t.bestPeer() ? "  < below best peer" : "");
}

void PrintHeader() {
  std::printf("%-26s %8s %8s %8s %10s %8s %13s %9s\n", "format", "pictures", "service", "exact",
              "ZXing 1.4", "zbarimg", "zxing-cpp 3.x", "any peer");
}

void Detection(const std::vector<Outcome>& outcomes, const QString& wasmName) {
  std::printf(
      "right: a result gives the expected content exactly or in another common writing (UPC-A "
      "in 12 digits,\nUPC-E in 8, an add-on after a space or as a code of its own, a real add-on "
      "the expected text leaves out,\nGS1 DataBar as (01)... or as its 14-digit GTIN); a picture "
      "of several codes only when every one is read.\n'exact': the service's results with the "
      "expected text (or bytes) as written. 'any peer': ZXing 1.4,\nzbarimg or zxing-cpp 3.x.\n");
  std::printf("zxing-cpp 3.x: %s\n", qPrintable(wasmName));
  Tally halves[2], all, noCode{};
  int falsePositives[kReaders] = {};
  for (Half half : {Half::FirstTable, Half::OtherFormats}) {
    std::printf(half == Half::FirstTable ? "\n-- formats of the set's first table\n"
                                         : "\n-- other formats\n");
    PrintHeader();
    QMap<QString, Tally> byFamily;
    for (const Outcome& o : outcomes) {
      if (o.sample->holdsNoCode() || o.sample->half != half) continue;
      byFamily[o.sample->family].add(o);
      halves[int(half)].add(o);
      all.add(o);
    }
    for (auto it = byFamily.cbegin(); it != byFamily.cend(); ++it) PrintRow(it.key(), it.value());
    PrintRow(QStringLiteral("all of this half"), halves[int(half)]);
  }
  std::printf("\n");
  PrintRow(QStringLiteral("all pictures with codes"), all);
  for (const Outcome& o : outcomes) {
    if (!o.sample->holdsNoCode()) continue;
    ++noCode.pictures;
    for (int i = 0; i < kReaders; ++i) falsePositives[i] += !o.readings[i].codes.isEmpty();
  }
  std::printf("%-26s %8d %8d %8s %10d %8d %13d   (pictures with any result)\n",
              "no code: false positives", noCode.pictures, falsePositives[kService], "",
              falsePositives[kZXing], falsePositives[kZbar], falsePositives[kWasm]);
  int servicePeerToo = 0;
  for (const Outcome& o : outcomes) {
    const auto right = [&](int i) { return ReadRight(*o.sample, o.readings[i], Writing::Common); };
    servicePeerToo += !o.sample->holdsNoCode() && right(kService) &&
                      (right(kZXing) || right(kZbar) || right(kWasm));
  }
  std::printf(
      "\nread by at least one peer: %d of %d pictures; the service reads %d of them, and %d that "
      "no peer reads\n",
      all.anyPeer, all.pictures, servicePeerToo, all.service - servicePeerToo);

  const char* names[kReaders] = {"service", "ZXing 1.4", "zbarimg", "zxing-cpp 3.x"};
  std::printf("\nread by a peer, not by the service (what the service gave):\n");
  for (const Outcome& o : outcomes) {
    const Sample& s = *o.sample;
    if (s.holdsNoCode() || ReadRight(s, o.readings[kService], Writing::Common)) continue;
    QStringList by;
    for (int i : {kZXing, kZbar, kWasm}) {
      if (ReadRight(s, o.readings[i], Writing::Common)) by << QString::fromLatin1(names[i]);
    }
    if (by.isEmpty()) continue;
    std::printf("  %-40s by %s; service: %s\n",
                qPrintable(s.folder + '/' + QFileInfo(s.path).fileName()),
                qPrintable(by.join(QStringLiteral(", "))), qPrintable(Shown(o.readings[kService])));
  }
  std::printf("read by no reader:\n");
  for (const Outcome& o : outcomes) {
    const Sample& s = *o.sample;
    bool any = false;
    for (int i = 0; i < kReaders; ++i) any = any || ReadRight(s, o.readings[i], Writing::Common);
    if (!s.holdsNoCode() && !any)
      std::printf("  %s\n", qPrintable(s.folder + '/' + QFileInfo(s.path).fileName()));
  }
  std::printf("false positives on the pictures without any code:\n");
  for (const Outcome& o : outcomes) {
    if (!o.sample->holdsNoCode()) continue;
    for (int i = 0; i < kReaders; ++i) {
      if (!o.readings[i].codes.isEmpty())
        std::printf("  %-40s %s: %s\n",
                    qPrintable(o.sample->folder + '/' + QFileInfo(o.sample->path).fileName()),
                    names[i], qPrintable(Shown(o.readings[i])));
    }
  }
  // A reader that stops on a picture mostly does so on a whole folder: counted per folder.
  for (int i = 0; i < kReaders; ++i) {
    QMap<QString, int> byFolder;
    QString failure;
    for (const Outcome& o : outcomes) {
      if (o.readings[i].failure.isEmpty()) continue;
      ++byFolder[o.sample->folder];
      failure = o.readings[i].failure;
    }
    if (byFolder.isEmpty()) continue;
    QStringList folders;
    int pictures = 0;
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
      folders << QStringLiteral("%1 (%2)").arg(it.key()).arg(it.value());
      pictures += it.value();
    }
    std::printf("%s gave no answer on %d pictures (\"%s\"): %s\n", names[i], pictures,
                qPrintable(failure), qPrintable(folders.join(QStringLiteral(", "))));
  }
}

void Latency(const std::vector<Outcome>& outcomes) {
  std::printf(
      "\n== latency per picture (median of %d reads each), one client: the service over HTTP "
      "beside zxing-cpp 3.x in process\n",
      kTimingRounds);
  std::printf("%-22s %8s %12s %12s %14s %14s %18s %18s\n", "pictures", "count", "service p50",
              "service p90", "zxing-cpp p50", "zxing-cpp p90", "p50 ratio (<=1.5)",
              "p90 ratio (<=2)");
  const auto group = [&](const char* name, auto keep) {
    std::vector<double> ours, peer;
    for (const Outcome& o : outcomes) {
      if (!keep(*o.sample) || o.ms[kService].empty() || o.ms[kWasm].empty()) continue;
      ours.push_back(o.medianMs(kService));
      peer.push_back(o.medianMs(kWasm));
    }
    if (ours.empty()) return;
    std::printf("%-22s %8zu %9.1f ms %9.1f ms %11.1f ms %11.1f ms %18.2f %18.2f\n", name,
                ours.size(), Percentile(ours, 0.5), Percentile(ours, 0.9), Percentile(peer, 0.5),
                Percentile(peer, 0.9), Percentile(ours, 0.5) / Percentile(peer, 0.5),
                Percentile(ours, 0.9) / Percentile(peer, 0.9));
  };
  group("first table's formats",
        [](const Sample& s) { return !s.holdsNoCode() && s.half == Half::FirstTable; });
  group("other formats",
        [](const Sample& s) { return !s.holdsNoCode() && s.half == Half::OtherFormats; });
  group("without any code", [](const Sample& s) { return s.holdsNoCode(); });
  group("all", [](const Sample&) { return true; });

  std::printf(
      "\n== on the pictures ZXing-C++ 1.4 alone reads right: the service over HTTP against one "
      "native in-process\nZXing 1.4 pass (load, grey, ReadBarcodes) per picture\n");
  std::printf("%-22s %8s %12s %14s %20s %14s\n", "pictures", "count", "service p50",
              "ZXing 1.4 p50", "ratio median (<=1.3)", "ratio p90");
  const auto versus = [&](const char* name, auto keep) {
    std::vector<double> ratios, ours, native;
    for (const Outcome& o : outcomes) {
      if (!keep(*o.sample) || !ReadRight(*o.sample, o.readings[kZXing], Writing::Common) ||
          o.ms[kService].empty() || o.ms[kZXing].empty())
        continue;
      ours.push_back(o.medianMs(kService));
      native.push_back(o.medianMs(kZXing));
      ratios.push_back(ours.back() / native.back());
    }
    if (ratios.empty()) return;
    std::printf("%-22s %8zu %9.1f ms %11.1f ms %20.2f %14.2f\n", name, ratios.size(),
                Percentile(ours, 0.5), Percentile(native, 0.5), Percentile(ratios, 0.5),
                Percentile(ratios, 0.9));
  };
  versus("first table's formats", [](const Sample& s) { return s.half == Half::FirstTable; });
  versus("other formats", [](const Sample& s) { return s.half == Half::OtherFormats; });
  versus("all", [](const Sample&) { return true; });
}

void DetectionAndLatency(const QString& root, const DecoderProcess& service, ZXingAlone& zxing,
                         const Zbarimg& zbarimg, ZXingWasm* wasm, const QString& wasmName) {
  QStringList unscored;
  const std::vector<Sample> samples = LoadSamples(root, unscored);
  std::printf("== detection on %zu real pictures (%s)\n", samples.size(), qPrintable(root));
  if (!unscored.isEmpty())
    std::printf("without expected content, not scored: %s\n",
                qPrintable(unscored.join(QStringLiteral(", "))));
  const std::vector<Outcome> outcomes = ReadAll(samples, service, zxing, zbarimg, wasm);
  Detection(outcomes, wasmName);
  Latency(outcomes);
}

void LargePhotos(const DecoderProcess& service, ZXingAlone& zxing, const Zbarimg& zbarimg) {
  QTemporaryDir dir;
  const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
  const auto run = [](const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitCode() == 0;
  };
  const QString code = path("code.png");
  const QStringList photo{QStringLiteral("-size"),
                          QStringLiteral("4000x3000"),
                          QStringLiteral("xc:#cfcabd"),
                          QStringLiteral("("),
                          code,
                          QStringLiteral("-rotate"),
                          QStringLiteral("5"),
                          QStringLiteral(")"),
                          QStringLiteral("-geometry"),
                          QStringLiteral("+1500+1000"),
                          QStringLiteral("-composite")};
  const bool made =
      run(QStringLiteral("qrencode"),
          {QStringLiteral("-s"), QStringLiteral("12"), QStringLiteral("-o"), code,
           QStringLiteral("large photo of a code")}) &&
      run(QStringLiteral("convert"),
          photo + QStringList{QStringLiteral("-blur"), QStringLiteral("0x1"),
                              QStringLiteral("-quality"), QStringLiteral("90"),
                              path("clean.jpg")}) &&
      run(QStringLiteral("convert"),
          photo +
              QStringList{QStringLiteral("-blur"), QStringLiteral("0x1.5"), QStringLiteral("-seed"),
                          QStringLiteral("5"), QStringLiteral("-attenuate"), QStringLiteral("1.2"),
                          QStringLiteral("+noise"), QStringLiteral("Gaussian"),
                          QStringLiteral("-quality"), QStringLiteral("90"), path("noisy.jpg")}) &&
      run(QStringLiteral("convert"),
          {QStringLiteral("-size"), QStringLiteral("4000x3000"), QStringLiteral("xc:#cfcabd"),
           QStringLiteral("-seed"), QStringLiteral("5"), QStringLiteral("-attenuate"),
           QStringLiteral("1.2"), QStringLiteral("+noise"), QStringLiteral("Gaussian"),
           QStringLiteral("-quality"), QStringLiteral("90"), path("none.jpg")});
  std::printf("\n== 12-megapixel JPEG photos, p50 of 5\n");
  if (!made) {
    std::printf("skipped: qrencode or ImageMagick's convert missing\n");
    return;
  }
  std::printf("%-22s %9s %9s %18s %9s\n", "photo", "service", "found", "full size, 1 pass",
              "zbarimg");
  ZXingOptions fullSize;
  fullSize.downscale = true;
  double noneService = 0, nonePass = 0;
  for (const char* name : {"clean.jpg", "noisy.jpg", "none.jpg"}) {
    const QByteArray picture = ReadFileBytes(path(name));
    std::vector<double> ours, pass, zbar;
    bool found = false;
    for (int i = 0; i < 5; ++i) {
      const Reading r = ByService(service, picture);
      ours.push_back(r.ms);
      found = std::any_of(r.codes.begin(), r.codes.end(), [](const Found& f) {
        return f.text == QLatin1String("large photo of a code");
      });
      if (const Reading z = zxing.read(path(name), fullSize); z.failure.isEmpty())
        pass.push_back(z.ms);
      if (zbarimg.available()) zbar.push_back(zbarimg.read(path(name), false).ms);
    }
    std::printf("%-22s %6.0f ms %9s %15.0f ms %6.0f ms\n", name, Percentile(ours, 0.5),
                found ? "yes" : "no", Percentile(pass, 0.5), Percentile(zbar, 0.5));
    if (std::strcmp(name, "none.jpg") == 0) {
      noneService = Percentile(ours, 0.5);
      nonePass = Percentile(pass, 0.5);
    }
  }
  std::printf(
      "photo without any code: service %.0f ms (goal <= 1500 ms), %.2f x one full-size load and "
      "pass (goal <= 1.5)\n",
      noneService, nonePass > 0 ? noneService / nonePass : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kZXingHelperArgument) == 0) return ZXingAloneHelperMain();
  QCoreApplication app(argc, argv);
  // Sections named on the command line run alone.
  const QStringList only = app.arguments().mid(1);
  const QStringList sections{QStringLiteral("set"), QStringLiteral("several"),
                             QStringLiteral("photos")};
  for (const QString& name : only) {
    if (!sections.contains(name)) {
      std::fprintf(stderr, "usage: picture_bench [set] [several] [photos]\n");
      return 2;
    }
  }
  const auto wanted = [&](const char* section) {
    return only.isEmpty() || only.contains(QLatin1String(section));
  };

  DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1")});
  if (const QString started = service.start(); !started.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(started));
    return 1;
  }
  ZXingAlone zxing;
  if (const QString started = zxing.start(); !started.isEmpty()) {
    std::fprintf(stderr, "ZXing-C++ 1.4 helper: %s\n", qPrintable(started));
    return 1;
  }
  const Zbarimg zbarimg;
  if (!zbarimg.available()) std::printf("zbarimg not installed: its columns stay 0\n");
  ZXingWasm wasm(QStringLiteral(VELMARIN_BENCH_PEERS));
  const QString wasmMissing = wasm.start();
  if (!wasmMissing.isEmpty())
    std::printf("zxing-cpp 3.x (zxing-wasm) skipped: %s\n", qPrintable(wasmMissing));
  ZXingWasm* peer = wasmMissing.isEmpty() ? &wasm : nullptr;

  const QString root = SharedPictureSet().path();
  if (wanted("set") && QDir(root).exists()) {
    DetectionAndLatency(root, service, zxing, zbarimg, peer, wasm.name());
  } else if (wanted("set")) {
    std::printf("== detection and latency skipped: no picture set at %s\n", qPrintable(root));
  }
  if (wanted("several")) SeveralCodes(service, zxing, zbarimg, peer, wasm.name());
  if (wanted("photos")) LargePhotos(service, zxing, zbarimg);
  return service.stop() == 0 ? 0 : 1;
}
