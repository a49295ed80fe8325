// The search's passes one by one on the shared picture set, in this process: what each pass
// reads that the passes before it missed, and what it costs. The figures the order of the
// passes and the stop rule are set from. Asserts nothing.
#include "Decode.h"
#include "SharedPictures.h"
#include "picture/Images.h"
#include "search/Passes.h"

#include <ZXing/ReadBarcode.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// Reads a whole file into memory; a path that cannot be opened gives an empty array, which callers
// then treat as an empty picture or an empty expected text, not as an error.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One code a picture's notes say it holds: a .txt note is compared as UTF-8 text, and a .bin note
// (binary set) byte for byte against the decoded bytes.
struct Expected {
  QByteArray content;
  bool binary = false;
};

// family is the folder name with its last dash-separated part cut off, so pictures in "qrcode-3"
// are tallied under "qrcode"; codes holds the expected codes in the order the notes list them.
struct Sample {
  QString path, family;
  std::vector<Expected> codes;  // empty: a picture without any code
};

// Walks every .png and .jpg under root, subfolders included, and pairs each with its notes by base
// name. It tries a .txt beside the picture first, then a .bin, then a folder <base>.codes, where
// each file in name order is one expected code and a .bin suffix makes it binary. A picture with
// none of these is kept only when its family starts with "falsepositives", as one that must yield
// no code; any other is dropped and never counted.
std::vector<Sample> LoadSamples(const QString& root) {
  std::vector<Sample> samples;
  QDirIterator it(root, {QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    Sample s{info.filePath(), info.dir().dirName().section(QLatin1Char('-'), 0, -2), {}};
    // completeBaseName drops only the last suffix, so "a.b.png" looks for "a.b.txt", "a.b.bin" and
    // "a.b.codes".
    const QString base = info.dir().filePath(info.completeBaseName());
    if (QFileInfo::exists(base + QStringLiteral(".txt"))) {
      s.codes.push_back({ReadAll(base + QStringLiteral(".txt")), false});
    } else if (QFileInfo::exists(base + QStringLiteral(".bin"))) {
      s.codes.push_back({ReadAll(base + QStringLiteral(".bin")), true});
    } else if (QDir codes(base + QStringLiteral(".codes")); codes.exists()) {
      for (const QFileInfo& c : codes.entryInfoList(QDir::Files, QDir::Name))
        s.codes.push_back({ReadAll(c.filePath()), c.suffix() == QStringLiteral("bin")});
    } else if (!s.family.startsWith(QStringLiteral("falsepositives"))) {
      // An unnoted picture outside the false-positive families is skipped, so it appears in no
      // family row and in no pass tally.
      continue;
    }
    samples.push_back(std::move(s));
  }
  // The iterator's order depends on the filesystem; sorting by path makes the printed miss,
  // several and false lines come out in the same order on every run.
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.path < b.path; });
  return samples;
}

// UPC-E's 8 digits as the UPC-A number they stand for.
QString ExpandUpcE(const QString& e) {
  // Any length other than 8 is passed through unchanged, so an odd read is still compared, just
  // without expansion.
  if (e.size() != 8) return e;
  // The first and last characters (number system and check digit) are kept as they are; only the
  // six in between are expanded, as chosen by the sixth of them. Example: "01234565" has m
  // "123456" and last '6', so the final branch gives "1234500006", and the result is
  // "012345000065".
  const QString m = e.mid(1, 6);
  const QChar last = m[5];
  QString a;
  // Example for this branch: m "123450" with last '0' gives "12" + "0" + "0000" + "345" =
  // "1200000345", ten digits like every other branch.
  if (last <= QLatin1Char('2'))
    a = m.left(2) + last + QStringLiteral("0000") + m.mid(2, 3);
  else if (last == QLatin1Char('3'))
    a = m.left(3) + QStringLiteral("00000") + m.mid(3, 2);
  else if (last == QLatin1Char('4'))
    a = m.left(4) + QStringLiteral("00000") + m[4];
  else
    a = m.left(5) + QStringLiteral("0000") + last;
  return e[0] + a + e[7];
}

