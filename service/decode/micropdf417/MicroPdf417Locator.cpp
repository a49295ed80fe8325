#include "MicroPdf417Locator.h"

#include "MicroPdf417Grid.h"
#include "MicroPdf417Layout.h"
#include "RowSampling.h"
#include "picture/Geometry.h"
#include "picture/Homography.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <vector>

namespace service::decode::micropdf417 {
namespace {

double Dot(QPointF a, QPointF b) {
  return a.x() * b.x() + a.y() * b.y();
}

struct Boundary {
  QPointF point;
  QPointF down;  // unit vector along the edge, the way rows count up
  QPointF at(double s) const { return point + down * s; }
  double along(QPointF p) const { return Dot(p - point, down); }
};

// The line through points by least squares, directed along `down`.
std::optional<Boundary> Fit(const std::vector<QPointF>& points, QPointF down) {
  const std::optional<Line> line = FitLine(points, 1);
  if (!line) return std::nullopt;
  // One point gives no direction: the one given.
  if (points.size() < 2) return Boundary{line->at, down};
  return Boundary{line->at, Dot(line->along, down) < 0 ? -line->along : line->along};
}

// An address pattern read at a place along a boundary.
struct Place {
  double s = 0;
  int position = -1;
  QPointF edge;
  QPointF inner;  // of the pattern, ten modules in from the edge (eleven on the right)
};

// One side's address patterns, followed from the middle of what the column showed both ways
// until a gap longer than a few rows.
std::vector<Place> FollowEdge(const QImage& grey, const Boundary& boundary, double from, double to,
                              QPointF across, double module, double pitch, bool rightSide) {
  std::vector<Place> places;
  const double step = std::max(0.5, module * 0.35);
  const double gap = std::max(2.5 * pitch, 4 * module);
  // Beyond 44 rows (with room for misplaced ones) or the picture there is no more of it.
  const double most = std::min(60 * std::max(pitch, 2 * module),
                               std::hypot(double(grey.width()), double(grey.height())));
  const double middle = (from + to) / 2;
  for (const int way : {-1, 1}) {
    double m = module;
    double lastRead = middle;
    for (double s = way < 0 ? middle : middle + step; std::abs(s - middle) < most;
         s += way * step) {
      if (std::abs(s - lastRead) > gap && (way < 0 ? s < from : s > to)) break;
      const std::optional<AddressRead> read =
          ReadSideAddress(grey, boundary.at(s), across, m, rightSide, boundary.down * (0.2 * m));
      if (!read) continue;
      // Perspective changes the module along the edge.
      if (read->module > 0.7 * m && read->module < 1.4 * m) m = 0.8 * m + 0.2 * read->module;
      places.push_back({s, read->position, read->edge, read->inner});
      lastRead = s;
    }
  }
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.s < b.s; });
  return places;
}

// Whether places along an edge name at least three rows one after another down it, evenly
// spaced and each at least two modules high, as a symbol's rows are.
bool FollowingRows(const std::vector<Place>& places, double module) {
  std::vector<std::pair<int, double>> rows;  // position, mean place
  for (size_t i = 0; i < places.size();) {
    size_t end = i;
    double sum = 0;
    while (end < places.size() && places[end].position == places[i].position)
      sum += places[end++].s;
    rows.emplace_back(places[i].position, sum / double(end - i));
    i = end;
  }
  // The longest run of rows one after another, and its spacing overall.
  size_t best = 0, bestFirst = 0;
  for (size_t first = 0; first < rows.size();) {
    size_t last = first;
    while (last + 1 < rows.size() &&
           rows[last + 1].first == (rows[last].first + 1) % kAddressCycle &&
           rows[last + 1].second > rows[last].second)
      ++last;
    if (last - first + 1 > best) best = last - first + 1, bestFirst = first;
    first = last + 1;
  }
  if (best < 3) return false;
  const double pitch =
      (rows[bestFirst + best - 1].second - rows[bestFirst].second) / double(best - 1);
  for (size_t i = bestFirst + 1; i < bestFirst + best; ++i) {
    const double step = rows[i].second - rows[i - 1].second;
    if (step < 0.3 * pitch || step > 2.5 * pitch) return false;
  }
  return pitch >= 1.5 * module;
}

