#include "Evidence.h"

#include "Scanline.h"
#include "engines/ZBarEngine.h"
#include "engines/ZXingEngine.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace service::decode::bars {
namespace {

struct Rule {
  const char* format;
  int quietZone;  // modules of light paper the format asks for on either side, the smaller
  bool checked;   // a check character confirms every reading
  ZXing::BarcodeFormat zxing;
};

constexpr Rule kRules[] = {
    {"EAN-13", 7, true, ZXing::BarcodeFormat::EAN13},
    {"UPC-A", 9, true, ZXing::BarcodeFormat::UPCA},
    {"EAN-8", 7, true, ZXing::BarcodeFormat::EAN8},
    {"UPC-E", 7, true, ZXing::BarcodeFormat::UPCE},
    {"Code 128", 10, true, ZXing::BarcodeFormat::Code128},
    {"Code 93", 10, true, ZXing::BarcodeFormat::Code93},
    {"Code 39", 10, false, ZXing::BarcodeFormat::Code39},
    {"Codabar", 10, false, ZXing::BarcodeFormat::Codabar},
    {"ITF", 10, false, ZXing::BarcodeFormat::ITF},
};

const Rule* RuleOf(const QString& format) {
  for (const Rule& r : kRules)
    if (format == QLatin1String(r.format)) return &r;
  return nullptr;
}

// Blur and an imprecise position of the symbol's ends leave the light beyond its first and
// last bar a little short of what was printed.
constexpr double kQuietZoneShare = 0.6;

// Where a code's symbol lies: its middle, the direction it reads in, and its extent along that
// direction either side of the middle.
struct Placement {
  QPointF centre;
  QPointF along;
  double from = 0, to = 0;  // along `along` from the centre
  double across = 0;        // the extent across, where the reader gave one
  // Whether the reader said where along the line the symbol lies: ZBar gives only the lines
  // it read a linear symbol on, then the placement spans the picture.
  bool known = true;
};

Placement PlacementOf(const QImage& grey, const Code& code) {
  std::vector<QPointF> corners;
  for (const Point& p : code.position) corners.emplace_back(p.x, p.y);
  Placement p;
  for (const QPointF& c : corners) p.centre += c / 4;
  QPointF read = corners[1] - corners[0];
  const double length = std::hypot(read.x(), read.y());
  read = length > 0 ? read / length : QPointF(1, 0);
  p.along = AcrossBars(grey, corners, read);
  const QPointF normal(-p.along.y(), p.along.x());
  double low = 0, high = 0;
  for (const QPointF& c : corners) {
    const double s = QPointF::dotProduct(c - p.centre, p.along);
    low = std::min(low, s);
    high = std::max(high, s);
    p.across = std::max(p.across, 2 * std::abs(QPointF::dotProduct(c - p.centre, normal)));
  }
  p.from = low;
  p.to = high;
  if (high - low < 8) {
    p.known = false;
    p.from = -std::hypot(grey.width(), grey.height());
    p.to = -p.from;
  }
  return p;
}

// The symbol as one line across it shows it: its module and the light either side of its
// first and last bar, in modules (infinite where the light reaches the picture's edge).
struct Crossing {
  double module = 0;
  double quietBefore = 0, quietAfter = 0;
  std::vector<double> elements;  // bars and spaces from the first bar to the last, in modules
};

constexpr double kStep = 0.5;  // pixels between samples

// Light before the dark run that starts at edges[first] (a light-to-dark edge), in samples;
// dark specks narrower than `speck` samples count as light. Infinite where only light lies
// between it and the profile's start on the picture.
double LightBefore(const std::vector<Edge>& edges, std::size_t first, double speck,
                   const std::vector<float>& profile) {
  double end = edges[first].at;
  for (std::size_t i = first; i-- > 0;) {
    // edges[i] ends a dark run (dark to light), edges[i - 1] starts it.
    if (edges[i].toDark) continue;
    const double darkStart = i > 0 ? edges[i - 1].at : 0;
    // A dark run that reaches the picture's edge is its frame or a neighbour cut off: the
    // symbol's quiet zone runs to the edge. A speck: the light carries on before it.
    const auto from = std::size_t(std::max(0.0, std::floor(darkStart)));
    if (from == 0 || profile[from] < 0 || profile[from - 1] < 0) return INFINITY;
    if (edges[i].at - darkStart >= speck) return end - edges[i].at;
  }
  // No bar before it: the light runs to where the line leaves the picture or ends.
  const bool leaves = !profile.empty() && profile.front() < 0;
  return leaves ? INFINITY : end;
}

std::optional<Crossing> Cross(const QImage& grey, const Placement& p, double offset) {
  const double length = p.to - p.from;
  if (length < 8) return std::nullopt;
  const double reach = std::max(40.0, 0.4 * length);
  const QPointF normal(-p.along.y(), p.along.x());
  const QPointF base = p.centre + normal * offset;
  const Line line{base + p.along * (p.from - reach), base + p.along * (p.to + reach)};
  const std::vector<float> profile = Profile(grey, line, kStep, 3);
  const auto start = std::size_t(reach / kStep), stop = std::size_t((reach + length) / kStep);
  std::vector<float> inside;
  for (std::size_t i = start; i < std::min(stop, profile.size()); ++i)
    if (profile[i] >= 0) inside.push_back(profile[i]);
  if (inside.size() < 16) return std::nullopt;
  std::sort(inside.begin(), inside.end());
  const float dark = inside[inside.size() / 10], light = inside[inside.size() * 9 / 10];
  if (light - dark < 24) return std::nullopt;
  const std::vector<Edge> edges = Edges(profile, (dark + light) / 2);
  // The first and last bar near the ends the reader gave.
  const double slack = std::max(6.0, 0.04 * length) / kStep;
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].toDark && !first && edges[i].at >= double(start) - slack) first = i;
    if (!edges[i].toDark && edges[i].at <= double(stop) + slack) last = i;
  }
  if (!first || !last || *last <= *first) return std::nullopt;
  std::vector<double> widths;
  for (std::size_t i = *first; i < *last; ++i) widths.push_back(edges[i + 1].at - edges[i].at);
  const double module = NarrowWidth(widths);
  if (!(module > 0)) return std::nullopt;
  Crossing c;
  c.module = module * kStep;
  for (std::size_t i = *first; i < *last; ++i)
    c.elements.push_back((edges[i + 1].at - edges[i].at) / module);
  c.quietBefore = LightBefore(edges, *first, module / 2, profile) / module;
  // After: the same on the reversed profile.
  std::vector<Edge> reversed;
  const double n = double(profile.size() - 1);
  for (auto it = edges.rbegin(); it != edges.rend(); ++it)
    reversed.push_back({float(n - it->at), !it->toDark});
  const std::vector<float> back(profile.rbegin(), profile.rend());
  c.quietAfter = LightBefore(reversed, edges.size() - 1 - *last, module / 2, back) / module;
  return c;
}

