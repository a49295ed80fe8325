// Sheets of packed QR codes (make_sheets.py): codes read per kind of harm by the service's
// search without the QR locator's pass and with it, beside ZXing-C++ 1.4 alone (tryHarder,
// tryRotate), zbarimg and zxing-cpp 3.x; and the processor time of each search. Every figure
// is measured in this one run; asserts nothing.
//
// Usage: sheets_bench [FOLDER]  — the pictures of make_sheets.py, else written afresh with
// its default seed into a temporary folder (SHEETS_PER_KIND pictures a kind, default 5).
//        sheets_bench --locate PICTURE  — the locator's candidates in one picture.
#include "Decode.h"
#include "Readers.h"
#include "SearchedWithout.h"
#include "locate/QrLocator.h"
#include "locate/ReadQr.h"
#include "picture/BinaryPicture.h"
#include "picture/Images.h"
#include "search/CodeList.h"
#include "search/Passes.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

// The pass name handed to SearchedWithout when a picture is searched without the QR locator's
// pass; with the pass, nullptr is handed over instead.
constexpr char kPassName[] = "QR from its finders";

std::vector<service::Code> Searched(const QImage& picture, bool withPass) {
  return SearchedWithout(picture, withPass ? nullptr : kPassName);
}

// A set, so a code reported twice counts once. withFormat puts the format before the text, so that
// in SharedPictures the same text read as two formats stays two entries.
QSet<QString> Texts(const std::vector<service::Code>& codes, bool withFormat = false) {
  QSet<QString> texts;
  for (const service::Code& c : codes)
    texts.insert(withFormat ? c.format + QStringLiteral(": ") + c.text : c.text);
  return texts;
}

// Same for the external readers' Reading: text only, duplicates merged.
QSet<QString> Texts(const Reading& r) {
  QSet<QString> texts;
  for (const Found& f : r.codes) texts.insert(f.text);
  return texts;
}

// read counts reported texts the sheet holds, wrong counts those it does not. ms is summed over
// sheets.
struct Tally {
  int read = 0;
  int wrong = 0;
  double ms = 0;
};

// One row per kind of harm. readers is indexed like kReaders.
struct Row {
  int sheets = 0;
  int codes = 0;
  std::vector<Tally> readers;
};

// The order is fixed: main fills read[] and ms[] by these indices. read[withPass] relies on false
// being 0 and true being 1.
const char* const kReaders[] = {"service before", "service after", "ZXing 1.4", "zbarimg",
                                "zxing-cpp 3.x"};

// Each distinct reported text lands in read or wrong. Truth codes left unread are counted nowhere;
// they show only as read falling short of codes.
void Count(Tally& t, const QSet<QString>& truth, const QSet<QString>& read) {
  for (const QString& text : read) (truth.contains(text) ? t.read : t.wrong)++;
}

// Each cell is read and read/codes as a percent, e.g. 45 of 50 codes gives "45 90.0%", with " !n"
// appended when n wrong codes were reported. A row with no codes shows 0.0 rather than dividing by
// zero.
void Print(const std::map<QString, Row>& rows, const Row& all) {
  std::printf("%-12s %6s %6s", "harm", "sheets", "codes");
  for (const char* r : kReaders) std::printf(" %16s", r);
  std::printf("\n");
  const auto line = [&](const QString& name, const Row& row) {
    std::printf("%-12s %6d %6d", qPrintable(name), row.sheets, row.codes);
    for (const Tally& t : row.readers) {
      const QString cell = QStringLiteral("%1 %2%").arg(t.read).arg(
          row.codes ? 100.0 * t.read / row.codes : 0.0, 0, 'f', 1);
      std::printf(" %16s", qPrintable(t.wrong ? cell + QStringLiteral(" !%1").arg(t.wrong) : cell));
    }
    std::printf("\n");
  };
  for (const auto& [name, row] : rows) line(name, row);
  line(QStringLiteral("all"), all);
  std::printf("(!n: n codes reported that the sheet does not hold)\n\nms a sheet (processor)");
  // Only the first two readers are timed here by ThreadCpuMs. Indices 2 and 4 carry the readers'
  // own ms, and zbarimg's ms stays 0, so it is not printed.
  for (size_t i = 0; i < 2; ++i)
    std::printf("  %s %.0f", kReaders[i], all.sheets ? all.readers[i].ms / all.sheets : 0.0);
  std::printf("  (ZXing 1.4 %.0f, zxing-cpp 3.x %.0f, their own timing)\n",
              all.sheets ? all.readers[2].ms / all.sheets : 0.0,
              all.sheets ? all.readers[4].ms / all.sheets : 0.0);
}

