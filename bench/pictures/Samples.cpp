#include "Samples.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<Expected> ExpectedAt(const QString& base) {
  Expected e;
  if (QFileInfo::exists(base + QStringLiteral(".txt"))) {
    e.text = QString::fromUtf8(ReadAll(base + QStringLiteral(".txt")));
    return e;
  }
  if (QFileInfo::exists(base + QStringLiteral(".bin"))) {
    e.binary = ReadAll(base + QStringLiteral(".bin"));
    e.isBinary = true;
    return e;
  }
  return std::nullopt;
}

// NAME.codes/1.txt, 2.bin, ... in the order of their numbers.
QList<Expected> CodesFolder(const QString& dir) {
  QFileInfoList files =
      QDir(dir).entryInfoList({QStringLiteral("*.txt"), QStringLiteral("*.bin")}, QDir::Files);
  std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
    return a.completeBaseName().toInt() < b.completeBaseName().toInt();
  });
  QList<Expected> codes;
  for (const QFileInfo& f : files) {
    if (auto e = ExpectedAt(f.dir().filePath(f.completeBaseName()))) codes << *e;
  }
  return codes;
}

Half HalfOf(const QString& folder, const QString& family) {
  // The README's first table covers these formats; its structured-append folders of the
  // same formats are listed under the other formats.
  static const QSet<QString> firstTable{
      QStringLiteral("qrcode"),  QStringLiteral("ean13"),      QStringLiteral("ean13-extension"),
      QStringLiteral("code128"), QStringLiteral("datamatrix"), QStringLiteral("pdf417"),
      QStringLiteral("aztec")};
  static const QSet<QString> structuredAppend{QStringLiteral("qrcode-7"),
                                              QStringLiteral("pdf417-4")};
  return firstTable.contains(family) && !structuredAppend.contains(folder) ? Half::FirstTable
                                                                           : Half::OtherFormats;
}

bool AllDigits(const QString& s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit(); });
}

// The 8-digit UPC-E form of a 12-digit UPC-A number, where it has one.
QString UpcEOf(const QString& a) {
  if (a.size() != 12 || (a[0] != QLatin1Char('0') && a[0] != QLatin1Char('1'))) return {};
  const QString m = a.mid(1, 5), p = a.mid(6, 5);
  const QChar check = a[11];
  QString six;
  if (m.mid(3) == QLatin1String("00") && m[2] <= QLatin1Char('2') &&
      p.startsWith(QLatin1String("00"))) {
    six = m.left(2) + p.mid(2) + m[2];
  } else if (m.mid(3) == QLatin1String("00") && p.startsWith(QLatin1String("000"))) {
    six = m.left(3) + p.mid(3) + QLatin1Char('3');
  } else if (m[4] == QLatin1Char('0') && p.startsWith(QLatin1String("0000"))) {
    six = m.left(4) + p[4] + QLatin1Char('4');
  } else if (p.startsWith(QLatin1String("0000")) && p[4] >= QLatin1Char('5')) {
    six = m + p[4];
  } else {
    return {};
  }
  return a[0] + six + check;
}

// The writings of an EAN/UPC number written as 13 digits: itself, UPC-A's 12 digits, UPC-E's 8.
QStringList EanWritings(const QString& ean13) {
  QStringList writings{ean13};
  if (ean13.startsWith(QLatin1Char('0'))) {
    writings << ean13.mid(1);
    if (const QString e = UpcEOf(ean13.mid(1)); !e.isEmpty()) writings << e;
  }
  return writings;
}

bool IsEanUpcFamily(const QString& family) {
  return family.startsWith(QLatin1String("ean")) || family.startsWith(QLatin1String("upc"));
}

bool IsDataBarFamily(const QString& family) {
  return family.startsWith(QLatin1String("rss")) || family.startsWith(QLatin1String("databar"));
}

// "(01)09521234543213(17)250101" as its element string without separators.
QString ElementStringOf(const QString& humanReadable) {
  static const QRegularExpression field(QStringLiteral("^(\\((\\d{2,4})\\)([^(]*))+$"));
  if (!field.match(humanReadable).hasMatch()) return {};
  QString s = humanReadable;
  return s.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
}

bool SameBytes(const Expected& e, const Found& f) {
  return f.bytes == e.binary || (f.bytes.isEmpty() && f.text.toUtf8() == e.binary);
}

