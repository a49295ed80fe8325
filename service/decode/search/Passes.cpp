#include "Passes.h"

#include "CodeGeometry.h"
#include "CodeList.h"
#include "aztec/AztecGrid.h"
#include "aztec/AztecLocator.h"
#include "aztec/AztecRune.h"
#include "bars/BarRegions.h"
#include "bars/Evidence.h"
#include "bars/ReadAcross.h"
#include "datamatrix/ReadDataMatrix.h"
#include "engines/ZBarEngine.h"
#include "engines/ZXingEngine.h"
#include "linear/LinearCodes.h"
#include "locate/QrLocator.h"
#include "locate/ReadQr.h"
#include "micropdf417/ReadMicroPdf417.h"
#include "picture/Images.h"
#include "rmqr/ReadRmqr.h"

#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <span>

namespace service::decode {
namespace {

std::vector<Code> Thorough(const QImage& grey, ReadMode mode,
                           ZXing::Binarizer binarizer = ZXing::Binarizer::LocalAverage) {
  return ReadWithZXing(ViewOf(grey), ThoroughHints(binarizer), mode);
}

// A search on a copy `scale` times the picture's size, positions mapped back.
std::vector<Code> OnScaledCopy(const SearchPicture& picture, double scale) {
  std::vector<Code> codes = Thorough(Scaled(picture.grey(), scale), picture.mode());
  MapPositions(codes, 1 / scale, 0, 0);
  return codes;
}

std::vector<Code> OnPadded(const QImage& image, const SearchPicture& picture) {
  if (!picture.mayBeCropped()) return {};
  const int margin = picture.margin();
  std::vector<Code> codes = Thorough(Padded(image, margin), picture.mode());
  MapPositions(codes, 1, -margin, -margin);
  return codes;
}

Found Plain(SearchPicture& p, const Found&) {
  return {Thorough(p.grey(), p.mode())};
}

Found WithQuietZone(SearchPicture& p, const Found&) {
  return {OnPadded(p.grey(), p)};
}

Found LightOnDark(SearchPicture& p, const Found&) {
  return {Thorough(p.inverted(), p.mode()), true};
}

Found LightOnDarkWithQuietZone(SearchPicture& p, const Found&) {
  return {OnPadded(p.inverted(), p), true};
}

// A threshold for the whole picture rather than each neighbourhood: reads some codes in
// even light that the local threshold breaks up.
Found GlobalThreshold(SearchPicture& p, const Found&) {
  return {Thorough(p.grey(), p.mode(), ZXing::Binarizer::GlobalHistogram)};
}

Found WithZBar(SearchPicture& p, const Found&) {
  std::vector<Code> codes = ReadWithZBar(p.grey());
  if (p.mode() == ReadMode::SingleCode && codes.size() > 1) codes.resize(1);
  return {std::move(codes)};
}

// Beside codes found already, ZBar's every other line finds nearly all that every line does.
Found WithZBarEveryOtherLine(SearchPicture& p, const Found&) {
  return {ReadWithZBar(p.grey(), 2)};
}

bool WithoutAddOn(const Code& c) {
  return IsEanUpc(c.format) && c.text.size() <= 13;
}

// ZBar reads add-ons that ZXing 1.4 misses beside the main digits it read: on the band of
// the picture that holds the symbol and the room to its right, a fraction of the picture.
Found AddOnsByZBar(SearchPicture& p, const Found& before) {
  Found found;
  for (const Code& c : before.codes) {
    if (!WithoutAddOn(c)) continue;
    const QRect box = BoundingBox(c);
    const int reach = box.width() / 3 + 8;
    const QRect band = QRect(box.left() - reach, box.top() - reach, box.width() + 3 * reach,
                             box.height() + 2 * reach)
                           .intersected(p.grey().rect());
    if (band.isEmpty()) continue;
    std::vector<Code> codes = ReadEanUpcWithZBar(p.grey().copy(band));
    MapPositions(codes, 1, band.left(), band.top());
    for (Code& read : codes) {
      if (read.format == c.format && read.text.size() > c.text.size() &&
          read.text.startsWith(c.text))
        found.codes.push_back(std::move(read));
    }
  }
  return found;
}

// Linear symbols at any angle, blurred or small, on lines sampled across the bar regions no
// code found so far explains; ZXing's and ZBar's row scans keep to rows and columns.
Found BarsAcrossRegions(SearchPicture& p, const Found& before) {
  return {bars::ReadAcrossRegions(p.grey(), bars::BarRegions(p.grey()), before.codes)};
}

// Halving smooths away noise and print grain.
Found HalfSize(SearchPicture& p, const Found&) {
  if (std::min(p.grey().width(), p.grey().height()) < 160) return {};
  return {OnScaledCopy(p, 0.5)};
}

// Doubling gives small codes the modules that the detectors need.
Found DoubleSize(SearchPicture& p, const Found&) {
  if (std::max(p.grey().width(), p.grey().height()) > 1600) return {};
  return {OnScaledCopy(p, 2)};
}

// A photo of an Aztec symbol taken at an angle, redrawn as seen straight on; and Aztec runes,
// which ZXing 1.4 does not read, from the same bullseye.
Found AztecFromItsBullseye(SearchPicture& p, const Found&) {
  // A picture rarely shows more symbols than this; each one costs a search.
  constexpr int kMostSymbols = 4;
  const ZXing::DecodeHints hints = ThoroughHints().setFormats(ZXing::BarcodeFormat::Aztec);
  for (const FrontView& view : LocateAztecSymbols(p.grey(), kMostSymbols)) {
    std::vector<Code> codes = ReadWithZXing(ViewOf(view.grey), hints, p.mode());
    if (codes.empty()) {
      codes = ReadWithZXing(
          ViewOf(view.grey),
          ZXing::DecodeHints(hints).setBinarizer(ZXing::Binarizer::GlobalHistogram), p.mode());
    }
    if (codes.empty()) {
      // Fine modules blur in the redrawing; doubled, the detector finds their edges.
      codes = ReadWithZXing(ViewOf(Scaled(view.grey, 2)), hints, p.mode());
      MapPositions(codes, 0.5, 0, 0);
    }
    MapPositions(codes, view.toPicture);
    // Turned or tilted more than the bullseye shows, or too small for ZXing's detector.
    if (codes.empty()) codes = ReadAztecBySampling(p.grey(), view.fromBullseye, p.mode());
    if (codes.empty()) {
      if (std::optional<Code> rune = ReadAztecRune(p.grey(), view.fromBullseye))
        codes.push_back(std::move(*rune));
    }
    if (!codes.empty()) return {std::move(codes)};
  }
  return {};
}

// Data Matrix symbols by their finder and clock tracks: those seen at an angle, small blurred
// ones and several on one picture, which ZXing 1.4's detector misses.
Found DataMatrixFromItsFinder(SearchPicture& p, const Found& before) {
  DataMatrixReading reading = ReadDataMatrix(p.grey(), p.binary(), before.codes, p.mode());
  return {std::move(reading.codes), reading.lightOnDark};
}

// Telepen, DataBar Limited and DX film edge, which Debian's libraries do not read.
Found LinearCodesOfOurOwn(SearchPicture& p, const Found&) {
  return {linear::ReadLinearCodes(p.grey())};
}

// rMQR, which ZXing 1.4 does not read, in either polarity.
Found Rmqr(SearchPicture& p, const Found&) {
  if (std::vector<Code> codes = ReadRmqr(p.binary()); !codes.empty()) return {std::move(codes)};
  return {ReadRmqr(p.inverted()), true};
}

// MicroPDF417, which ZXing 1.4 does not read, in either polarity; only where row address
// patterns in a column name consecutive rows does it read further.
Found MicroPdf417(SearchPicture& p, const Found&) {
  bool lightOnDark = false;
  std::vector<Code> codes = ReadMicroPdf417(p.grey(), p.binary(), &lightOnDark);
  return {std::move(codes), lightOnDark};
}

// Data Matrix and Aztec symbols away from the middle row of the picture, which ZXing 1.4
// misses, on the polarity of the codes found; the symbols found before are not found again.
Found MatrixCodesAwayFromMiddle(SearchPicture& p, const Found& before) {
  const bool inverted = before.lightOnDark && !before.codes.empty();
  const QImage& grey = inverted ? p.inverted() : p.grey();
  const int height = grey.height();
  if (height < 240) return {};
  const ZXing::ImageView view = ViewOf(grey);
  const auto hints = ZXing::DecodeHints()
                         .setFormats(ZXing::BarcodeFormat::DataMatrix | ZXing::BarcodeFormat::Aztec)
                         .setTryHarder(true);
  // Bands of a half and a quarter of the height bring the rows at each eighth of the height
  // into a band's middle: about twice the work of one search for those two formats. (Tiles
  // of a quarter of the picture found fewer symbols on photos of several codes.)
  static constexpr std::pair<int, int> kBands[] = {{0, 4}, {4, 8}, {0, 2}, {2, 4}, {4, 6}, {6, 8}};
  std::vector<Code> codes = before.codes;
  for (const auto& [from, to] : kBands) {
    if (Clock::now() >= p.until()) break;
    const int top = from * height / 8;
    std::vector<Code> band = ReadWithZXing(
        view.cropped(0, top, grey.width(), to * height / 8 - top), hints, ReadMode::AllCodes);
    MapPositions(band, 1, 0, top);
    AddNewCodes(codes, std::move(band));
  }
  codes.erase(codes.begin(), codes.begin() + std::ptrdiff_t(before.codes.size()));
  return {std::move(codes), inverted};
}

// QR codes by their finder patterns, grouped and sampled by our own locator: codes packed
// close on a sheet, on a textured ground or seen at a steep angle, whose finders ZXing 1.4
// groups wrongly or drops.
Found QrFromItsFinders(SearchPicture& p, const Found& before) {
  CandidateMap map;
  LocateQrCodes(p.grey(), p.binary(), map);
  QrReading reading = ReadQrCandidates(p.grey(), map, before.codes, p.mode());
  return {std::move(reading.codes), reading.lightOnDark};
}

bool NothingYet(const SearchPicture&, const SoFar& before) {
  return before.found.codes.empty();
}

bool WhereRoom(const SearchPicture&, const SoFar& before) {
  return before.found.codes.empty() || before.roomForMore;
}

// The QR locator asks its own map what is left: on a packed sheet the codes found may leave
// no room by their boxes while a neighbour between them is still unread.
bool UnlessOneFound(const SearchPicture& p, const SoFar& before) {
  return before.found.codes.empty() || p.mode() != ReadMode::SingleCode;
}

bool BesideFindsWhereRoom(const SearchPicture& p, const SoFar& before) {
  return !before.found.codes.empty() && p.mode() != ReadMode::SingleCode && before.roomForMore;
}

// As WhereRoom, for every code in the picture only.
bool AllCodesWhereRoom(const SearchPicture& p, const SoFar& before) {
  return p.mode() != ReadMode::SingleCode && WhereRoom(p, before);
}

bool EanUpcWithoutAddOn(const SearchPicture& p, const SoFar& before) {
  return p.mode() != ReadMode::SingleCode &&
         std::any_of(before.found.codes.begin(), before.found.codes.end(), WithoutAddOn);
}

// After the plain search, by codes found per time taken on the pictures the passes before
// miss, as measured on a set of real photos and scans: the half-size copy costs least,
// ZBar finds most. After a find, those that found further codes beside it in photos of
// several codes run where the picture has room for more. The search for matrix codes away
// from the middle comes last, as it costs a QR picture about a quarter more time.
constexpr Pass kPasses[] = {
    {"plain", Plain, NothingYet},
    {"Telepen, DataBar Limited, DX film edge", LinearCodesOfOurOwn, WhereRoom},
    {"half size", HalfSize, WhereRoom},
    {"ZBar", WithZBar, NothingYet},
    {"ZBar, every other line", WithZBarEveryOtherLine, BesideFindsWhereRoom},
    {"ZBar on EAN/UPC add-ons", AddOnsByZBar, EanUpcWithoutAddOn},
    {"bars across their regions", BarsAcrossRegions, WhereRoom},
    {"white on black", LightOnDark, NothingYet},
    {"quiet zone added", WithQuietZone, NothingYet},
    {"double size", DoubleSize, NothingYet},
    {"global threshold", GlobalThreshold, NothingYet},
    {"white on black, quiet zone added", LightOnDarkWithQuietZone, NothingYet},
    {"Data Matrix from its finder", DataMatrixFromItsFinder, WhereRoom},
    {"Aztec from its bullseye", AztecFromItsBullseye, WhereRoom},
    {"rMQR", Rmqr, WhereRoom},
    {"MicroPDF417", MicroPdf417, WhereRoom},
    {"QR from its finders", QrFromItsFinders, UnlessOneFound},
    {"Data Matrix and Aztec away from the middle", MatrixCodesAwayFromMiddle, AllCodesWhereRoom},
};

}  // namespace

std::span<const Pass> SearchPasses() {
  return kPasses;
}

SearchPicture::SearchPicture(QImage grey, ReadMode mode, bool largePhoto)
    : grey_(std::move(grey)), largePhoto_(largePhoto), mode_(mode) {}

const QImage& SearchPicture::inverted() {
  if (!inverted_) inverted_ = Inverted(grey_);
  return *inverted_;
}

const BinaryPicture& SearchPicture::binary() {
  if (!binary_) binary_.emplace(grey_);
  return *binary_;
}

bool SearchPicture::mayBeCropped() const {
  return !largePhoto_ && std::max(grey_.width(), grey_.height()) <= 4096;
}

int SearchPicture::margin() const {
  return std::max(grey_.width(), grey_.height()) / 8 + 8;
}

bool RoomForMore(const QImage& picture, const std::vector<Code>& codes) {
  double covered = 0;
  double smallest = std::numeric_limits<double>::max();
  std::vector<QRect> boxes;
  for (const Code& c : codes) {
    const QRect box = BoundingBox(c);
    // A linear code's position may be the one line it was read on: its bars stand about
    // half its width high. A quiet zone of a fifth of the size on each side.
    const int height = std::max(box.height(), box.width() / 2);
    const int marginX = box.width() / 5 + 4, marginY = height / 5 + 4;
    const QRect around(box.left() - marginX, box.center().y() - height / 2 - marginY,
                       box.width() + 2 * marginX, height + 2 * marginY);
    boxes.push_back(around);
    covered += double(around.width()) * around.height();
    smallest = std::min(smallest, double(around.width()) * around.height());
  }
  if (double(picture.width()) * picture.height() - covered < smallest) return false;
  // Paper around the codes, blank or evenly shaded, holds no more of them: only edges
  // there, as many as a small code has, can be one.
  constexpr int kEdgeStep = 40, kRowStep = 4, kEdgesOfASmallCode = 120;
  int edges = 0;
  std::vector<std::pair<int, int>> skip;  // the boxes' columns on one row
  for (int y = 0; y < picture.height(); y += kRowStep) {
    skip.clear();
    for (const QRect& b : boxes)
      if (y >= b.top() && y <= b.bottom()) skip.emplace_back(b.left(), b.right());
    std::sort(skip.begin(), skip.end());
    const uchar* row = picture.constScanLine(y);
    int x = 1;
    for (size_t next = 0; x < picture.width();) {
      const int stop =
          next < skip.size() ? std::clamp(skip[next].first, 1, picture.width()) : picture.width();
      for (; x < stop; ++x) {
        if (std::abs(int(row[x]) - int(row[x - 1])) >= kEdgeStep && ++edges >= kEdgesOfASmallCode)
          return true;
      }
      if (next < skip.size()) x = std::max(x, skip[next++].second + 1);
    }
  }
  return false;
}

Found Search(SearchPicture& picture, Clock::time_point until, bool firstDone, Found found) {
  const auto room = [&] {
    return !found.codes.empty() && picture.mode() != ReadMode::SingleCode &&
           RoomForMore(picture.grey(), found.codes);
  };
  picture.setUntil(until);
  bool roomForMore = room();
  for (const Pass& pass : std::span(kPasses).subspan(firstDone ? 1 : 0)) {
    if ((firstDone || &pass != &kPasses[0]) && Clock::now() >= until) break;
    if (!pass.mayAdd(picture, {found, roomForMore})) continue;
    Found more = pass.run(picture, found);
    // Pieces of symbols and stripes of print that row scans read are left out before they
    // count as finds: the passes after still look where they lay.
    more.codes = bars::WithEvidence(more.lightOnDark ? picture.inverted() : picture.grey(),
                                    std::move(more.codes));
    if (more.codes.empty()) continue;
    if (found.codes.empty()) found.lightOnDark = more.lightOnDark;
    AddNewCodes(found.codes, std::move(more.codes));
    roomForMore = room();
  }
  bars::DropPiecesOfOthers(found.lightOnDark ? picture.inverted() : picture.grey(), found.codes);
  return found;
}

Found SearchQuickly(SearchPicture& picture) {
  return kPasses[0].run(picture, {});
}

}  // namespace service::decode
