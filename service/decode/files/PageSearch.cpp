#include "PageReaders.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>

namespace service::decode {
namespace {

void MapToPage(std::vector<Code>& codes, const QTransform& toPage) {
  for (Code& code : codes)
    for (Point& p : code.position) {
      const QPointF mapped = toPage.map(QPointF(p.x, p.y));
      p = {int(std::lround(mapped.x())), int(std::lround(mapped.y()))};
    }
}

}  // namespace

std::unique_ptr<PageSource> OpenPages(const QByteArray& bytes, const PictureLimits& limits) {
  if (LooksLikePdf(bytes)) return OpenPdf(bytes, limits);
  if (LooksLikeHeif(bytes)) return OpenHeif(bytes, limits);
  if (std::unique_ptr<PageSource> ofd = OpenOfd(bytes, limits)) return ofd;
  return OpenQtFrames(bytes, limits);
}

DecodeResult DecodePages(PageSource& source, const PictureLimits& limits,
                         const PictureSearch& search, Clock::time_point until) {
  DecodeResult result;
  if (source.encrypted()) {
    result.outcome = Outcome::Unreadable;
    result.encrypted = true;
    return result;
  }
  const QSize first = source.firstPageSize();
  result.width = first.width();
  result.height = first.height();
  result.pages = source.pageCount();
  const bool several = result.pages > 1;
  const int toRead = std::min(result.pages, kMaxPages);
  std::int64_t filePixels = limits.maxPixels * kFilePixelsPerPictureLimit;
  QSet<QByteArray> seen;  // format and content of the codes of an animation
  std::vector<PagePicture> pictures;
  bool searchedAny = false;
  result.frames = source.framesOfOneAnimation();
  for (int page = 1; page <= toRead && Clock::now() < until && filePixels > 0; ++page) {
    // Each page has its share of the time left, so that one page cannot take it all; what a
    // quick page leaves goes to the pages after it.
    const auto pageUntil = Clock::now() + (until - Clock::now()) / (toRead - page + 1);
    if (!source.nextPage(pictures, std::min(limits.maxPixels, filePixels), pageUntil)) break;
    result.pagesSearched = page;
    bool foundOnPage = false;
    for (const PagePicture& picture : pictures) {
      filePixels -= std::int64_t(picture.picture.width()) * picture.picture.height();
      searchedAny = true;
      // Where the page's images held its codes, the drawn page gets the first pass alone: the
      // further ones would spend the page's whole time on a page of text and lines.
      const bool firstPassOnly = picture.wholePage && foundOnPage;
      std::vector<Code> codes = search(picture.picture, firstPassOnly ? Clock::now() : pageUntil);
      foundOnPage = foundOnPage || !codes.empty();
      MapToPage(codes, picture.toPage);
      for (Code& code : codes) {
        if (source.framesOfOneAnimation()) {
          const QByteArray key = code.format.toUtf8() + '\0' + code.bytes;
          if (seen.contains(key)) continue;
          seen.insert(key);
        }
        code.page = several ? page : 0;
        result.codes.push_back(std::move(code));
      }
    }
    if (Clock::now() >= pageUntil) result.pagesGivenUp.push_back(page);
  }
  if (!result.codes.empty())
    result.outcome = Outcome::Decoded;
  else if (!searchedAny && source.leftOutForSize())
    result.outcome = Outcome::TooLarge;
  else
    result.outcome = result.pagesSearched == 0 ? Outcome::Unreadable : Outcome::NothingFound;
  return result;
}

std::vector<QByteArray> TinyPageFiles() {
  InitHeif();
  std::vector<QByteArray> files{TinyPdf(), TinyOfd()};
  for (const QByteArray& file : TinyHeifFiles()) files.push_back(file);
  for (const QByteArray& file : TinyQtFrameFiles()) files.push_back(file);
  return files;
}

}  // namespace service::decode
