#pragma once

#include "Clock.h"
#include "Decode.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QTransform>

#include <functional>
#include <memory>
#include <vector>

namespace service::decode {

// At most this many pages of a PDF or TIFF, or frames of an animated GIF, are searched.
constexpr int kMaxPages = 50;
// All pictures read out of one file together hold at most this many times the pixel limit.
constexpr int kFilePixelsPerPictureLimit = 4;

// One picture to search out of a file of several: an image on a PDF page or the page itself,
// a page of a TIFF, a frame of a GIF, a HEIF photo.
struct PagePicture {
  QImage picture;  // turned as a viewer shows it
  // From the picture's pixels to where it shows in the file's coordinates (for a PDF, points
  // from the page's top left).
  QTransform toPage;
  // The page drawn whole, after the images on it were searched alone.
  bool wholePage = false;
};

// The pictures of a file read one page at a time, so that only one page is held in memory.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // Pages or frames in the file, beyond those that will be read too.
  virtual int pageCount() const = 0;
  // The first page's size in the file's coordinates.
  virtual QSize firstPageSize() const = 0;
  // Frames of one animation show the same codes again: each is listed once.
  virtual bool framesOfOneAnimation() const { return false; }
  // The pictures of the next page, in the order to search them; false after the last page
  // or when reading cannot go on. `until` ends a rendering that takes too long. `pixelBudget`
  // is what this page may still read; a picture over it is left out.
  virtual bool nextPage(std::vector<PagePicture>& pictures, std::int64_t pixelBudget,
                        Clock::time_point until) = 0;
  // True when a page could not be read for its size (its pictures left out).
  virtual bool leftOutForSize() const = 0;
  // A file that only its password opens: it has no pages to read.
  virtual bool encrypted() const { return false; }
};

// A reader for the file where it holds several pages or frames, a PDF or a HEIF photo;
// null for a single picture Qt reads, and for what is no picture at all.
std::unique_ptr<PageSource> OpenPages(const QByteArray& bytes, const PictureLimits& limits);

// One picture searched: its codes, positions in its pixels, in reading order.
using PictureSearch =
    std::function<std::vector<Code>(const QImage& picture, Clock::time_point until)>;

// Searches the pages of `source` in order within the time to `until`, each page taking its
// share of what is left, reading and search alike, so that a slow page leaves the others their
// turn; lists the codes with their page and positions on the page, and the pages that used up
// their share.
DecodeResult DecodePages(PageSource& source, const PictureLimits& limits,
                         const PictureSearch& search, Clock::time_point until);

// A tiny file of each kind the page readers read (PDF with each kind of image, HEIC, AVIF,
// GIF frames, TIFF pages): decoding each once loads what the readers load on first use, so
// that reading a page afterwards opens no file.
std::vector<QByteArray> TinyPageFiles();

}  // namespace service::decode
