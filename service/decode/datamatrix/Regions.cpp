#include "Regions.h"

namespace service::decode::datamatrix {
namespace {

// Past this many runs the picture is noise, where no symbol's edges would show.
constexpr size_t kMostRuns = 4'000'000;

}  // namespace

Regions::Regions(const BinaryPicture& binary) {
  const int width = binary.width(), height = binary.height();
  std::vector<int> parent;  // union-find over runs
  const auto root = [&parent](int r) {
    while (parent[size_t(r)] != r) r = parent[size_t(r)] = parent[size_t(parent[size_t(r)])];
    return r;
  };
  rowStart_.assign(size_t(height) + 1, 0);
  size_t above = 0, aboveEnd = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = binary.row(y);
    const size_t rowStart = runs_.size();
    rowStart_[size_t(y)] = rowStart;
    for (int x = 0; x < width;) {
      const bool dark = row[x] != 0;
      int end = x + 1;
      while (end < width && (row[end] != 0) == dark) ++end;
      runs_.push_back({y, x, end, dark});
      parent.push_back(int(runs_.size() - 1));
      x = end;
    }
    if (runs_.size() > kMostRuns) {
      runs_.clear();
      rowStart_.assign(size_t(height) + 1, 0);
      return;
    }
    for (size_t r = rowStart, u = above; r < runs_.size(); ++r) {
      const Run& run = runs_[r];
      while (u < aboveEnd && runs_[u].end < run.start) ++u;
      for (size_t v = u; v < aboveEnd && runs_[v].start <= run.end; ++v) {
        if (runs_[v].dark != run.dark) continue;
        const int a = root(int(r)), b = root(int(v));
        if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
      }
    }
    above = rowStart;
    aboveEnd = runs_.size();
  }
  rowStart_[size_t(height)] = runs_.size();

  std::vector<int> shapeOfRoot(runs_.size(), -1);
  shapeOfRun_.resize(runs_.size());
  for (size_t r = 0; r < runs_.size(); ++r) {
    const Run& run = runs_[r];
    int& id = shapeOfRoot[size_t(root(int(r)))];
    if (id < 0) {
      id = int(shapes_.size());
      Shape s;
      s.dark = run.dark;
      s.left = run.start, s.right = run.end - 1, s.top = s.bottom = run.y;
      shapes_.push_back(s);
    }
    Shape& s = shapes_[size_t(id)];
    s.left = std::min(s.left, run.start);
    s.right = std::max(s.right, run.end - 1);
    s.bottom = run.y;
    s.pixels += run.end - run.start;
    shapeOfRun_[r] = id;
  }
}

}  // namespace service::decode::datamatrix