// The far edge of a symbol whose near edge is at `edge`: ends of dark runs followed by light
// of at least a module and a half, as the stop bar (or the left pattern's first bar, seen from
// the right) ends, by how far across they lie in modules.
std::vector<double> FarEdges(const QImage& grey, QPointF edge, QPointF inward, double module,
                             QPointF spread) {
  const int widest = ModulesAcross(4) + 4;
  const double samples = 5;
  const Profile profile(grey, edge, edge + inward * (widest * module), module / samples, spread,
                        samples);
  std::vector<double> ends;
  const std::vector<Edge>& edges = profile.edges();
  for (size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].rising) continue;
    const double next = i + 1 < edges.size() ? edges[i + 1].at : profile.size() + 2 * samples;
    if (next - edges[i].at >= 1.5 * samples) ends.push_back(edges[i].at / samples);
  }
  return ends;
}

// Where each row of the variant lies along an edge, from the places whose patterns name it:
// their mean, and between and beyond them as the nearest rows named show; with the way from
// the edge to the patterns' inner end.
struct RowPlace {
  double s = 0;
  QPointF inward;
};

std::optional<std::vector<RowPlace>> RowPlaces(const std::vector<Place>& places,
                                               const Variant& variant, bool rightSide) {
  const int top = rightSide ? variant.rightAddress : variant.leftAddress;
  // The rows the places name (they lie in order along the edge), less those a misread names
  // out of order: the longest run of them whose rows never fall.
  std::vector<std::pair<int, const Place*>> named;
  for (const Place& p : places) {
    const int row = ((p.position - top) % kAddressCycle + kAddressCycle) % kAddressCycle;
    if (row < variant.rows) named.emplace_back(row, &p);
  }
  std::vector<int> tails, tailIndex, previous(named.size(), -1);
  for (int i = 0; i < int(named.size()); ++i) {
    const int row = named[size_t(i)].first;
    const size_t length = size_t(std::upper_bound(tails.begin(), tails.end(), row) - tails.begin());
    if (length > 0) previous[size_t(i)] = tailIndex[length - 1];
    if (length == tails.size()) {
      tails.push_back(row);
      tailIndex.push_back(i);
    } else {
      tails[length] = row;
      tailIndex[length] = i;
    }
  }
  std::vector<RowPlace> sum(size_t(variant.rows));
  std::vector<int> count(size_t(variant.rows), 0);
  for (int i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = previous[size_t(i)]) {
    const auto& [row, place] = named[size_t(i)];
    sum[size_t(row)].s += place->s;
    sum[size_t(row)].inward += place->inner - place->edge;
    ++count[size_t(row)];
  }
  std::vector<int> known;
  for (int row = 0; row < variant.rows; ++row)
    if (count[size_t(row)]) known.push_back(row);
  if (known.size() < 2) return std::nullopt;
  std::vector<RowPlace> at(size_t(variant.rows));
  for (const int row : known)
    at[size_t(row)] = {sum[size_t(row)].s / count[size_t(row)],
                       sum[size_t(row)].inward / count[size_t(row)]};
  // Rows must follow one another along the edge.
  for (size_t i = 1; i < known.size(); ++i)
    if (at[size_t(known[i])].s <= at[size_t(known[i - 1])].s) return std::nullopt;
  for (int row = 0; row < variant.rows; ++row) {
    if (count[size_t(row)]) continue;
    const auto after = std::upper_bound(known.begin(), known.end(), row);
    const int a = after == known.begin() ? known[0]
                  : after == known.end() ? known[known.size() - 2]
                                         : *(after - 1);
    const int b = after == known.begin() ? known[1] : after == known.end() ? known.back() : *after;
    const double t = double(row - a) / (b - a);
    at[size_t(row)] = {at[size_t(a)].s + (at[size_t(b)].s - at[size_t(a)].s) * t,
                       at[size_t(a)].inward + (at[size_t(b)].inward - at[size_t(a)].inward) * t};
  }
  return at;
}

