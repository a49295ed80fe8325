/*
 * Opens a HEIF or AVIF file from memory as a one-page source and decodes its primary picture to
 * 8-bit grey. open first asks DeclaredGridSize for a grid's size, and where that already passes
 * the pixel limit it stops before libheif parses anything. Otherwise it builds a libheif context
 * over the caller's bytes and takes the primary image handle. nextPage then gives that picture
 * once, or marks it left out for its size.
 */
#include "PageReaders.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace service::decode {
namespace {

// Each deleter calls the libheif release function that matches how its object was obtained, so a
// Context, Handle, Image or Options frees itself on every return path.
struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;
using Options = std::unique_ptr<heif_decoding_options, OptionsFree>;

// Decodes the handle into the requested colourspace and chroma, with samples deeper than 8 bits
// brought down to 8; null on any failure.
Image Decoded(const heif_image_handle* handle, heif_colorspace colorspace, heif_chroma chroma) {
  const Options options(heif_decoding_options_alloc());
  if (!options) return nullptr;
  options->convert_hdr_to_8bit = 1;
  heif_image* decoded = nullptr;
  const heif_error error = heif_decode_image(handle, &decoded, colorspace, chroma, options.get());
  // Ownership is taken before the error is checked, so a picture libheif returns alongside an
  // error is still released.
  Image image(decoded);
  if (error.code != heif_error_Ok) return nullptr;
  return image;
}

// The photo in grey, turned, mirrored and cropped as its container says (which is how a
// viewer shows a HEIF photo: its EXIF orientation only repeats that). Its luma plane where it
// is stored as luma and chroma, as nearly every photo is.
QImage DecodeGrey(const heif_image_handle* handle) {
  // Undefined colourspace and chroma ask for the picture as it is coded, so a luma-chroma photo
  // gives its Y plane with no conversion to RGB.
  Image image = Decoded(handle, heif_colorspace_undefined, heif_chroma_undefined);
  if (!image) return {};
  const heif_colorspace colorspace = heif_image_get_colorspace(image.get());
  // Only an 8-bit Y plane can be copied byte for byte into Format_Grayscale8; any other picture
  // takes the second decode.
  const bool luma =
      (colorspace == heif_colorspace_YCbCr || colorspace == heif_colorspace_monochrome) &&
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Y) == 8;
  if (!luma) {
    // Replaces the first decode, releasing it, with interleaved RGB: three bytes a pixel in one
    // plane.
    image = Decoded(handle, heif_colorspace_RGB, heif_chroma_interleaved_RGB);
    if (!image) return {};
  }
  const heif_channel channel = luma ? heif_channel_Y : heif_channel_interleaved;
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), channel, &stride);
  const int width = heif_image_get_width(image.get(), channel);
  const int height = heif_image_get_height(image.get(), channel);
  if (!plane || width <= 0 || height <= 0) return {};
  // This QImage wraps the plane without owning it; convertToFormat makes a grey copy that Qt owns,
  // which is returned before image releases the plane.
  if (channel == heif_channel_interleaved)
    return QImage(plane, width, height, stride, QImage::Format_RGB888)
        .convertToFormat(QImage::Format_Grayscale8);
  // The plane's stride can exceed its width, so rows are copied one at a time, width bytes each;
  // the ptrdiff_t keeps y times stride from overflowing an int.
  QImage grey(width, height, QImage::Format_Grayscale8);
  if (grey.isNull()) return {};
  for (int y = 0; y < height; ++y)
    std::memcpy(grey.scanLine(y), plane + std::ptrdiff_t(y) * stride, std::size_t(width));
  return grey;
}

// Width times height in 64 bits: 50000 by 50000 gives 2,500,000,000, past an int's range.
std::int64_t Pixels(const QSize& size) {
  return std::int64_t(size.width()) * size.height();
}

// One page only: open sets size_, and nextPage yields the picture on its first call, with done_
// and leftOut_ recording that call.
class HeifPhoto final : public PageSource {
 public:
  HeifPhoto(const QByteArray& bytes, std::int64_t maxPixels)
      : bytes_(bytes), maxPixels_(maxPixels) {}