// The other common writings the picture set's notes accept for the same content.
bool SameContent(const Expected& want, const service::Code& got) {
  if (want.binary) return got.bytes == want.content;
  const QString w = QString::fromUtf8(want.content);
  const QString t = got.text;
  if (t == w) return true;
  if (got.format == QStringLiteral("UPC-A") || got.format == QStringLiteral("UPC-E") ||
      got.format == QStringLiteral("EAN-13")) {
    QString digits = QString(t).remove(QLatin1Char(' '));
    // For UPC-E only the first 8 digits are the code; anything after them is an add-on, kept apart
    // so that expansion does not swallow it.
    QString main = digits.left(got.format == QStringLiteral("UPC-E") ? 8 : digits.size());
    if (got.format == QStringLiteral("UPC-E")) {
      const QString addOn = digits.mid(8);
      // Example: UPC-E "01234565" with add-on "12" becomes "0" + "012345000065" + "12", 15
      // characters; UPC-A "036000291452" becomes "0036000291452", matching a 13-digit EAN note.
      digits = QLatin1Char('0') + ExpandUpcE(main) + addOn;
    } else if (got.format == QStringLiteral("UPC-A")) {
      digits = QLatin1Char('0') + digits;
    }
    if (digits == w) return true;
    // A real add-on read where the expected text leaves it out.
    if ((digits.size() == 15 || digits.size() == 18) && digits.startsWith(w) && w.size() == 13)
      return true;
    return false;
  }
  if (got.format.startsWith(QStringLiteral("DataBar"))) {
    QString bare = t;
    // Example: "(01)09012345678908" becomes "0109012345678908".
    bare.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    if (bare == w) return true;
    // Here the unstripped text is compared: a note starting with "01" matches a read that is the
    // rest of it, e.g. note "0109012345678908" against read "09012345678908".
    if (w.startsWith(QStringLiteral("01")) && w.mid(2) == t) return true;
  }
  return false;
}

// right: every expected code matched by SameContent; exact: every one matched with identical text
// or bytes; codes: how many codes the search returned, used for false positives.
struct Score {
  bool right = false;
  bool exact = false;
  int codes = 0;
};

Score ScoreOf(const Sample& s, const std::vector<service::Code>& codes) {
  // right and exact start true only when codes are expected and are then ANDed per code; with no
  // expected code both stay false, so a false-positive picture never counts as right or exact.
  Score score{!s.codes.empty(), !s.codes.empty(), int(codes.size())};
  for (const Expected& e : s.codes) {
    score.right &= std::any_of(codes.begin(), codes.end(),
                               [&](const service::Code& c) { return SameContent(e, c); });
    score.exact &= std::any_of(codes.begin(), codes.end(), [&](const service::Code& c) {
      // exact ignores the alternative writings SameContent accepts; a UPC-A read matched only
      // through the leading "0" counts as right but not exact.
      return e.binary ? c.bytes == e.content : c.text == QString::fromUtf8(e.content);
    });
  }
  return score;
}

// Processor time of this thread: on a shared machine it counts the work, not the wait.
struct CpuClock {
  using time_point = double;  // milliseconds
  // CLOCK_THREAD_CPUTIME_ID counts only the calling thread's processor time, so work done on other
  // threads is not included in any figure.
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds and nanoseconds to milliseconds: 1 s and 500000000 ns give 1500.0.
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  }
};

// Milliseconds of this thread's processor time since a CpuClock::now() reading.
double Ms(CpuClock::time_point since) {
  return CpuClock::now() - since;
}

// One load and one ZXing search as a program using ZXing alone would make it.
double NativePass(const QByteArray& bytes, bool& found) {
  const auto start = CpuClock::now();
  const QImage grey = QImage::fromData(bytes).convertToFormat(QImage::Format_Grayscale8);
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                              ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
  // ZXing 1.4's own downscaling and several DataBar symbols end the process on some of
  // these pictures: left out.
  const auto formats = ZXing::BarcodeFormats(ZXing::BarcodeFormat::Any)
                           .setFlag(ZXing::BarcodeFormat::DataBar, false)
                           .setFlag(ZXing::BarcodeFormat::DataBarExpanded, false);
  found = !ZXing::ReadBarcodes(view, ZXing::DecodeHints()
                                         .setTryHarder(true)
                                         .setTryRotate(true)
                                         .setTryDownscale(false)
                                         .setFormats(formats))
               .empty();
  return Ms(start);
}

// Nearest rank on a sorted copy (v is taken by value, so the caller's order is kept): index
// floor(p × n), clamped to n − 1. With 10 values p 0.5 picks index 5 and p 0.9 and p 0.99 both
// pick index 9, the largest. An empty list gives 0.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

