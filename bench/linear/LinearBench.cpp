// The readers of Telepen and DataBar Limited: their read rates on generated symbols under
// each kind of harm beside zxing-cpp 3.x (the zxing-wasm peer under node); and what the
// readers of those and DX film edge add to the search of a picture without those codes:
// their pass beside one plain ZXing pass on the same grey picture, on the shared pictures
// without any code and on large photos, in processor time. Measured in this one run; asserts
// nothing.
#include "FormatSamples.h"
#include "Harm.h"
#include "Readers.h"
#include "SharedPictures.h"
#include "engines/ZXingEngine.h"
#include "linear/LinearCodes.h"
#include "picture/Images.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

namespace decode = service::decode;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// This thread's processor time: the machine is shared, and waiting for a core is no cost of
// the work.
double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Median milliseconds of `runs` calls.
double Ms(const std::function<void()>& work, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double start = ThreadMs();
    work();
    times.push_back(ThreadMs() - start);
  }
  return Median(times);
}

struct Cost {
  double ours;
  double plain;
  int found;
};

Cost Measure(const QImage& grey, int runs) {
  Cost cost{};
  cost.ours = Ms([&] { cost.found = int(decode::linear::ReadLinearCodes(grey).size()); }, runs);
  cost.plain = Ms(
      [&] {
        decode::ReadWithZXing(decode::ViewOf(grey), decode::ThoroughHints(),
                              service::ReadMode::AllCodes);
      },
      runs);
  return cost;
}

void Print(const char* name, const QSize& size, const Cost& cost) {
  std::printf("%-34s %5dx%-5d %8.2f ms %9.2f ms %7.3f %6d\n", name, size.width(), size.height(),
              cost.ours, cost.plain, cost.ours / cost.plain, cost.found);
}

void Header(const char* title) {
  std::printf("\n== %s\n%-34s %11s %11s %12s %7s %6s\n", title, "picture", "size", "our pass",
              "ZXing pass", "ratio", "found");
}

// A linear symbol's modules as zint writes them, 20 modules tall, in a quiet zone of ten
// modules across and four above and below; null where zint fails.
QImage ZintSymbol(const QString& symbology, const QString& data) {
  const QByteArray modules =
      ZintDump({QStringLiteral("-b"), symbology, QStringLiteral("-d"), data}).value(0);
  if (modules.isEmpty()) return {};
  const int across = 10, above = 4, height = 20;
  QImage flat(int(modules.size()) + 2 * across, height + 2 * above, QImage::Format_Grayscale8);
  flat.fill(255);
  for (int y = above; y < above + height; ++y)
    for (qsizetype i = 0; i < modules.size(); ++i)
      if (modules[i] == '1') flat.scanLine(y)[across + i] = 0;
  return flat;
}

// Each reader's code holds the data: the element string's digits wrap DataBar Limited's.
bool Holds(const QStringList& texts, const QString& data) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const QString& t) { return t.contains(data); });
}

