#include "Passes.h"

#include "AztecRune.h"
#include "Bullseye.h"
#include "CodeList.h"
#include "Images.h"
#include "ZBarEngine.h"
#include "ZXingEngine.h"
#include "rmqr/ReadRmqr.h"

#include <algorithm>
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

Found Plain(SearchPicture& p) {
  return {Thorough(p.grey(), p.mode())};
}

Found WithQuietZone(SearchPicture& p) {
  return {OnPadded(p.grey(), p)};
}

Found WhiteOnBlack(SearchPicture& p) {
  return {Thorough(p.inverted(), p.mode()), true};
}

Found WhiteOnBlackWithQuietZone(SearchPicture& p) {
  return {OnPadded(p.inverted(), p), true};
}

// A threshold for the whole picture rather than each neighbourhood: reads some codes in
// even light that the local threshold breaks up.
Found GlobalThreshold(SearchPicture& p) {
  return {Thorough(p.grey(), p.mode(), ZXing::Binarizer::GlobalHistogram)};
}

Found WithZBar(SearchPicture& p) {
  std::vector<Code> codes = ReadWithZBar(p.grey());
  if (p.mode() == ReadMode::SingleCode && codes.size() > 1) codes.resize(1);
  return {std::move(codes)};
}

// Halving smooths away noise and print grain.
Found HalfSize(SearchPicture& p) {
  if (std::min(p.grey().width(), p.grey().height()) < 160) return {};
  return {OnScaledCopy(p, 0.5)};
}

// Doubling gives small codes the modules that the detectors need.
Found DoubleSize(SearchPicture& p) {
  if (std::max(p.grey().width(), p.grey().height()) > 1600) return {};
  return {OnScaledCopy(p, 2)};
}

// A photo of an Aztec symbol taken at an angle, redrawn as seen straight on; and Aztec runes,
// which ZXing 1.4 does not read, from the same bullseye.
Found AztecFromItsBullseye(SearchPicture& p) {
  // A picture rarely shows more symbols than this; each one costs a search.
  constexpr int kMostSymbols = 4;
  const ZXing::DecodeHints hints = ThoroughHints().setFormats(ZXing::BarcodeFormat::Aztec);
  for (const FrontView& view : FrontViewsOfAztecSymbols(p.grey(), kMostSymbols)) {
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
    if (codes.empty()) {
      if (std::optional<Code> rune = ReadAztecRune(p.grey(), view.fromBullseye))
        codes.push_back(std::move(*rune));
    }
    if (!codes.empty()) return {std::move(codes)};
  }
  return {};
}

// rMQR, which ZXing 1.4 does not read, in either polarity.
Found Rmqr(SearchPicture& p) {
  if (std::vector<Code> codes = ReadRmqr(p.grey()); !codes.empty()) return {std::move(codes)};
  return {ReadRmqr(p.inverted()), true};
}

struct Pass {
  const char* name;
  Found (*run)(SearchPicture&);
};

// After the plain search, by codes found per time taken on the pictures the passes before
// miss, as measured on a set of real photos and scans: the half-size copy costs least,
// ZBar finds most.
constexpr Pass kPasses[] = {
    {"plain", Plain},
    {"half size", HalfSize},
    {"ZBar", WithZBar},
    {"white on black", WhiteOnBlack},
    {"quiet zone added", WithQuietZone},
    {"double size", DoubleSize},
    {"global threshold", GlobalThreshold},
    {"white on black, quiet zone added", WhiteOnBlackWithQuietZone},
    {"Aztec from its bullseye", AztecFromItsBullseye},
    {"rMQR", Rmqr},
};
}  // namespace

SearchPicture::SearchPicture(QImage grey, ReadMode mode) : grey_(std::move(grey)), mode_(mode) {}

const QImage& SearchPicture::inverted() {
  if (!inverted_) inverted_ = Inverted(grey_);
  return *inverted_;
}

bool SearchPicture::mayBeCropped() const {
  return std::max(grey_.width(), grey_.height()) <= 4096;
}

int SearchPicture::margin() const {
  return std::max(grey_.width(), grey_.height()) / 8 + 8;
}

Found Search(SearchPicture& picture, Clock::time_point until, bool firstDone) {
  Found found;
  for (const Pass& pass : std::span(kPasses).subspan(firstDone ? 1 : 0)) {
    if ((firstDone || pass.run != kPasses[0].run) && Clock::now() >= until) break;
    found = pass.run(picture);
    if (!found.codes.empty()) break;
  }
  return found;
}

Found SearchQuickly(SearchPicture& picture) {
  return kPasses[0].run(picture);
}

void AddMatrixCodesAwayFromMiddle(SearchPicture& picture, Found& found, Clock::time_point until) {
  if (picture.mode() != ReadMode::AllCodes) return;
  if (std::any_of(found.codes.begin(), found.codes.end(), IsMatrixCode)) return;
  const QImage& grey =
      found.onInverted && !found.codes.empty() ? picture.inverted() : picture.grey();
  const int height = grey.height();
  if (height < 240) return;
  const ZXing::ImageView view = ViewOf(grey);
  const auto hints = ZXing::DecodeHints()
                         .setFormats(ZXing::BarcodeFormat::DataMatrix | ZXing::BarcodeFormat::Aztec)
                         .setTryHarder(true);
  // Bands of a half and a quarter of the height bring the rows at each eighth of the height
  // into a band's middle: about twice the work of one search for those two formats.
  static constexpr std::pair<int, int> kBands[] = {{0, 4}, {4, 8}, {0, 2}, {2, 4}, {4, 6}, {6, 8}};
  for (const auto& [from, to] : kBands) {
    if (Clock::now() >= until) return;
    const int top = from * height / 8;
    std::vector<Code> codes = ReadWithZXing(
        view.cropped(0, top, grey.width(), to * height / 8 - top), hints, ReadMode::AllCodes);
    MapPositions(codes, 1, 0, top);
    AddNewCodes(found.codes, std::move(codes));
  }
}

}  // namespace service::decode
