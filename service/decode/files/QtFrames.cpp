#include "PageReaders.h"
#include "PictureBytes.h"

#include <QImageReader>

namespace service::decode {
namespace {

class QtFrames final : public PageSource {
 public:
  explicit QtFrames(const QByteArray& bytes) : bytes_(bytes), reader_(bytes_.reader()) {}

  // False where the file holds one picture only, which the single-picture search reads.
  bool open() {
    format_ = reader_.format();
    if (format_ != "gif" && format_ != "tiff") return false;
    count_ = reader_.imageCount();
    if (count_ < 2) return false;
    firstSize_ = ShownSize();
    return firstSize_.isValid();
  }

  int pageCount() const override { return count_; }
  QSize firstPageSize() const override { return firstSize_; }
  bool framesOfOneAnimation() const override { return format_ == "gif"; }
  bool leftOutForSize() const override { return leftOut_; }

  bool nextPage(std::vector<PagePicture>& pictures, std::int64_t pixelBudget,
                Clock::time_point) override {
    pictures.clear();
    if (read_ >= count_) return false;
    // TIFF pages are reached by index; GIF frames only one after the other, each drawn on
    // the ones before.
    if (format_ == "tiff" && read_ > 0 && !reader_.jumpToNextImage()) return false;
    ++read_;
    const QSize size = ShownSize();
    if (!size.isValid() || std::int64_t(size.width()) * size.height() > pixelBudget) {
      leftOut_ = true;
      // A GIF frame left unread would leave the next ones drawn on nothing.
      return format_ == "tiff";
    }
    QImage picture = reader_.read();
    if (picture.isNull()) return false;
    pictures.push_back({std::move(picture), QTransform()});
    return true;
  }

 private:
  QSize ShownSize() const {
    const QSize stored = reader_.size();
    return reader_.transformation() & QImageIOHandler::TransformationRotate90 ? stored.transposed()
                                                                              : stored;
  }

  PictureBytes bytes_;
  QImageReader& reader_;
  QByteArray format_;
  int count_ = 0;
  int read_ = 0;
  QSize firstSize_;
  bool leftOut_ = false;
};

}  // namespace

std::vector<QByteArray> TinyQtFrameFiles() {
  // A GIF of two frames and a TIFF of two pages, 2 × 2 pixels, as ImageMagick writes them.
  return {QByteArray::fromBase64(
              "R0lGODlhAgACAPAAAP///wAAACH5BAAAAAAAIf8LTkVUU0NBUEUyLjADAQAAACwAAAAAAgACAAACAoRRACH5"
              "BAAAAAAALAAAAAACAAIAgAAAAAAAAAIChFEAOw=="),
          QByteArray::fromBase64(
              "SUkqABAAAAD//////////xAA/gAEAAEAAAACAAAAAAEDAAEAAAACAAAAAQEDAAEAAAACAAAAAgEDAAEAAAAQ"
              "AAAAAwEDAAEAAAABAAAABgEDAAEAAAABAAAACgEDAAEAAAABAAAAEQEEAAEAAAAIAAAAEgEDAAEAAAABAAAA"
              "FQEDAAEAAAABAAAAFgEDAAEAAAACAAAAFwEEAAEAAAAIAAAAHAEDAAEAAAABAAAAKQEDAAIAAAAAAAIAPgEF"
              "AAIAAAAGAQAAPwEFAAYAAADWAAAAHgEAAIXrUQAAAIAAw/WoAAAAAALNzEwAAAAAAc3MTAAAAIAAzcxMAAAA"
              "AAKPwvUAAAAAEDcaoAAAAAACK4cKAAAAIAAAAAAAAAAAABAA/gAEAAEAAAACAAAAAAEDAAEAAAACAAAAAQED"
              "AAEAAAACAAAAAgEDAAEAAAAQAAAAAwEDAAEAAAABAAAABgEDAAEAAAABAAAACgEDAAEAAAABAAAAEQEEAAEA"
              "AAAWAQAAEgEDAAEAAAABAAAAFQEDAAEAAAABAAAAFgEDAAEAAAACAAAAFwEEAAEAAAAIAAAAHAEDAAEAAAAB"
              "AAAAKQEDAAIAAAABAAIAPgEFAAIAAAAUAgAAPwEFAAYAAADkAQAAAAAAAIXrUQAAAIAAw/WoAAAAAALNzEwA"
              "AAAAAc3MTAAAAIAAzcxMAAAAAAKPwvUAAAAAEDcaoAAAAAACK4cKAAAAIAA=")};
}

std::unique_ptr<PageSource> OpenQtFrames(const QByteArray& bytes, const PictureLimits&) {
  auto frames = std::make_unique<QtFrames>(bytes);
  if (!frames->open()) return nullptr;
  return frames;
}

}  // namespace service::decode