bool HasQuietZones(const QImage& grey, const Placement& p, int modules) {
  const std::optional<Crossing> c = Cross(grey, p, 0);
  // Where the line across shows no symbol, the position is not one to judge by: ZBar gives
  // the line a linear symbol was read on, not where along it the symbol lies.
  if (!c) return true;
  return std::min(c->quietBefore, c->quietAfter) >= kQuietZoneShare * modules;
}

// The symbol read again on lines across it beside the one it was found on, by the same
// reader: on a strip sampled along each line.
int LinesReadingAlike(const QImage& grey, const Code& code, const Placement& p,
                      ZXing::BarcodeFormat format) {
  const double length = p.to - p.from;
  const double reach = p.known ? std::max(40.0, 0.3 * length) : 0;
  const double spread =
      std::max(3.0, p.known ? std::min(p.across / 3, 0.08 * length) : p.across / 3);
  const QPointF normal(-p.along.y(), p.along.x());
  int alike = 0;
  for (double offset : {-spread, 0.0, spread}) {
    const QPointF base = p.centre + normal * offset;
    const std::vector<float> profile = Profile(
        grey, {base + p.along * (p.from - reach), base + p.along * (p.to + reach)}, kStep, 3);
    if (profile.size() < 16) continue;
    const QImage strip = StripOf(profile);
    if (strip.isNull()) continue;
    const auto readsAlike = [&](ZXing::Binarizer binarizer) {
      const ZXing::DecodeHints hints =
          ThoroughHints(binarizer).setFormats(format).setTryRotate(false).setTryDownscale(false);
      const std::vector<Code> reads = ReadWithZXing(ViewOf(strip), hints, ReadMode::AllCodes);
      return std::any_of(reads.begin(), reads.end(),
                         [&](const Code& read) { return read.text == code.text; });
    };
    const auto readByZBar = [&] {
      const std::vector<Code> reads = ReadWithZBar(strip);
      return std::any_of(reads.begin(), reads.end(), [&](const Code& read) {
        return read.format == code.format && read.text == code.text;
      });
    };
    if (readsAlike(ZXing::Binarizer::LocalAverage) ||
        readsAlike(ZXing::Binarizer::GlobalHistogram) || readByZBar())
      ++alike;
  }
  return alike;
}

