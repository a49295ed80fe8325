#include "ZBarEngine.h"

#include "content/ContentRules.h"
#include "content/TextDecision.h"

#include <zbar.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace service::decode {
namespace {

// Under C++, zbar.h declares its C interface in namespace zbar.
using namespace zbar;

struct ScannerDeleter {
  void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct ImageDeleter {
  void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};
using Scanner = std::unique_ptr<zbar_image_scanner_t, ScannerDeleter>;
using Image = std::unique_ptr<zbar_image_t, ImageDeleter>;

struct Symbology {
  zbar_symbol_type_t type;
  const char* name;  // as ZXing's results name it
};

constexpr Symbology kSymbologies[] = {
    {ZBAR_QRCODE, "QR Code"},  {ZBAR_EAN13, "EAN-13"},    {ZBAR_EAN8, "EAN-8"},
    {ZBAR_UPCA, "UPC-A"},      {ZBAR_UPCE, "UPC-E"},      {ZBAR_CODE128, "Code 128"},
    {ZBAR_CODE39, "Code 39"},  {ZBAR_CODE93, "Code 93"},  {ZBAR_I25, "ITF"},
    {ZBAR_CODABAR, "Codabar"}, {ZBAR_DATABAR, "DataBar"}, {ZBAR_DATABAR_EXP, "DataBar Expanded"},
    {ZBAR_EAN2, nullptr},      {ZBAR_EAN5, nullptr},  // add-ons, joined to their symbol
};

bool IsEanUpc(zbar_symbol_type_t type) {
  return type == ZBAR_EAN13 || type == ZBAR_EAN8 || type == ZBAR_UPCA || type == ZBAR_UPCE ||
         type == ZBAR_EAN2 || type == ZBAR_EAN5;
}

Scanner MakeScanner(int lineStep, bool eanUpcOnly) {
  Scanner scanner(zbar_image_scanner_create());
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_X_DENSITY, lineStep);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_Y_DENSITY, lineStep);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  for (const Symbology& s : kSymbologies) {
    // Scanning every other line, ZBar's DataBar decoder pairs halves of different stripes
    // into symbols with a right check digit that are not there.
    const bool dataBar = s.type == ZBAR_DATABAR || s.type == ZBAR_DATABAR_EXP;
    if ((!eanUpcOnly || IsEanUpc(s.type)) && !(dataBar && lineStep > 1))
      zbar_image_scanner_set_config(scanner.get(), s.type, ZBAR_CFG_ENABLE, 1);
  }
  // The bytes as they stand: the text decision reads them.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  // ITF shorter than six digits is mostly a piece of a longer symbol or of print.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_I25, ZBAR_CFG_MIN_LEN, 6);
  return scanner;
}

struct Found {
  zbar_symbol_type_t type;
  QByteArray bytes;
  int left, top, right, bottom;
  bool gs1 = false;
};

Found FoundOf(const zbar_symbol_t* symbol) {
  Found f{zbar_symbol_get_type(symbol),
          QByteArray(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol))),
          std::numeric_limits<int>::max(),
          std::numeric_limits<int>::max(),
          std::numeric_limits<int>::min(),
          std::numeric_limits<int>::min()};
  const unsigned points = zbar_symbol_get_loc_size(symbol);
  for (unsigned i = 0; i < points; ++i) {
    const int x = zbar_symbol_get_loc_x(symbol, i), y = zbar_symbol_get_loc_y(symbol, i);
    f.left = std::min(f.left, x);
    f.right = std::max(f.right, x);
    f.top = std::min(f.top, y);
    f.bottom = std::max(f.bottom, y);
  }
  if (points == 0) f.left = f.top = f.right = f.bottom = 0;
  f.gs1 = zbar_symbol_get_modifiers(symbol) & (1u << ZBAR_MOD_GS1);
  return f;
}

bool IsAddOn(zbar_symbol_type_t type) {
  return type == ZBAR_EAN2 || type == ZBAR_EAN5;
}

const char* NameOf(zbar_symbol_type_t type) {
  for (const Symbology& s : kSymbologies)
    if (s.type == type) return s.name;
  return nullptr;
}

// The main symbol an add-on belongs to: the nearest one to its left on the same lines.
Found* OwnerOf(const Found& addOn, std::vector<Found>& found) {
  Found* owner = nullptr;
  for (Found& f : found) {
    if (f.type != ZBAR_EAN13 && f.type != ZBAR_EAN8 && f.type != ZBAR_UPCA && f.type != ZBAR_UPCE)
      continue;
    const bool sameLines = f.top <= addOn.bottom && addOn.top <= f.bottom;
    if (!sameLines || f.left > addOn.left) continue;
    if (!owner || f.right > owner->right) owner = &f;
  }
  return owner;
}