// For each picture: the whole DecodePicture, best of two runs; the native ZXing reference; where
// that reads something, the first pass alone and whether RoomForMore sees space for more codes;
// then the whole result scored into its family. Unless --whole-only is given, every pass is also
// run on its own on the picture. Then the family table, time percentiles and pass table are
// printed.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Arguments not starting with '-' are folders; only the first is used, and without any the
  // shared picture set is read.
  const QStringList folders =
      app.arguments().mid(1).filter(QRegularExpression(QStringLiteral("^[^-]")));
  const QString root = folders.isEmpty() ? SharedPictureSet().path() : folders.front();
  // --whole-only skips the per-pass runs and leaves the pass table out.
  const bool perPass = !app.arguments().contains(QStringLiteral("--whole-only"));
  // --cautious: the search a worker's crash is retried with.
  const service::ReadMode mode = app.arguments().contains(QStringLiteral("--cautious"))
                                     ? service::ReadMode::AllCodesCautiously
                                     : service::ReadMode::AllCodes;
  service::PictureLimits limits;
  limits.searchBudget = std::chrono::seconds(60);
  service::ConfigurePictureReading(limits);
  service::PreloadDecoders();
  const std::vector<Sample> samples = LoadSamples(root);

  // The passes in the order the search runs them; tally[i] belongs to passes[i].
  const auto passes = service::decode::SearchPasses();
  // alone: expected codes this pass reads when run on its own; added: of those, ones no earlier
  // pass in the order read; ms: the pass's processor time summed over all pictures.
  struct PassTally {
    int alone = 0, added = 0;
    double ms = 0;
  };
  std::vector<PassTally> tally(passes.size());
  struct Family {
    int pictures = 0, right = 0, exact = 0, falsePositives = 0;
  };
  QMap<QString, Family> families;
  // times: best whole-search ms per picture; ratios: whole time over native time and firstRatios:
  // first-pass time over native time, both only for pictures the native pass reads.
  std::vector<double> times, ratios, firstRatios;
  int withRoom = 0;
  for (const Sample& s : samples) {
    const QByteArray bytes = ReadAll(s.path);
    if (qEnvironmentVariableIsSet("SEARCH_BENCH_TRACE"))
      std::fprintf(stderr, "%s\n", qPrintable(s.path));
    // Each timed twice, the faster kept: the first run of a picture pays for cold caches.
    service::DecodeResult whole;
    // Starts at the largest double so the first run's time always replaces it.
    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < 2; ++run) {
      const auto start = CpuClock::now();
      // whole keeps the second run's result, which is the one scored below.
      whole = service::DecodePicture(bytes, limits, mode);
      best = std::min(best, Ms(start));
    }
    times.push_back(best);
    bool nativeFound = false;
    // Both calls write nativeFound, so it holds the second run's answer; the time kept is the
    // smaller. Example: 22 ms and 20 ms keep 20.
    const double native = std::min(NativePass(bytes, nativeFound), NativePass(bytes, nativeFound));
    if (nativeFound) {
      // Example: whole search 30 ms, native 20 ms: ratio 1.5.
      ratios.push_back(times.back() / native);
      service::decode::Found quick;
      double firstMs = std::numeric_limits<double>::max();
      for (int run = 0; run < 2; ++run) {
        const auto t = CpuClock::now();
        // Building the SearchPicture, grey conversion included, is inside the timed span, so
        // firstMs covers the same loading work as the whole search.
        service::decode::SearchPicture first(service::decode::ToGrey(QImage::fromData(bytes)),
                                             mode);
        quick = service::decode::SearchQuickly(first);
        firstMs = std::min(firstMs, Ms(t));
      }
      firstRatios.push_back(firstMs / native);
      // SEARCH_BENCH_SLOW prints pictures whose whole-search ratio is over 1.4 times the first
      // pass's, where later passes cost the most. Example: 3.0 against 2.0 is printed, since 3.0 >
      // 2.8.
      if (qEnvironmentVariableIsSet("SEARCH_BENCH_SLOW") &&
          ratios.back() > 1.4 * firstRatios.back())
        std::printf("slower %s: whole %.1f ms, first pass %.1f ms, %zu codes\n", qPrintable(s.path),
                    times.back(), firstMs, quick.codes.size());
      // RoomForMore is asked outside the timed runs, on its own grey copy, with the codes of the
      // last quick run.
      const QImage grey = service::decode::ToGrey(QImage::fromData(bytes));
      if (!quick.codes.empty() && service::decode::RoomForMore(grey, quick.codes)) {
        ++withRoom;
        if (qEnvironmentVariableIsSet("SEARCH_BENCH_ROOM"))
          std::printf("room %s\n", qPrintable(s.path));
      }
    }
    const Score score = ScoreOf(s, whole.codes);
    Family& f = families[s.family];
    ++f.pictures;
    f.right += score.right;
    f.exact += score.exact;
    // A false positive is a picture with no expected code that still yields a read; bools add as 0
    // or 1.
    f.falsePositives += s.codes.empty() && score.codes > 0;
    // Pictures expecting several codes always print how many were matched, whether or not the
    // picture scored right.
    if (s.codes.size() > 1) {
      int found = 0;
      for (const Expected& e : s.codes)
        found += std::any_of(whole.codes.begin(), whole.codes.end(),
                             [&](const service::Code& c) { return SameContent(e, c); });
      std::printf("several %s: %d of %zu codes, %zu results\n", qPrintable(s.path), found,
                  s.codes.size(), whole.codes.size());
    }
    if (!score.right && !s.codes.empty()) {
      QStringList got;
      // Each read as "format: text", joined with " | "; nothing after the colon when nothing was
      // read.
      for (const service::Code& c : whole.codes) got << c.format + QStringLiteral(": ") + c.text;
      std::printf("miss %s: %s\n", qPrintable(s.path), qPrintable(got.join(QStringLiteral(" | "))));
    }
    if (s.codes.empty() && score.codes > 0)
      std::printf("false %s: %s\n", qPrintable(s.path), qPrintable(whole.codes[0].text));
    if (!perPass) continue;
    const QImage picture = QImage::fromData(bytes);
    // A picture Qt cannot load gets no pass runs but is already counted in its family above.
    if (picture.isNull()) continue;
    // One SearchPicture serves every pass for this picture. Each pass gets an empty Found, so it
    // runs as if it came first and reports what it reads by itself.
    service::decode::SearchPicture search(service::decode::ToGrey(picture), mode);
    // Per expected code: whether a pass before found it.
    std::vector<bool> before(s.codes.size(), false);
    for (size_t i = 0; i < passes.size(); ++i) {
      const auto t = CpuClock::now();
      const service::decode::Found found = passes[i].run(search, {});
      tally[i].ms += Ms(t);
      for (size_t e = 0; e < s.codes.size(); ++e) {
        const bool right =
            std::any_of(found.codes.begin(), found.codes.end(),
                        [&](const service::Code& c) { return SameContent(s.codes[e], c); });
        tally[i].alone += right;
        // added counts a code only for the first pass in order that reads it, so the added column
        // sums to the expected codes any pass reads. Pictures with no expected code add only time.
        tally[i].added += right && !before[e];
        before[e] = before[e] || right;
      }
    }
  }
  std::printf("\n%-20s %8s %8s %8s %6s\n", "family", "pictures", "right", "exact", "false");
  // The "all" row is the sum of the family rows.
  Family all;
  for (auto it = families.cbegin(); it != families.cend(); ++it) {
    const Family& f = it.value();
    std::printf("%-20s %8d %8d %8d %6d\n", qPrintable(it.key()), f.pictures, f.right, f.exact,
                f.falsePositives);
    all.pictures += f.pictures;
    all.right += f.right;
    all.exact += f.exact;
    all.falsePositives += f.falsePositives;
  }
  std::printf("%-20s %8d %8d %8d %6d\n", "all", all.pictures, all.right, all.exact,
              all.falsePositives);
  std::printf("whole search p50 %.1f ms  p90 %.1f ms  p99 %.1f ms\n", Percentile(times, 0.5),
              Percentile(times, 0.9), Percentile(times, 0.99));
  std::printf("against one native ZXing pass, on the pictures it reads: p50 %.2f  p90 %.2f\n",
              Percentile(ratios, 0.5), Percentile(ratios, 0.9));
  std::printf("pictures with room for more codes after the first pass: %d\n", withRoom);
  std::printf("the first pass alone, against the same:                p50 %.2f  p90 %.2f\n",
              Percentile(firstRatios, 0.5), Percentile(firstRatios, 0.9));
  if (perPass) {
    std::printf("\n%-36s %8s %8s %10s\n", "pass (in order), codes found", "alone", "added",
                "total ms");
    for (size_t i = 0; i < passes.size(); ++i)
      std::printf("%-36s %8d %8d %10.0f\n", passes[i].name, tally[i].alone, tally[i].added,
                  tally[i].ms);
  }
  return 0;
}