  bool open() {
    // A grid too large is known from its few bytes, before its thousands of tiles are read;
    // the same size then also decides later.
    if (const std::optional<QSize> grid = DeclaredGridSize(bytes_)) {
      size_ = *grid;
      // Returning true with no context or handle leaves a source that reports the grid's size and
      // whose nextPage marks the page left out.
      if (Pixels(size_) > maxPixels_) return true;
    }
    context_.reset(heif_context_alloc());
    if (!context_) return false;
    // Tiles decoded on this thread: each further thread would keep a malloc arena of 64 MiB
    // of the worker's address space for good.
    heif_context_set_max_decoding_threads(context_.get(), 0);
    // The bytes stay in bytes_ for the context's life.
    if (heif_context_read_from_memory_without_copy(context_.get(), bytes_.constData(),
                                                   std::size_t(bytes_.size()), nullptr)
            .code != heif_error_Ok)
      return false;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context_.get(), &primary).code != heif_error_Ok)
      return false;
    handle_.reset(primary);
    const QSize stated(heif_image_handle_get_width(handle_.get()),
                       heif_image_handle_get_height(handle_.get()));
    // The larger of the grid's and the handle's sizes is kept, so a handle stating fewer pixels
    // than its grid cannot bring the picture under a budget.
    if (Pixels(stated) > Pixels(size_)) size_ = stated;
    return size_.isValid() && !size_.isEmpty();
  }

  int pageCount() const override { return 1; }
  QSize firstPageSize() const override { return size_; }
  bool leftOutForSize() const override { return leftOut_; }

  // The deadline is unused: the one picture is decoded whole or not at all.
  bool nextPage(std::vector<PagePicture>& pictures, std::int64_t pixelBudget,
                Clock::time_point) override {
    pictures.clear();
    if (done_) return false;
    done_ = true;
    // A null handle means open stopped at the grid check; either way the page is reported as left
    // out, with no picture and a true return.
    if (!handle_ || Pixels(size_) > pixelBudget) {
      leftOut_ = true;
      return true;
    }
    QImage grey = DecodeGrey(handle_.get());
    // A failed decode ends the source instead of being reported as left out.
    if (grey.isNull()) return false;
    pictures.push_back({std::move(grey), QTransform()});
    return true;
  }

 private:
  // Declared first, so destroyed last, after handle_ and context_, which read from these bytes.
  QByteArray bytes_;
  std::int64_t maxPixels_;
  Context context_;
  // Declared after context_, so the handle is released before the context it came from.
  Handle handle_;
  QSize size_;
  bool done_ = false;
  bool leftOut_ = false;
};

// The smallest photos heif-enc makes, 8 × 8 grey, as HEVC (HEIC) and as AV1 (AVIF).
const QByteArray kTinyHeic = QByteArray::fromBase64(
    "AAAAHGZ0eXBoZWljAAAAAG1pZjFoZWljbWlhZgAAAa1tZXRhAAAAAAAAACFoZGxyAAAAAAAAAABwaWN0AAAA"
    "AAAAAAAAAAAAAAAAAA5waXRtAAAAAAACAAAAEGlkYXQAAAAAAAgACAAAADhpbG9jAQAAAERAAAIAAQAAAAAA"
    "AAHRAAEAAAAAAAAAKQACAAEAAAAAAAAAAQAAAAAAAAAIAAAAOGlpbmYAAAAAAAIAAAAVaW5mZQIAAAEAAQAA"
    "aHZjMQAAAAAVaW5mZQIAAAAAAgAAZ3JpZAAAAADYaXBycAAAALZpcGNvAAAAdmh2Y0MBA3AAAAAAAAAAAAAe"
    "8AD8/fj4AAAPAyAAAQAYQAEMAf//A3AAAAMAkAAAAwAAAwAeugJAIQABACpCAQEDcAAAAwCQAAADAAADAB6g"
    "IIEFluqumubgQEDAgAAAAwCAAAADAIQiAAEABkQBwXPBiQAAABRpc3BlAAAAAAAAAEAAAABAAAAAFGlzcGUA"
    "AAAAAAAACAAAAAgAAAAQcGl4aQAAAAADCAgIAAAAGmlwbWEAAAAAAAAAAgABAoECAAICA4QAAAAaaXJlZgAA"
    "AAAAAAAOZGltZwACAAEAAQAAADFtZGF0AAAAJSgBrxMhKZb4TlCn/ezNDJVMWrlPpXPdClCTcn64/vKHk8Vi"
    "guA=");
const QByteArray kTinyAvif = QByteArray::fromBase64(
    "AAAAHGZ0eXBhdmlmAAAAAGF2aWZtaWYxbWlhZgAAAOptZXRhAAAAAAAAACFoZGxyAAAAAAAAAABwaWN0AAAA"
    "AAAAAAAAAAAAAAAAAA5waXRtAAAAAAABAAAAImlsb2MAAAAAREAAAQABAAAAAAEOAAEAAAAAAAAAFwAAACNp"
    "aW5mAAAAAAABAAAAFWluZmUCAAAAAAEAAGF2MDEAAAAAamlwcnAAAABLaXBjbwAAABNjb2xybmNseAACAAIA"
    "BoAAAAAMYXYxQ4EADAAAAAAUaXNwZQAAAAAAAAAIAAAACAAAABBwaXhpAAAAAAMICAgAAAAXaXBtYQAAAAAA"
    "AAABAAEEgYIDhAAAAB9tZGF0EgAKCBgIv2CBAQNCMgkYAAooooQABUg=");

}  // namespace

bool LooksLikeHeif(const QByteArray& bytes) {
  // libheif needs only the opening bytes to judge the type; a file shorter than 64 bytes is passed
  // whole.
  const int length = int(std::min<qsizetype>(bytes.size(), 64));
  const heif_filetype_result type =
      heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.constData()), length);
  // A HEIF brand that libheif recognises but cannot decode counts as not HEIF.
  return type == heif_filetype_yes_supported;
}

std::unique_ptr<PageSource> OpenHeif(const QByteArray& bytes, const PictureLimits& limits) {
  auto photo = std::make_unique<HeifPhoto>(bytes, limits.maxPixels);
  if (!photo->open()) return nullptr;
  return photo;
}

void InitHeif() {
  heif_init(nullptr);
}

// Copies of the two sample files above, HEIC first.
std::vector<QByteArray> TinyHeifFiles() {
  return {kTinyHeic, kTinyAvif};
}

}  // namespace service::decode