// Modules a symbol of this type and text spans, roughly: for the quiet zone's width.
int ModulesOf(zbar_symbol_type_t type, qsizetype characters) {
  switch (type) {
    case ZBAR_CODE39:
      return int(characters + 2) * 16;
    case ZBAR_CODE93:
      return int(characters + 4) * 9;
    case ZBAR_CODABAR:
      return int(characters) * 12;
    case ZBAR_I25:
      return int(characters) * 9 + 9;
    default:
      return 0;
  }
}

// ZBar reports a code of a character or two from a few stripes of print or texture; as
// the careful readers do, such a short code counts only with its quiet zones: ten
// modules of light paper beyond the first and last bar on the line through its middle.
bool ShortWithoutQuietZones(const QImage& grey, const Found& f) {
  const qsizetype length = f.bytes.size();
  const bool isShort = ((f.type == ZBAR_CODE39 || f.type == ZBAR_CODE93) && length <= 3) ||
                       (f.type == ZBAR_CODABAR && length <= 5) ||
                       (f.type == ZBAR_I25 && length < 6);
  if (!isShort) return false;
  const bool vertical = f.bottom - f.top > f.right - f.left;
  const int from = vertical ? f.top : f.left, to = vertical ? f.bottom : f.right;
  const int across = vertical ? (f.left + f.right) / 2 : (f.top + f.bottom) / 2;
  const int modules = ModulesOf(f.type, length);
  if (modules == 0 || to <= from) return true;
  const int zone = std::max(3, 10 * (to - from) / modules);
  const int extent = vertical ? grey.height() : grey.width();
  if (from - zone < 0 || to + zone >= extent) return true;
  const auto at = [&](int t) {
    return vertical ? int(grey.constScanLine(t)[across]) : int(grey.constScanLine(across)[t]);
  };
  int dark = 255, light = 0;
  for (int t = from; t <= to; ++t) {
    dark = std::min(dark, at(t));
    light = std::max(light, at(t));
  }
  const int threshold = (dark + light) / 2;
  if (light - dark < 32) return true;
  for (int t = from - zone; t < from - 1; ++t)
    if (at(t) < threshold) return true;
  for (int t = to + 2; t <= to + zone; ++t)
    if (at(t) < threshold) return true;
  return false;
}

std::vector<Code> Read(const QImage& grey, int lineStep, bool eanUpcOnly) {
  const Scanner scanner = MakeScanner(lineStep, eanUpcOnly);
  const Image image(zbar_image_create());
  zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image.get(), unsigned(grey.width()), unsigned(grey.height()));
  // ZBar wants the rows packed.
  QByteArray pixels;
  pixels.reserve(qsizetype(grey.width()) * grey.height());
  for (int y = 0; y < grey.height(); ++y)
    pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
  zbar_image_set_data(image.get(), pixels.constData(), std::size_t(pixels.size()), nullptr);
  if (zbar_scan_image(scanner.get(), image.get()) <= 0) return {};

  std::vector<Found> found;
  for (const zbar_symbol_t* s = zbar_image_first_symbol(image.get()); s; s = zbar_symbol_next(s))
    found.push_back(FoundOf(s));
  for (const Found& f : found) {
    if (!IsAddOn(f.type)) continue;
    if (Found* owner = OwnerOf(f, found)) {
      owner->bytes += f.bytes;
      owner->right = std::max(owner->right, f.right);
    }
  }
  std::vector<Code> codes;
  for (const Found& f : found) {
    const char* name = NameOf(f.type);
    if (!name || IsAddOn(f.type) || ShortWithoutQuietZones(grey, f)) continue;
    Code code;
    code.format = QString::fromLatin1(name);
    code.text = DecideText(f.bytes, GuessedText(f.bytes), false);
    code.bytes = QByteArray(f.bytes);
    code.position = {Point{f.left, f.top}, Point{f.right, f.top}, Point{f.right, f.bottom},
                     Point{f.left, f.bottom}};
    ApplyContentRules(code, f.gs1);
    codes.push_back(std::move(code));
  }
  return codes;
}

}  // namespace

std::vector<Code> ReadWithZBar(const QImage& grey, int lineStep) {
  return Read(grey, lineStep, false);
}

std::vector<Code> ReadEanUpcWithZBar(const QImage& grey) {
  return Read(grey, 1, true);
}

}  // namespace service::decode