// The pass must lose nothing the search reads today: every shared picture searched with it
// and without, the codes that differ listed.
void SharedPictures() {
  std::printf("\n== shared pictures: codes the pass adds or loses\n");
  const QString root = QStringLiteral(VELMARIN_SHARED_PICTURES);
  QDirIterator it(root, {QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files,
                  QDirIterator::Subdirectories);
  // Files are sorted so the listing comes out in the same order on every run.
  QStringList files;
  while (it.hasNext()) files << it.next();
  files.sort();
  int pictures = 0, added = 0, lost = 0;
  double before = 0, after = 0;
  for (const QString& f : files) {
    const QImage picture(f);
    // Pictures that fail to load are neither counted nor searched.
    if (picture.isNull()) continue;
    ++pictures;
    // Each timing covers both the search and turning its codes into a set.
    double start = ThreadCpuMs();
    const QSet<QString> without = Texts(Searched(picture, false), true);
    before += ThreadCpuMs() - start;
    start = ThreadCpuMs();
    const QSet<QString> with = Texts(Searched(picture, true), true);
    after += ThreadCpuMs() - start;
    const QString name = QDir(root).relativeFilePath(f);
    // Set differences: with - without are codes only the pass found, without - with the ones it
    // loses. Each is shown cut to 80 characters.
    for (const QString& c : with - without)
      ++added, std::printf("  added %s: %s\n", qPrintable(name), qPrintable(c.left(80)));
    for (const QString& c : without - with)
      ++lost, std::printf("  LOST  %s: %s\n", qPrintable(name), qPrintable(c.left(80)));
  }
  std::printf(
      "%d pictures: %d codes added, %d lost; processor time %.0f ms without the pass, "
      "%.0f ms with it\n",
      pictures, added, lost, before, after);
}

// What the locator makes of one picture: each candidate, whether it read.
int Locate(const QString& path) {
  // The grey picture is binarized for LocateQrCodes, which fills map. ReadQrCandidates then runs
  // over the same map before the candidates are printed.
  const QImage grey = service::decode::ToGrey(QImage(path));
  service::decode::CandidateMap map;
  service::decode::LocateQrCodes(grey, service::decode::BinaryPicture(grey), map);
  const service::decode::QrReading reading =
      service::decode::ReadQrCandidates(grey, map, {}, service::ReadMode::AllCodes);
  for (const service::decode::Candidate& c : map.candidates) {
    std::printf("%3d modules, %.2f px, evidence %.2f, %s%s:", c.modules, c.moduleSize, c.evidence,
                c.read ? "read" : "unread", c.lightOnDark ? ", light on dark" : "");
    for (const QPointF& p : c.corners) std::printf(" %.1f,%.1f", p.x(), p.y());
    std::printf("\n");
  }
  for (const service::Code& c : reading.codes)
    std::printf("read %s\n", qPrintable(c.text.left(12)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before QCoreApplication exists: started with only the helper argument, the program
  // runs ZXingAloneHelperMain instead of the bench and returns its result.
  if (argc == 2 && std::strcmp(argv[1], kZXingHelperArgument) == 0) return ZXingAloneHelperMain();
  QCoreApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--locate") == 0)
    return Locate(QString::fromLocal8Bit(argv[2]));
  // Made even when a folder is given, but only its path is used when no argument is given. The
  // written sheets go when it does.
  QTemporaryDir written;
  QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : written.path();
  if (argc <= 1) {
    const QString script = QStringLiteral(VELMARIN_SHEETS_SCRIPT);
    const QString perKind = qEnvironmentVariable("SHEETS_PER_KIND", QStringLiteral("5"));
    std::printf("writing sheets: %s %s --per-kind %s\n", qPrintable(script), qPrintable(folder),
                qPrintable(perKind));
    // Flushed so this line appears before the output of python3.
    std::fflush(stdout);
    if (QProcess::execute(QStringLiteral("python3"),
                          {script, folder, QStringLiteral("--per-kind"), perKind}) != 0) {
      std::printf("make_sheets.py failed\n");
      return 1;
    }
  }
  ZXingAlone zxing;
  // A failed start is only reported. The run goes on and zxing.read is still called for each
  // sheet.
  if (const QString why = zxing.start(); !why.isEmpty())
    std::printf("ZXing 1.4 alone: %s\n", qPrintable(why));
  // May be null. Then column 4 stays empty with 0 ms, and its name line is not printed.
  const std::unique_ptr<ZXingWasm> wasm = StartedZXingWasm();
  const Zbarimg zbarimg;
  std::map<QString, Row> rows;
  Row all;
  all.readers.resize(std::size(kReaders));
  const QStringList pictures =
      QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
  for (const QString& name : pictures) {
    const QString path = QDir(folder).filePath(name);
    // The sidecar shares the picture's name: chopped(4) drops ".jpg". Its first line is the kind,
    // the rest are the codes the sheet holds. Sheets without a readable or non-empty sidecar are
    // skipped.
    QFile sidecar(path.chopped(4) + QStringLiteral(".txt"));
    if (!sidecar.open(QIODevice::ReadOnly)) continue;
    QStringList lines =
        QString::fromUtf8(sidecar.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty()) continue;
    const QString kind = lines.takeFirst();
    // As a set, repeated lines count once, so codes counts distinct texts.
    const QSet<QString> truth(lines.begin(), lines.end());
    Row& row = rows[kind];
    row.readers.resize(std::size(kReaders));
    const QImage picture(path);
    std::vector<QSet<QString>> read(std::size(kReaders));
    std::vector<double> ms(std::size(kReaders), 0);
    // false fills index 0 ("service before"), true index 1 ("service after").
    for (const bool withPass : {false, true}) {
      const double start = ThreadCpuMs();
      read[withPass] = Texts(Searched(picture, withPass));
      ms[withPass] = ThreadCpuMs() - start;
    }
    const Reading byZXing = zxing.read(path, {});
    read[2] = Texts(byZXing);
    ms[2] = byZXing.ms;
    // zbarimg is read only when available. Its ms is never filled in, so it stays 0.
    if (zbarimg.available()) read[3] = Texts(zbarimg.read(path, false));
    if (wasm) {
      const Reading byWasm = wasm->read(path);
      read[4] = Texts(byWasm);
      ms[4] = byWasm.ms;
    }
    // SHEETS_MISSES=1 names the codes the search with the pass misses, for a closer look.
    if (qEnvironmentVariableIsSet("SHEETS_MISSES")) {
      // Misses are listed for the search with the pass only, index 1.
      for (const QString& t : truth - read[1])
        std::printf("missed %s: %s\n", qPrintable(name), qPrintable(t.left(12)));
    }
    // Each sheet adds to its kind's row and to the all row alike.
    for (Row* r : {&row, &all}) {
      ++r->sheets;
      r->codes += int(truth.size());
      for (size_t i = 0; i < std::size(kReaders); ++i) {
        Count(r->readers[i], truth, read[i]);
        r->readers[i].ms += ms[i];
      }
    }
  }
  std::printf("== QR codes read on %d generated sheets of packed codes, by harm\n", all.sheets);
  if (wasm) std::printf("zxing-cpp 3.x: %s\n", qPrintable(wasm->name()));
  Print(rows, all);
  // SHEETS_SKIP_SHARED leaves out the with-and-without comparison over the shared pictures.
  if (!qEnvironmentVariableIsSet("SHEETS_SKIP_SHARED")) SharedPictures();
  return 0;
}