// ITF's start (four narrow elements) and stop (a wide bar, then a narrow space and bar) tell
// which way it reads: a reading from its far end gives another text (ZXing 1.4 gives both).
bool ItfReadsForward(const std::vector<double>& elements) {
  // Narrow elements measure about one module, wide ones two to three.
  constexpr double kWide = 1.5;
  const std::size_t n = elements.size();
  if (n < 7) return true;  // too few to tell
  const bool start =
      std::all_of(elements.begin(), elements.begin() + 4, [](double e) { return e < kWide; });
  const bool stop = elements[n - 3] >= kWide && elements[n - 2] < kWide && elements[n - 1] < kWide;
  return start && stop;
}

// ZXing reads a linear symbol only where two lines or more read it alike, and says where
// it lies: the quiet zones are judged. Of ZBar's reading only the lines are known, so they are
// read again.
bool Stands(const QImage& grey, const Code& code, const Rule& rule) {
  if (rule.zxing == ZXing::BarcodeFormat::ITF && code.text.size() < 6) return false;
  if (rule.checked) return true;
  const Placement p = PlacementOf(grey, code);
  if (!p.known) return LinesReadingAlike(grey, code, p, rule.zxing) >= 2;
  return HasQuietZones(grey, p, rule.quietZone);
}

}  // namespace

bool IsJudgedLinear(const QString& format) {
  return RuleOf(format) != nullptr;
}

std::vector<Code> WithEvidence(const QImage& grey, std::vector<Code> codes) {
  std::vector<Code> kept;
  for (Code& c : codes) {
    const Rule* rule = RuleOf(c.format);
    if (!rule || Stands(grey, c, *rule)) kept.push_back(std::move(c));
  }
  return kept;
}

namespace {

// Whether `mine` lies inside the symbol `theirs` was read on.
bool Inside(const Placement& mine, const Placement& theirs) {
  if (!theirs.known) return false;
  const double length = theirs.to - theirs.from;
  const QPointF d = mine.centre - theirs.centre;
  const double along = QPointF::dotProduct(d, theirs.along);
  const double across = std::abs(d.x() * theirs.along.y() - d.y() * theirs.along.x());
  // Bars stand a third of the symbol's length tall or more.
  return along >= theirs.from - 4 && along <= theirs.to + 4 &&
         across <= std::max(theirs.across / 2, length / 3) + 4;
}

bool ShorterThan(const Placement& mine, const Placement& theirs) {
  return !mine.known || mine.to - mine.from < theirs.to - theirs.from;
}

// An ITF reading whose start and stop say it was read the right way round.
bool ReadsForward(const QImage& grey, const Placement& p) {
  const std::optional<Crossing> c = p.known ? Cross(grey, p, 0) : std::nullopt;
  return c && ItfReadsForward(c->elements);
}

}  // namespace

void DropPiecesOfOthers(const QImage& grey, std::vector<Code>& codes) {
  std::vector<Code> kept;
  for (const Code& c : codes) {
    const Rule* rule = RuleOf(c.format);
    bool piece = false, rival = false;
    if (rule) {
      const Placement mine = PlacementOf(grey, c);
      for (const Code& o : codes) {
        if (&o == &c || !RuleOf(o.format)) continue;
        const Placement theirs = PlacementOf(grey, o);
        if (o.format != c.format) {
          piece = piece || (Inside(mine, theirs) && ShorterThan(mine, theirs));
        } else if (o.text != c.text && rule->zxing == ZXing::BarcodeFormat::ITF &&
                   Inside(mine, theirs)) {
          // One ITF symbol read both ways: the reading its start and stop confirm stands,
          // neither where both or neither do.
          rival = rival || !ReadsForward(grey, mine) || ReadsForward(grey, theirs);
        }
      }
      // Its own evidence: the whole quiet zone the format asks for on a line it spans (a
      // reading that gives no extent along the bars shows none).
      if (piece && mine.known && Cross(grey, mine, 0) &&
          HasQuietZones(grey, mine, int(std::ceil(rule->quietZone / kQuietZoneShare))))
        piece = false;
    }
    if (!piece && !rival) kept.push_back(c);
  }
  codes = std::move(kept);
}

}  // namespace service::decode::bars
