#include "PageReaders.h"

#include <Error.h>
#include <ErrorCodes.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <splash/SplashBitmap.h>

#include <QList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

namespace service::decode {
namespace {

// Where a vector code's module of 0.4 mm still gets 3 px.
constexpr double kRenderDpi = 200;
// A page drawn larger (an A2 page at that resolution) is drawn at less.
constexpr std::int64_t kMaxRenderPixels = 16'000'000;
// The most embedded images searched on a page; the rest show in the page's rendering.
constexpr int kMaxImagesPerPage = 64;
// Smaller images hold no code a reader could find alone; they show in the rendering.
constexpr int kMinImageSide = 21;

bool RenderingTooLong(void* until) {
  return Clock::now() > *static_cast<const Clock::time_point*>(until);
}

// Annotations stay undrawn: redrawing a form field would look for a system font.
bool DrawNoAnnotation(Annot*, void*) {
  return false;
}

void IgnorePopplerError(ErrorCategory, Goffset, const char*) {}

// The points of a page's (rotated) crop box, from its top left.
QSizeF PageSize(PDFDoc& doc, int page) {
  const QSizeF size(doc.getPageCropWidth(page), doc.getPageCropHeight(page));
  return doc.getPageRotate(page) % 180 != 0 ? size.transposed() : size;
}

bool IsWhite(const QImage& grey) {
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* line = grey.constScanLine(y);
    if (std::any_of(line, line + grey.width(), [](uchar v) { return v < 250; })) return false;
  }
  return true;
}

// Each image XObject on a page, read at its own resolution, with where it shows on the page.
// Text is not drawn, so no font is looked up.
class ImageCollector final : public OutputDev {
 public:
  ImageCollector(std::int64_t pixelBudget) : pixelBudget_(pixelBudget) {}

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return false; }
  bool interpretType3Chars() override { return false; }

  void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                 GfxImageColorMap* colorMap, bool interpolate, const int* maskColors,
                 bool inlineImg) override {
    if (!Collect(state, ref, str, width, height, colorMap, nullptr, 0, 0, nullptr))
      OutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors,
                           inlineImg);
  }
  void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                     bool interpolate, bool inlineImg) override {
    if (!CollectMask(state, ref, str, width, height, invert))
      OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
  }
  void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                       GfxImageColorMap* colorMap, bool, Stream*, int, int, bool, bool) override {
    Collect(state, ref, str, width, height, colorMap, nullptr, 0, 0, nullptr);
  }
  void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                           GfxImageColorMap* colorMap, bool, Stream* maskStr, int maskWidth,
                           int maskHeight, GfxImageColorMap* maskColorMap, bool) override {
    Collect(state, ref, str, width, height, colorMap, maskStr, maskWidth, maskHeight, maskColorMap);
  }

  std::vector<PagePicture> take() { return std::move(pictures_); }
  const std::set<Ref>& searched() const { return searched_; }
  bool leftOutForSize() const { return leftOut_; }

 private:
  // Inline images and images already read stay for the rendering; false where this one does.
  bool Admit(Object* ref, int width, int height) {
    if (!ref || !ref->isRef() || searched_.count(ref->getRef())) return false;
    if (width < kMinImageSide || height < kMinImageSide) return false;
    const std::int64_t pixels = std::int64_t(width) * height;
    if (int(pictures_.size()) >= kMaxImagesPerPage || pixels > pixelBudget_) {
      leftOut_ = leftOut_ || pixels > pixelBudget_;
      return false;
    }
    pixelBudget_ -= pixels;
    searched_.insert(ref->getRef());
    return true;
  }

  static QTransform ImageToPage(GfxState* state, int width, int height) {
    const double* m = state->getCTM();
    // An image fills the unit square of its space, its first row at the top.
    return QTransform(1.0 / width, 0, 0, -1.0 / height, 0, 1) *
           QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
  }

  bool Collect(GfxState* state, Object* ref, Stream* str, int width, int height,
               GfxImageColorMap* colorMap, Stream* maskStr, int maskWidth, int maskHeight,
               GfxImageColorMap* maskColorMap) {
    if (!colorMap || !colorMap->isOk() || !Admit(ref, width, height)) return false;
    QImage grey(width, height, QImage::Format_Grayscale8);
    if (grey.isNull()) return true;
    grey.fill(255);
    const int components = colorMap->getNumPixelComps();
    ImageStream image(str, width, components, colorMap->getBits());
    image.reset();
    for (int y = 0; y < height; ++y) {
      unsigned char* line = image.getLine();
      if (!line) break;
      uchar* out = grey.scanLine(y);
      for (int x = 0; x < width; ++x) {
        GfxGray level;
        colorMap->getGray(line + x * components, &level);
        out[x] = colToByte(level);
      }
    }
    image.close();
    // A code drawn as the transparency of a dark image: its mask says where the paper shows.
    if (maskStr && maskColorMap && maskWidth == width && maskHeight == height) {
      ImageStream mask(maskStr, width, maskColorMap->getNumPixelComps(), maskColorMap->getBits());
      mask.reset();
      for (int y = 0; y < height; ++y) {
        unsigned char* line = mask.getLine();
        if (!line) break;
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < width; ++x) {
          GfxGray alpha;
          maskColorMap->getGray(line + x, &alpha);
          const int a = colToByte(alpha);
          out[x] = uchar((out[x] * a + 255 * (255 - a) + 127) / 255);
        }
      }
      mask.close();
    }
    pictures_.push_back({std::move(grey), ImageToPage(state, width, height)});
    return true;
  }

  // A stencil, painted where its bits say. Codes are printed dark on light: it is read as
  // black on white whatever its fill colour.
  bool CollectMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert) {
    if (!Admit(ref, width, height)) return false;
    QImage grey(width, height, QImage::Format_Grayscale8);
    if (grey.isNull()) return true;
    grey.fill(255);
    const unsigned char painted = invert ? 1 : 0;
    ImageStream image(str, width, 1, 1);
    image.reset();
    for (int y = 0; y < height; ++y) {
      unsigned char* line = image.getLine();
      if (!line) break;
      uchar* out = grey.scanLine(y);
      for (int x = 0; x < width; ++x)
        if (line[x] == painted) out[x] = 0;
    }
    image.close();
    pictures_.push_back({std::move(grey), ImageToPage(state, width, height)});
    return true;
  }

  std::int64_t pixelBudget_;
  std::vector<PagePicture> pictures_;
  std::set<Ref> searched_;
  bool leftOut_ = false;
};