void ReadRates(ZXingWasm* peer) {
  constexpr int kSymbols = 6;
  std::printf("== read rates on generated symbols (zint), %d contents each: ours / %s\n", kSymbols,
              peer ? qPrintable(peer->name()) : "(peer skipped)");
  struct Kind {
    const char* name;
    const char* symbology;
    std::function<QString(QRandomGenerator&)> data;
  };
  const Kind kinds[] = {
      {"Telepen, 10 characters", "TELEPEN",
       [](QRandomGenerator& r) {
         QString text;
         for (int i = 0; i < 10; ++i) text += QChar(char16_t('!' + r.bounded(94)));
         return text;
       }},
      {"DataBar Limited", "DBAR_LTD",
       [](QRandomGenerator& r) {
         return QStringLiteral("%1%2")
             .arg(r.bounded(2))
             .arg(r.bounded(1000000000000LL), 12, 10, QLatin1Char('0'));
       }},
  };
  std::printf("%-26s", "harm");
  for (const Kind& kind : kinds) std::printf(" %24s", kind.name);
  std::printf("\n");
  QRandomGenerator random(127);
  for (const Harm& harm : CommonHarms()) {
    std::printf("%-26s", harm.name);
    for (const Kind& kind : kinds) {
      int ours = 0, theirs = 0, total = 0;
      for (int i = 0; i < kSymbols; ++i) {
        const QString data = kind.data(random);
        const QImage flat = ZintSymbol(QString::fromLatin1(kind.symbology), data);
        if (flat.isNull()) continue;
        ++total;
        const QImage picture = Photographed(flat, harm, random);
        QStringList texts;
        for (const service::Code& c : decode::linear::ReadLinearCodes(picture)) texts << c.text;
        ours += Holds(texts, data);
        if (peer) {
          QStringList found;
          for (const Found& f : peer->read(picture).codes) found << f.text;
          theirs += Holds(found, data);
        }
      }
      std::printf("          %5d/%-3d %3d/%-3d", ours, total, theirs, total);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList sections = app.arguments().mid(1);
  const auto wanted = [&](const char* s) {
    return sections.isEmpty() || sections.contains(QString::fromLatin1(s));
  };
  if (wanted("rates")) {
    const std::unique_ptr<ZXingWasm> peer = StartedZXingWasm();
    ReadRates(peer.get());
  }
  if (!wanted("cost")) return 0;
  const QDir shared = SharedPictureSet();

  Header("shared pictures without any code, median of 5");
  std::vector<double> ours, plain;
  for (const char* folder : {"falsepositives-1", "falsepositives-2"}) {
    const QDir dir(shared.filePath(QString::fromLatin1(folder)));
    for (const QString& name : dir.entryList(QDir::Files)) {
      const QImage grey = decode::ToGrey(QImage(dir.filePath(name)));
      if (grey.isNull()) continue;
      const Cost cost = Measure(grey, 5);
      Print(qPrintable(QString::fromLatin1(folder) + u'/' + name), grey.size(), cost);
      ours.push_back(cost.ours);
      plain.push_back(cost.plain);
    }
  }
  if (ours.empty()) {
    std::printf("skipped: no shared pictures beside the source tree\n");
  } else {
    double sumOurs = 0, sumPlain = 0;
    for (double v : ours) sumOurs += v;
    for (double v : plain) sumPlain += v;
    std::printf("%-34s %11s %8.2f ms %9.2f ms %7.3f   (medians over pictures)\n", "all", "",
                Median(ours), Median(plain), Median(ours) / Median(plain));
    std::printf("%-34s %11s %8.2f ms %9.2f ms %7.3f   (sums)\n", "", "", sumOurs, sumPlain,
                sumOurs / sumPlain);
  }

  // Large photos: paper with noise, a textured scene, a QR code on a table. The search runs
  // the pass on the half-size copy of a photo this large.
  Header("12-megapixel photos without these codes, median of 3");
  QTemporaryDir dir;
  const auto made = [&](const char* name, const QStringList& args) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QProcess convert;
    convert.start(QStringLiteral("convert"), args + QStringList{path});
    return convert.waitForFinished(300000) && convert.exitCode() == 0 ? path : QString();
  };
  const QStringList size{QStringLiteral("-size"), QStringLiteral("4000x3000")};
  const std::pair<const char*, QString> photos[] = {
      {"paper with noise",
       made("noise.jpg", size + QStringList{QStringLiteral("xc:#cfcabd"), QStringLiteral("-seed"),
                                            QStringLiteral("5"), QStringLiteral("-attenuate"),
                                            QStringLiteral("1.2"), QStringLiteral("+noise"),
                                            QStringLiteral("Gaussian")})},
      {"textured scene",
       made("scene.jpg", size + QStringList{QStringLiteral("-seed"), QStringLiteral("7"),
                                            QStringLiteral("plasma:"), QStringLiteral("-blur"),
                                            QStringLiteral("0x2")})},
      {"stripes (a fence, a shelf)",
       made("stripes.jpg",
            size + QStringList{QStringLiteral("pattern:verticalsaw"), QStringLiteral("-seed"),
                               QStringLiteral("3"), QStringLiteral("+noise"),
                               QStringLiteral("Gaussian")})},
  };
  for (const auto& [name, path] : photos) {
    if (path.isEmpty()) {
      std::printf("%-34s skipped: ImageMagick's convert failed\n", name);
      continue;
    }
    const QImage full = decode::ToGrey(QImage(path));
    Print(name, full.size(), Measure(full, 3));
    const QImage half = decode::Scaled(full, 0.5);
    Print(qPrintable(QString::fromLatin1(name) + QStringLiteral(", half size")), half.size(),
          Measure(half, 3));
  }
  return 0;
}
