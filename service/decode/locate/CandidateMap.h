#pragma once

#include <QPointF>
#include <QSize>

#include <array>
#include <cstdint>
#include <vector>

// What is in a picture, and where: the locators' candidates, which the readers consume.
// Every locator adds to one map per picture; a reader takes the candidates of its kind, reads
// each in its own crop and marks it read, and the search asks the map what is left.
namespace service::decode {

enum class CandidateKind : std::uint8_t {
  QrCode,       // three finder patterns grouped into one symbol
  MicroQr,      // one finder pattern with its timing
  DataMatrix,   // an L finder with its clock tracks
  Aztec,        // a bullseye
  MicroPdf417,  // a column of row address patterns
  Rmqr,         // an rMQR finder with its sub-finder
  BarRegion,    // parallel bars of a linear code
};

struct Candidate {
  CandidateKind kind = CandidateKind::QrCode;
  // In the map's picture's pixels: top left, top right, bottom right, bottom left of the
  // symbol as it reads upright; for a bar region the region's corners, its top edge along
  // the bars' start.
  std::array<QPointF, 4> corners{};
  double moduleSize = 0;  // pixels per module (narrowest bar for a bar region); 0 unknown
  // Modules across the symbol (a QR code's dimension, the modules a bar region can hold,
  // row address columns...); 0 where the locator cannot tell.
  int modules = 0;
  bool lightOnDark = false;  // printed light on a dark ground
  double evidence = 0;       // how sure the locator is, 0..1; readers take the surest first
  bool read = false;         // a reader decoded it; what is left invites further passes
};

struct CandidateMap {
  QSize pictureSize;                  // the picture the corners are in
  std::vector<Candidate> candidates;  // surest first within each kind

  bool empty() const { return candidates.empty(); }
  // Whether some candidate no reader has explained yet.
  bool anyUnread() const {
    for (const Candidate& c : candidates)
      if (!c.read) return true;
    return false;
  }
};

}  // namespace service::decode