// The page in grey as printed, without the images the collector read and without text: a
// code drawn as paths is what is left to find.
class PageRenderer final : public SplashOutputDev {
 public:
  PageRenderer(SplashColorPtr paper, const std::set<Ref>& searched)
      : SplashOutputDev(splashModeMono8, 4, false, paper), searched_(searched) {}

  bool useDrawChar() override { return false; }
  bool interpretType3Chars() override { return false; }

  void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                 GfxImageColorMap* colorMap, bool interpolate, const int* maskColors,
                 bool inlineImg) override {
    if (Searched(ref))
      OutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors,
                           inlineImg);
    else
      SplashOutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors,
                                 inlineImg);
  }
  void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                     bool interpolate, bool inlineImg) override {
    if (Searched(ref))
      OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
    else
      SplashOutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate,
                                     inlineImg);
  }
  void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                       GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                       int maskHeight, bool maskInvert, bool maskInterpolate) override {
    if (!Searched(ref))
      SplashOutputDev::drawMaskedImage(state, ref, str, width, height, colorMap, interpolate,
                                       maskStr, maskWidth, maskHeight, maskInvert, maskInterpolate);
  }
  void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                           GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr,
                           int maskWidth, int maskHeight, GfxImageColorMap* maskColorMap,
                           bool maskInterpolate) override {
    if (!Searched(ref))
      SplashOutputDev::drawSoftMaskedImage(state, ref, str, width, height, colorMap, interpolate,
                                           maskStr, maskWidth, maskHeight, maskColorMap,
                                           maskInterpolate);
  }

 private:
  bool Searched(Object* ref) const { return ref && ref->isRef() && searched_.count(ref->getRef()); }

  const std::set<Ref>& searched_;
};

class PdfPages final : public PageSource {
 public:
  PdfPages(const QByteArray& bytes, const PictureLimits& limits)
      : bytes_(bytes), maxPixels_(limits.maxPixels) {}

  bool open() {
    // The document owns its stream; the stream reads bytes_, which outlive the document.
    auto stream =
        std::make_unique<MemStream>(bytes_.constData(), 0, Goffset(bytes_.size()), Object(objNull));
    doc_ = std::make_unique<PDFDoc>(stream.release());
    if (!doc_->isOk()) {
      // Opened without a password: one that needs it says so rather than pass for damaged.
      encrypted_ = doc_->getErrorCode() == errEncrypted;
      return false;
    }
    count_ = doc_->getNumPages();
    if (count_ < 1) return false;
    firstSize_ = PageSize(*doc_, 1).toSize();
    return true;
  }

  int pageCount() const override { return count_; }
  QSize firstPageSize() const override { return firstSize_; }
  bool leftOutForSize() const override { return leftOut_; }
  bool encrypted() const override { return encrypted_; }