// One found code carries the expected content in another common writing.
bool CommonWriting(const Expected& e, const QString& family, const QString& text) {
  if (IsEanUpcFamily(family) && AllDigits(e.text) &&
      (e.text.size() == 13 || e.text.size() == 15 || e.text.size() == 18)) {
    const QString addOn = e.text.mid(13);
    for (const QString& main : EanWritings(e.text.left(13))) {
      if (addOn.isEmpty()) {
        if (text == main) return true;
        // A real add-on read where the expected text leaves it out.
        QString rest = text.mid(main.size());
        if (text.startsWith(main) && rest.startsWith(QLatin1Char(' '))) rest.remove(0, 1);
        if (text.startsWith(main) && AllDigits(rest) && (rest.size() == 2 || rest.size() == 5))
          return true;
      } else if (text == main + addOn || text == main + QLatin1Char(' ') + addOn) {
        return true;
      }
    }
  }
  if (IsDataBarFamily(family)) {
    QString bare = e.text;
    bare.remove(QChar(0x1D));
    if (text.startsWith(QLatin1Char('(')) && ElementStringOf(text) == bare) return true;
    if (e.text.size() == 16 && e.text.startsWith(QLatin1String("01")) && text == e.text.mid(2))
      return true;
  }
  return false;
}

// The found codes that carry one expected code, or nothing. An EAN/UPC add-on may come as
// a code of its own beside the main number.
std::optional<QList<int>> Match(const Expected& e, const QString& family, const QList<Found>& found,
                                const QList<bool>& used, Writing writing) {
  for (int i = 0; i < found.size(); ++i) {
    if (!used[i] && (e.isBinary ? SameBytes(e, found[i]) : found[i].text == e.text))
      return QList<int>{i};
  }
  if (writing == Writing::Exact || e.isBinary) return std::nullopt;
  for (int i = 0; i < found.size(); ++i) {
    if (!used[i] && CommonWriting(e, family, found[i].text)) return QList<int>{i};
  }
  if (!IsEanUpcFamily(family) || !AllDigits(e.text) || (e.text.size() != 15 && e.text.size() != 18))
    return std::nullopt;
  const QStringList mains = EanWritings(e.text.left(13));
  const QString addOn = e.text.mid(13);
  for (int i = 0; i < found.size(); ++i) {
    if (used[i] || !mains.contains(found[i].text)) continue;
    for (int j = 0; j < found.size(); ++j) {
      if (j != i && !used[j] && found[j].text == addOn) return QList<int>{i, j};
    }
  }
  return std::nullopt;
}

int MatchAll(const QList<Expected>& expected, const QString& family, const QList<Found>& found,
             Writing writing, QList<bool>* matchedBy) {
  QList<bool> used(found.size(), false);
  int matched = 0;
  for (const Expected& e : expected) {
    const auto hit = Match(e, family, found, used, writing);
    if (hit) {
      for (int i : *hit) used[i] = true;
      ++matched;
    }
    if (matchedBy) *matchedBy << hit.has_value();
  }
  return matched;
}

}  // namespace

std::vector<Sample> LoadSamples(const QString& root, QStringList& unscored) {
  std::vector<Sample> samples;
  const QDir top(root);
  for (const QString& folder : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QDir dir(top.filePath(folder));
    const QString family = folder.section(QLatin1Char('-'), 0, -2);
    const bool noCodeFolder = family == QLatin1String("falsepositives");
    for (const QString& name : dir.entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg")},
                                             QDir::Files, QDir::Name)) {
      Sample s;
      s.path = dir.filePath(name);
      s.folder = folder;
      s.family = family;
      s.half = HalfOf(folder, family);
      const QString base = dir.filePath(QFileInfo(name).completeBaseName());
      if (!noCodeFolder) {
        if (auto e = ExpectedAt(base)) {
          s.codes << *e;
        } else if (QFileInfo(base + QStringLiteral(".codes")).isDir()) {
          s.codes = CodesFolder(base + QStringLiteral(".codes"));
        }
        if (s.codes.isEmpty()) {
          unscored << folder + QLatin1Char('/') + name;
          continue;
        }
      }
      samples.push_back(std::move(s));
    }
  }
  return samples;
}

bool ReadRight(const Sample& sample, const Reading& reading, Writing writing) {
  if (sample.holdsNoCode()) return false;
  return MatchAll(sample.codes, sample.family, reading.codes, writing, nullptr) ==
         sample.codes.size();
}

int MatchExact(const QList<Expected>& expected, const QList<Found>& found, QList<bool>* matchedBy) {
  return MatchAll(expected, QString(), found, Writing::Exact, matchedBy);
}
