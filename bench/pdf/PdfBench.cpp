// A 10-page invoice-like PDF, a QR code on each page: the time to all codes through
// velmarin-decoder beside zbarimg on the same file, measured in this one run; asserts nothing.
// `pdf_bench DIR` keeps the two PDF files in DIR.
#include "DecoderHarness.h"
#include "FormatSamples.h"
#include "ServiceHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPages = 10;
constexpr int kRuns = 5;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Run {
  double ms = 0;
  int codes = 0;
  QString note;
};

Run ByService(quint16 port, const QByteArray& pdf) {
  std::vector<double> times;
  Run run;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    const HttpReply reply = Exchange(port, Upload(pdf));
    times.push_back(Ms(start));
    run.codes = int(reply.json().value(QStringLiteral("results")).toArray().size());
    run.note = reply.json().value(QStringLiteral("message")).toString();
  }
  run.ms = Median(times);
  return run;
}

Run ByZbarimg(const QString& zbarimg, const QString& path) {
  std::vector<double> times;
  Run run;
  for (int i = 0; i < kRuns; ++i) {
    QProcess p;
    const auto start = Clock::now();
    p.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    p.waitForFinished(120000);
    times.push_back(Ms(start));
    const QByteArray out = p.readAllStandardOutput().trimmed();
    run.codes = out.isEmpty() ? 0 : int(out.count('\n') + 1);
    run.note = QStringLiteral("exit %1: %2")
                   .arg(p.exitCode())
                   .arg(QString::fromUtf8(p.readAllStandardError().trimmed().left(200)));
  }
  run.ms = Median(times);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList texts;
  for (int i = 1; i <= kPages; ++i)
    texts << QStringLiteral("01,10,0440019001%1,1234%2,%3.00,20260105,CHK%1")
                 .arg(i, 2, 10, QLatin1Char('0'))
                 .arg(i * 1111, 4, 10, QLatin1Char('0'))
                 .arg(i * 100);
  DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1")});
  const QString started = service.start();
  if (!started.isEmpty()) {
    std::fprintf(stderr, "pdf_bench: %s\n", qPrintable(started));
    return 1;
  }
  const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  QTemporaryDir temporary;
  const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path());
  std::printf("%d-page invoice PDF, a QR code a page; median of %d runs, one decoder worker\n",
              kPages, kRuns);
  for (const bool paths : {false, true}) {
    const QByteArray pdf = PdfInvoices(texts, paths);
    const QString path =
        dir.filePath(paths ? QStringLiteral("paths.pdf") : QStringLiteral("images.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) return 1;
    file.close();
    const Run ours = ByService(service.port(), pdf);
    std::printf("\nQR codes as %s (%lld bytes)\n", paths ? "filled paths" : "embedded images",
                static_cast<long long>(pdf.size()));
    std::printf("  velmarin-decoder  %8.1f ms  %2d of %d codes  %s\n", ours.ms, ours.codes, kPages,
                qPrintable(ours.note));
    if (zbarimg.isEmpty()) {
      std::printf("  zbarimg           not installed\n");
      continue;
    }
    const Run zbar = ByZbarimg(zbarimg, path);
    std::printf("  zbarimg           %8.1f ms  %2d of %d codes  %s\n", zbar.ms, zbar.codes, kPages,
                qPrintable(zbar.note));
    if (zbar.codes > 0)
      std::printf("  time ratio velmarin-decoder / zbarimg: %.2f\n", ours.ms / zbar.ms);
    else
      std::printf("  no time ratio: zbarimg read no code of the file\n");
  }
  return 0;
}