  bool nextPage(std::vector<PagePicture>& pictures, std::int64_t pixelBudget,
                Clock::time_point until) override {
    pictures.clear();
    if (page_ >= count_) return false;
    const int page = ++page_;
    if (!doc_->getPage(page)) return true;  // a broken page; the next may read
    ImageCollector collector(pixelBudget);
    doc_->displayPage(&collector, page, 72, 72, 0, false, true, false, RenderingTooLong, &until,
                      DrawNoAnnotation, nullptr);
    pictures = collector.take();
    leftOut_ = leftOut_ || collector.leftOutForSize();
    for (const PagePicture& p : pictures)
      pixelBudget -= std::int64_t(p.picture.width()) * p.picture.height();

    // The rendering at the resolution for vector codes, less where the page is too large
    // for the pixel limit.
    const QSizeF points = PageSize(*doc_, page);
    if (points.isEmpty()) return true;
    const std::int64_t renderPixels = std::min({pixelBudget, maxPixels_, kMaxRenderPixels});
    const double atFullDpi =
        points.width() * points.height() * (kRenderDpi / 72) * (kRenderDpi / 72);
    const double dpi = atFullDpi <= double(renderPixels)
                           ? kRenderDpi
                           : kRenderDpi * std::sqrt(double(renderPixels) / atFullDpi);
    if (points.width() * dpi / 72 < 1 || points.height() * dpi / 72 < 1) return true;
    SplashColor white = {255, 255, 255};
    PageRenderer renderer(white, collector.searched());
    renderer.setVectorAntialias(true);
    renderer.startDoc(doc_.get());
    doc_->displayPage(&renderer, page, dpi, dpi, 0, false, true, false, RenderingTooLong, &until,
                      DrawNoAnnotation, nullptr);
    const std::unique_ptr<SplashBitmap> bitmap(renderer.takeBitmap());
    if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0) return true;
    const QImage view(bitmap->getDataPtr(), bitmap->getWidth(), bitmap->getHeight(),
                      bitmap->getRowSize(), QImage::Format_Grayscale8);
    QImage rendered = view.copy();
    if (rendered.isNull() || IsWhite(rendered)) return true;
    pictures.push_back({std::move(rendered), QTransform::fromScale(72 / dpi, 72 / dpi), true});
    return true;
  }

 private:
  QByteArray bytes_;
  std::int64_t maxPixels_;
  std::unique_ptr<PDFDoc> doc_;
  int count_ = 0;
  int page_ = 0;
  QSize firstSize_;
  bool leftOut_ = false;
  bool encrypted_ = false;
};

// Without a data folder poppler finds no CMap or font file to open: text is never drawn
// here, and a confined worker may open no file.
constexpr const char* kNoPopplerData = "/nonexistent/velmarin-decoder";

void EnsureGlobalParams() {
  [[maybe_unused]] static const bool made = [] {
    globalParams = std::make_unique<GlobalParams>(kNoPopplerData);
    globalParams->setErrQuiet(true);
    setErrorCallback(IgnorePopplerError);
    return true;
  }();
}

}  // namespace

bool LooksLikePdf(const QByteArray& bytes) {
  // Readers accept the header anywhere in the first kilobyte.
  return bytes.left(1024).contains("%PDF-");
}

std::unique_ptr<PageSource> OpenPdf(const QByteArray& bytes, const PictureLimits& limits) {
  EnsureGlobalParams();
  auto pages = std::make_unique<PdfPages>(bytes, limits);
  if (!pages->open() && !pages->encrypted()) return nullptr;
  return pages;
}

QByteArray TinyPdf() {
  // One page with a filled square, text in a font the file does not hold, and an image of
  // each kind: with a soft mask, with a stencil mask, a stencil alone, and one too small to
  // be read alone, which is drawn.
  const QByteArray grey(22 * 22, '\x80');
  const QByteArray bits(3 * 22, '\x55');
  const auto image = [](const QByteArray& dictionary, const QByteArray& data) {
    return "<<" + dictionary + "/Length " + QByteArray::number(data.size()) + ">>stream\n" + data +
           "\nendstream";
  };
  const QByteArray size = "/Type/XObject/Subtype/Image/Width 22/Height 22";
  const QByteArray greyImage = size + "/ColorSpace/DeviceGray/BitsPerComponent 8";
  const QByteArray content =
      "0 g 2 2 8 8 re f BT /F 9 Tf 1 1 Td (a) Tj ET"
      " q 30 0 0 30 5 5 cm /A Do /B Do /C Do /D Do Q";
  const QList<QByteArray> objects{
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 40 40]/Contents 4 0 R/Resources<</XObject"
      "<</A 5 0 R/B 6 0 R/C 8 0 R/D 9 0 R>>/Font<</F 10 0 R>>>>>>",
      image("", content),
      image(greyImage + "/SMask 7 0 R", grey),
      image(greyImage + "/Mask 8 0 R", grey),
      image(greyImage, grey),
      image(size + "/ImageMask true", bits),
      image("/Type/XObject/Subtype/Image/Width 22/Height 1/ColorSpace/DeviceGray"
            "/BitsPerComponent 8",
            grey.left(22)),
      "<</Type/Font/Subtype/Type0/BaseFont/STSong-Light/Encoding/UniGB-UCS2-H"
      "/DescendantFonts[<</Type/Font/Subtype/CIDFontType0/BaseFont/STSong-Light"
      "/CIDSystemInfo<</Registry(Adobe)/Ordering(GB1)/Supplement 4>>>>]>>"};
  QByteArray pdf = "%PDF-1.4\n";
  for (qsizetype i = 0; i < objects.size(); ++i)
    pdf += QByteArray::number(i + 1) + " 0 obj" + objects[i] + "endobj\n";
  // No cross-reference table: poppler finds the objects itself.
  return pdf + "trailer<</Root 1 0 R>>\n%%EOF\n";
}

}  // namespace service::decode
