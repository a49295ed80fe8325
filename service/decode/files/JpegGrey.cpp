#include "JpegGrey.h"

#include <QTransform>

#include <csetjmp>
#include <cstdio>  // jpeglib.h wants FILE declared
#include <memory>

#include <jpeglib.h>

namespace service::decode {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf fatal;
};

[[noreturn]] void OnFatal(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->fatal, 1);
}

// A damaged file is reported by the reply, not on the worker's standard error.
void OnMessage(j_common_ptr) {}

// Kept apart from every C++ object with a destructor, as a longjmp out of libjpeg skips them.
bool Decompress(const QByteArray& bytes, int reduction, QImage& out) {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnFatal;
  errors.base.output_message = OnMessage;
  if (setjmp(errors.fatal)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_GRAYSCALE;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(reduction);
  jpeg_start_decompress(&info);
  // The picture is filled in by the rows below; `out` is the caller's, so a longjmp leaves
  // nothing of this frame to destroy.
  out = QImage(int(info.output_width), int(info.output_height), QImage::Format_Grayscale8);
  if (out.isNull()) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.scanLine(int(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

QImage ReadJpegGrey(const QByteArray& bytes, int reduction, QImageIOHandler::Transformations turn) {
  QImage grey;
  if (!Decompress(bytes, reduction, grey)) return {};
  // In the order Qt's reader applies an orientation: mirror and flip, then a quarter turn.
  if (turn & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
    grey = std::move(grey).mirrored(turn & QImageIOHandler::TransformationMirror,
                                    turn & QImageIOHandler::TransformationFlip);
  if (turn & QImageIOHandler::TransformationRotate90)
    grey = grey.transformed(QTransform().rotate(90));
  return grey;
}

}  // namespace service::decode
