// What the readers of Telepen, DataBar Limited and DX film edge add to the search of a
// picture without those codes: their pass beside one plain ZXing pass on the same grey
// picture, on the shared pictures without any code and on large photos, in processor time.
// Measured in this one run; asserts nothing.
#include "Images.h"
#include "ZXingEngine.h"
#include "linear/LinearCodes.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QDir shared(QStringLiteral(VELMARIN_SHARED_PICTURES));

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
