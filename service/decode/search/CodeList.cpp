#include "CodeList.h"

#include "CodeGeometry.h"

#include "content/TextDecision.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace service::decode {
namespace {

struct Box {
  int left, top, right, bottom;
};

Box BoxOf(const Code& code) {
  const QRect r = BoundingBox(code);
  return {r.left(), r.top(), r.right(), r.bottom()};
}

// A linear code's position may be the line or two it was read on, another line from one
// pass or engine to the next: its bars stand about a third of its width high.
Box Around(const Code& code) {
  Box b = BoxOf(code);
  const int width = b.right - b.left, height = b.bottom - b.top;
  const int margin = std::max(4, std::min(width, height) / 10);
  const int taller = std::max(0, width / 6 - height / 2);
  return {b.left - margin, b.top - margin - taller, b.right + margin, b.bottom + margin + taller};
}

bool Covers(const Box& box, const Box& other) {
  const int x = (other.left + other.right) / 2, y = (other.top + other.bottom) / 2;
  return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

// Boxes that merely meet are not enough: ZBar reports two symbols of one content as one,
// its box spanning both.
bool SameCode(const Code& a, const Code& b) {
  if (a.format != b.format || a.text != b.text) return false;
  return Covers(Around(a), BoxOf(b)) || Covers(Around(b), BoxOf(a));
}

bool SameSymbolWithAddOn(const Code& plain, const Code& withAddOn) {
  const qsizetype extra = withAddOn.text.size() - plain.text.size();
  if (plain.format != withAddOn.format || (extra != 2 && extra != 5)) return false;
  if (!withAddOn.text.startsWith(plain.text)) return false;
  // The readings may lie on other lines across the bars, side by side where the symbol
  // stands on end: they meet within a tenth of the symbol's length.
  const Box a = BoxOf(plain), b = BoxOf(withAddOn);
  const int reach = std::max({8, (b.right - b.left) / 10, (b.bottom - b.top) / 10,
                              (a.right - a.left) / 10, (a.bottom - a.top) / 10});
  return a.left <= b.right + reach && b.left <= a.right + reach && a.top <= b.bottom + reach &&
         b.top <= a.bottom + reach;
}

}  // namespace

void AddNewCodes(std::vector<Code>& codes, std::vector<Code> found) {
  for (Code& code : found) {
    const bool known =
        std::any_of(codes.begin(), codes.end(), [&](const Code& c) { return SameCode(c, code); });
    if (!known) codes.push_back(std::move(code));
  }
}

void DropReadingsWithoutAddOn(std::vector<Code>& codes) {
  std::vector<Code> kept;
  for (const Code& c : codes) {
    const bool superseded =
        IsEanUpc(c.format) && std::any_of(codes.begin(), codes.end(),
                                          [&](const Code& o) { return SameSymbolWithAddOn(c, o); });
    if (!superseded) kept.push_back(c);
  }
  codes = std::move(kept);
}

void MergeSequences(std::vector<Code>& codes) {
  std::vector<Code> kept;
  std::vector<bool> merged(codes.size(), false);
  for (size_t i = 0; i < codes.size(); ++i) {
    const SequencePart& head = codes[i].sequence;
    if (merged[i] || head.index < 0 || head.count <= 1) continue;
    std::vector<const Code*> parts(size_t(head.count), nullptr);
    std::vector<size_t> members;
    for (size_t j = i; j < codes.size(); ++j) {
      const Code& c = codes[j];
      if (c.format != codes[i].format || c.sequence.id != head.id ||
          c.sequence.count != head.count || c.sequence.index < 0 ||
          c.sequence.index >= head.count || parts[size_t(c.sequence.index)])
        continue;
      parts[size_t(c.sequence.index)] = &c;
      members.push_back(j);
    }
    if (std::find(parts.begin(), parts.end(), nullptr) != parts.end()) continue;
    Code whole = *parts.front();
    whole.text.clear();
    whole.bytes.clear();
    QString texts;
    bool named = false;
    Box box = BoxOf(whole);
    for (const Code* part : parts) {
      whole.bytes += part->bytes;
      texts += part->text;
      named = named || part->eci >= 0;
      const Box b = BoxOf(*part);
      box = {std::min(box.left, b.left), std::min(box.top, b.top), std::max(box.right, b.right),
             std::max(box.bottom, b.bottom)};
    }
    // A character may be split between two symbols: the text is read from the whole.
    whole.text = DecideText(whole.bytes, texts, named);
    whole.position = {Point{box.left, box.top}, Point{box.right, box.top},
                      Point{box.right, box.bottom}, Point{box.left, box.bottom}};
    whole.sequence.index = -1;
    for (size_t j : members) merged[j] = true;
    kept.push_back(std::move(whole));
  }
  for (size_t i = 0; i < codes.size(); ++i)
    if (!merged[i]) kept.push_back(std::move(codes[i]));
  codes = std::move(kept);
}

void SortInReadingOrder(std::vector<Code>& codes) {
  std::stable_sort(codes.begin(), codes.end(),
                   [](const Code& a, const Code& b) { return BoxOf(a).top < BoxOf(b).top; });
  for (size_t start = 0; start < codes.size();) {
    const Box head = BoxOf(codes[start]);
    size_t end = start + 1;
    while (end < codes.size()) {
      const Box b = BoxOf(codes[end]);
      if ((b.top + b.bottom) / 2 > head.bottom) break;
      ++end;
    }
    std::stable_sort(codes.begin() + qsizetype(start), codes.begin() + qsizetype(end),
                     [](const Code& a, const Code& b) { return BoxOf(a).left < BoxOf(b).left; });
    start = end;
  }
}

}  // namespace service::decode
