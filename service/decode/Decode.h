#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace service {

struct Point {
  int x = 0;
  int y = 0;
};

// One symbol of a message spread over several (structured append).
struct SequencePart {
  int index = -1;  // 0-based; -1: the symbol stands alone
  int count = -1;  // symbols in the message; 0 where the symbol does not say
  QString id;      // the same for every part of one message
};

struct Code {
  QString format;                 // display name, e.g. "QR Code"
  QString text;                   // the content with its own line breaks, by the format's rule
  QByteArray bytes;               // the content as the symbol carries it
  std::array<Point, 4> position;  // top left, top right, bottom right, bottom left
  QString symbologyIdentifier;    // "]Q1", "]E0", ... (ISO/IEC 15424)
  QString hri;                    // GS1 content as people write it, "(01)…(17)…"; else empty
  int eci = -1;                   // the first ECI the symbol names; -1 where it names none
  SequencePart sequence;
  int page = 0;  // 1-based in a file of several pages or frames, else 0
};

enum class Outcome : std::uint8_t {
  Decoded,
  NothingFound,
  Unreadable,   // not a picture of a known format, truncated or corrupt
  TooLarge,     // more pixels than the limit
  Crashed,      // the decoder process died
  TimedOut,     // the decoder ran past its time limit
  OutOfMemory,  // the picture needs more memory than a worker may take
};

struct DecodeResult {
  Outcome outcome = Outcome::NothingFound;
  std::vector<Code> codes;  // in reading order
  int width = 0;            // picture size as its header states it
  int height = 0;
  int pages = 0;          // pages or frames in a PDF, TIFF, GIF or HEIF file; 0 for others
  int pagesSearched = 0;  // fewer than `pages` where a limit ended the search
  bool frames = false;    // the pages are the frames of an animation
  // Pages (1-based; 1 for a picture alone) whose search used up its share of the time, and
  // so may hold codes it did not find.
  std::vector<int> pagesGivenUp;
  bool encrypted = false;  // unreadable: a file that only its password opens
};

enum class ReadMode : std::uint8_t {
  AllCodes,            // every code in the picture
  SingleCode,          // the first code found, Micro QR left out: a different search that survives
                       // some pictures on which the search for all codes aborts the process
  AllCodesCautiously,  // every code that can be read without risking the process: ZXing
                       // reads one linear code a pass (ZBar the others), and no Micro QR
};

struct PictureLimits {
  std::int64_t maxPixels = 50'000'000;
  // Time after which no further search pass begins; half of the decode time limit.
  std::chrono::milliseconds searchBudget{5'000};
};

// Sets the image readers' allocation ceiling to fit the limits. Process-wide.
void ConfigurePictureReading(const PictureLimits& limits);

// Loads everything decoding loads on first use: image format plugins, character set
// converters. After it, decoding a picture opens no file and loads no library, so a worker
// may forbid both. Process-wide; call once before the first picture.
void PreloadDecoders();

// Reads the picture from its bytes (format found from the content) and decodes every
// code in it: every page of a PDF or TIFF and every frame of a GIF, up to a limit, each
// picture turned as a viewer shows it. Positions are in that picture's pixels, for a PDF in
// points from the page's top left. Runs ZXing in this process: call it only where a crash is
// contained.
DecodeResult DecodePicture(const QByteArray& bytes, const PictureLimits& limits,
                           ReadMode mode = ReadMode::AllCodes);

}  // namespace service
