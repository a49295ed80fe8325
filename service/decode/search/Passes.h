#pragma once

#include "Clock.h"
#include "Decode.h"
#include "picture/BinaryPicture.h"

#include <QImage>

#include <chrono>
#include <optional>
#include <span>
#include <vector>

namespace service::decode {

// The picture a search works on, with the variants passes make of it kept for the next.
class SearchPicture {
 public:
  // `largePhoto`: a copy of a photo too large to be a code cropped tight, however small
  // the copy.
  SearchPicture(QImage grey, ReadMode mode, bool largePhoto = false);
  const QImage& grey() const { return grey_; }
  const QImage& inverted();
  // The picture as dark and light pixels, for the readers of our own that share it.
  const BinaryPicture& binary();
  ReadMode mode() const { return mode_; }
  // Pictures cropped to the code are generated or screenshots, not large photos.
  bool mayBeCropped() const;
  int margin() const;
  // When the search must end: a pass that works in steps stops there.
  Clock::time_point until() const { return until_; }
  void setUntil(Clock::time_point until) { until_ = until; }

 private:
  QImage grey_;
  bool largePhoto_;
  std::optional<QImage> inverted_;
  std::optional<BinaryPicture> binary_;
  ReadMode mode_;
  Clock::time_point until_ = Clock::time_point::max();
};

// What the search found, positions in the picture's pixels.
struct Found {
  std::vector<Code> codes;
  bool lightOnDark = false;  // the codes found on the picture inverted
};

// What the passes before found.
struct SoFar {
  const Found& found;
  bool roomForMore;  // see RoomForMore
};

// One way of looking at the picture.
struct Pass {
  const char* name;
  Found (*run)(SearchPicture&, const Found& before);
  // Whether the pass may add to what the passes before found: every pass may where they
  // found nothing.
  bool (*mayAdd)(const SearchPicture&, const SoFar& before);
};

// Every pass, in the order the search tries them.
std::span<const Pass> SearchPasses();

// Whether the picture has room, beside the codes found, for another code as large as the
// smallest of them.
bool RoomForMore(const QImage& picture, const std::vector<Code>& codes);

// The passes in order while they can still add codes and the time is not up; the first
// always runs, unless `firstDone` says it ran already (and found `found`).
Found Search(SearchPicture& picture, Clock::time_point until, bool firstDone = false,
             Found found = {});

// The first pass alone.
Found SearchQuickly(SearchPicture& picture);

}  // namespace service::decode
