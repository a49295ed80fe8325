#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace service::decode {

// Qt's reader over a picture's bytes in memory: the format found from the content, the
// picture turned as its EXIF orientation says.
class PictureBytes {
 public:
  explicit PictureBytes(const QByteArray& bytes) : data_(bytes), buffer_(&data_) {
    buffer_.open(QIODevice::ReadOnly);
    reader_.setDevice(&buffer_);
    reader_.setDecideFormatFromContent(true);
    reader_.setAutoTransform(true);
  }
  PictureBytes(const PictureBytes&) = delete;
  PictureBytes& operator=(const PictureBytes&) = delete;

  QImageReader& reader() { return reader_; }
  const QImageReader& reader() const { return reader_; }

 private:
  QByteArray data_;  // QBuffer wants a mutable array; this is a shallow copy
  QBuffer buffer_;
  QImageReader reader_;
};

}  // namespace service::decode