// The rows read between the two edges as the variant places them: the module grid fitted to
// each row's place on both edges, so that perspective spreads the modules along a row as it
// spreads the rows.
std::optional<LocatedSymbol> ReadVariant(const QImage& grey, const Variant& variant,
                                         const Boundary& left,
                                         const std::vector<RowPlace>& leftRows,
                                         const Boundary& right,
                                         const std::vector<RowPlace>& rightRows) {
  const int modules = ModulesAcross(variant.columns);
  // Each row's edges and the inner ends of its address patterns: the modules between two
  // edges alone would not fix how perspective spreads them along the row.
  std::vector<std::pair<QPointF, QPointF>> pairs;
  for (int row = 0; row < variant.rows; ++row) {
    const RowPlace& l = leftRows[size_t(row)];
    const RowPlace& r = rightRows[size_t(row)];
    const double y = row + 0.5;
    pairs.emplace_back(QPointF(0, y), left.at(l.s));
    pairs.emplace_back(QPointF(10, y), left.at(l.s) + l.inward);
    pairs.emplace_back(QPointF(modules, y), right.at(r.s));
    pairs.emplace_back(QPointF(modules - 11, y), right.at(r.s) + r.inward);
  }
  const std::optional<QTransform> toPicture = FitHomography(pairs);
  if (!toPicture) return std::nullopt;
  std::vector<RowReading> readings;
  for (int row = 0; row < variant.rows; ++row)
    for (const double offset : {0.5, 0.25, 0.75})
      readings.push_back(ReadRow(grey, *toPicture, row + offset, variant.columns));
  std::optional<Content> content = DecodeRows(variant, readings);
  if (!content) return std::nullopt;
  LocatedSymbol symbol{std::move(*content), {}};
  for (const QPointF corner : {QPointF(0, 0), QPointF(modules, 0), QPointF(modules, variant.rows),
                               QPointF(0, variant.rows)})
    symbol.outline << toPicture->map(corner);
  return symbol;
}

// A symbol read left to right whose rows count up the other way round is mirrored.
bool RightHanded(const AddressColumn& c) {
  return c.across.x() * c.down.y() - c.across.y() * c.down.x() > 0.2;
}

// The edge of the symbol that the column found, followed along its address patterns.
struct NearEdge {
  Boundary line;
  QPointF across;  // at a right angle to the edge, the way the column reads
  QPointF inward;  // from the edge into the symbol
  double module = 0;
  double pitch = 0;  // of the rows, at least two modules
  std::vector<Place> places;
  bool rightSide = false;
};

std::optional<NearEdge> FollowNearEdge(const QImage& grey, const AddressColumn& column) {
  if (!RightHanded(column)) return std::nullopt;
  const std::optional<Boundary> fitted = Fit(column.edges, column.down);
  if (!fitted) return std::nullopt;
  NearEdge near{*fitted, {}, {}, 0, 0, {}, column.rightSide};
  near.across = QPointF(-near.line.down.y(), near.line.down.x());
  if (Dot(near.across, column.across) < 0) near.across = -near.across;
  near.module = column.module * std::abs(Dot(near.across, column.across));
  if (near.module < 0.8) return std::nullopt;
  double from = 1e300, to = -1e300;
  for (const QPointF& e : column.edges) {
    from = std::min(from, near.line.along(e));
    to = std::max(to, near.line.along(e));
  }
  near.pitch = std::max(2 * near.module, (to - from) / std::max(1, column.rows - 1));
  near.places =
      FollowEdge(grey, near.line, from, to, near.across, near.module, near.pitch, near.rightSide);
  if (!FollowingRows(near.places, near.module)) return std::nullopt;
  // The edge once more through the patterns followed.
  std::vector<QPointF> edges;
  for (const Place& p : near.places) edges.push_back(p.edge);
  near.line = *Fit(edges, near.line.down);
  for (Place& p : near.places) p.s = near.line.along(p.edge);
  near.inward = near.rightSide ? -near.across : near.across;
  return near;
}

// Where the other edge may be, with the width in columns it gives the symbol.
struct FarEdge {
  int columns = 0;
  std::vector<QPointF> points;
  double module = 0;
};

// The far edges that columns of the other side's patterns found on the same lines show.
std::vector<FarEdge> FarEdgesOfColumns(const NearEdge& near, const AddressColumn& column,
                                       std::span<const AddressColumn> others) {
  std::vector<FarEdge> farEdges;
  for (const AddressColumn& other : others) {
    if (other.rightSide == near.rightSide || Dot(other.across, column.across) < 0.95 ||
        Dot(other.down, column.down) < 0.8 || !RightHanded(other))
      continue;
    QPointF mean;
    for (const QPointF& e : other.edges) mean += e;
    mean /= double(other.edges.size());
    const double distance = Dot(mean - near.line.point, near.inward);
    const double along = near.line.along(mean);
    if (distance <= 0 || along < near.places.front().s || along > near.places.back().s) continue;
    const double otherModule = other.module * std::abs(Dot(near.across, other.across));
    // Perspective makes the modules between the edges neither much smaller nor larger than
    // those at both.
    int best = 0;
    double bestOff = 0.25;
    for (int columns = 1; columns <= 4; ++columns) {
      const double off =
          std::abs(std::log(distance / ModulesAcross(columns) / ((near.module + otherModule) / 2)));
      if (off < bestOff) best = columns, bestOff = off;
    }
    // The same edge found on lines of another direction adds nothing.
    const bool known = std::any_of(farEdges.begin(), farEdges.end(), [&](const FarEdge& f) {
      return f.columns == best &&
             std::abs(Dot(f.points.front() - mean, near.inward)) < 2 * near.module;
    });
    if (best && !known) farEdges.push_back({best, other.edges, otherModule});
  }
  return farEdges;
}

