#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>

namespace service::decode {

// A JPEG decoded straight to its luminance, at 1/`reduction` of its size (1, 2, 4 or 8) and
// turned by `turn`, as Qt's reader gives it for the file's EXIF orientation. libjpeg then
// leaves out the chroma planes' upsampling and the colour conversion, and a reduced size
// costs a fraction of the full one. Null where the file does not decode this way (CMYK, a
// fatal error), so that the caller reads it as any other picture.
QImage ReadJpegGrey(const QByteArray& bytes, int reduction, QImageIOHandler::Transformations turn);

}  // namespace service::decode