// The far edges that ends of bars as far across as a symbol's width show, those found on
// most rows first.
std::vector<FarEdge> FarEdgesOfBars(const QImage& grey, const NearEdge& near) {
  std::map<int, std::vector<QPointF>> byWidth;
  const size_t probes = std::min<size_t>(7, near.places.size());
  for (size_t i = 0; i < probes; ++i) {
    const Place& p = near.places[(i * 2 + 1) * near.places.size() / (2 * probes)];
    const std::vector<double> ends =
        FarEdges(grey, p.edge, near.inward, near.module, near.line.down * (0.2 * near.module));
    for (int columns = 1; columns <= 4; ++columns) {
      // The outermost end near the width: a wide space inside the symbol may come first.
      const int width = ModulesAcross(columns);
      const auto outermost = std::find_if(ends.rbegin(), ends.rend(), [&](double end) {
        return std::abs(end - width) <= 1.5 + 0.04 * width;
      });
      if (outermost != ends.rend())
        byWidth[columns].push_back(p.edge + near.inward * (*outermost * near.module));
    }
  }
  std::vector<FarEdge> found;
  for (auto& [columns, points] : byWidth)
    found.push_back({columns, std::move(points), near.module});
  std::stable_sort(found.begin(), found.end(), [](const FarEdge& a, const FarEdge& b) {
    return a.points.size() > b.points.size();
  });
  return found;
}

// The line of the far edge's points, fitted once more without those a module off it.
std::optional<Boundary> FitFarEdge(const FarEdge& far, const Boundary& nearLine) {
  std::optional<Boundary> fitted = Fit(far.points, nearLine.down);
  if (!fitted) return std::nullopt;
  std::vector<QPointF> onLine;
  for (const QPointF& q : far.points) {
    const QPointF off = q - fitted->point;
    if (std::abs(off.x() * fitted->down.y() - off.y() * fitted->down.x()) < far.module)
      onLine.push_back(q);
  }
  if (onLine.size() >= 2 && onLine.size() < far.points.size()) fitted = Fit(onLine, nearLine.down);
  if (Dot(fitted->down, nearLine.down) < 0.9) fitted->down = nearLine.down;
  return fitted;
}

// The symbol between the near edge and one far edge, for each size of that width.
std::optional<LocatedSymbol> ReadBetween(const QImage& grey, const NearEdge& near,
                                         const FarEdge& far) {
  const std::optional<Boundary> farLine = FitFarEdge(far, near.line);
  if (!farLine) return std::nullopt;
  double from = 1e300, to = -1e300;
  for (const QPointF& q : far.points) {
    from = std::min(from, farLine->along(q));
    to = std::max(to, farLine->along(q));
  }
  const std::vector<Place> farPlaces =
      FollowEdge(grey, *farLine, from, to, near.across, far.module, near.pitch, !near.rightSide);
  for (const Variant& variant : Variants()) {
    if (variant.columns != far.columns) continue;
    const auto nearRows = RowPlaces(near.places, variant, near.rightSide);
    if (!nearRows) continue;
    const auto farRows = RowPlaces(farPlaces, variant, !near.rightSide);
    if (!farRows) continue;
    auto symbol = near.rightSide
                      ? ReadVariant(grey, variant, *farLine, *farRows, near.line, *nearRows)
                      : ReadVariant(grey, variant, near.line, *nearRows, *farLine, *farRows);
    if (symbol) return symbol;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LocatedSymbol> ReadSymbolAt(const QImage& grey, const AddressColumn& column,
                                          std::span<const AddressColumn> others) {
  const std::optional<NearEdge> near = FollowNearEdge(grey, column);
  if (!near) return std::nullopt;
  // The other edge, with the widths in columns it may be at: that of a column of the other
  // side's patterns found on the same lines, else ends of bars as far across as a width.
  std::vector<FarEdge> farEdges = FarEdgesOfColumns(*near, column, others);
  const std::vector<FarEdge> ofBars = FarEdgesOfBars(grey, *near);
  farEdges.insert(farEdges.end(), ofBars.begin(), ofBars.end());
  for (const FarEdge& far : farEdges)
    if (auto symbol = ReadBetween(grey, *near, far)) return symbol;
  return std::nullopt;
}

}  // namespace service::decode::micropdf417
