#include "PictureTypes.h"

#include <QFileInfo>

#include <array>

namespace recognition {
namespace {

struct UploadType {
  const char* suffix;
  const char* contentType;
};

constexpr std::array<UploadType, 13> kUploadTypes{{
    {"gif", "image/png"},
    {"png", "image/png"},
    {"jpg", "image/png"},
    {"jpeg", "image/png"},
    {"bmp", "image/png"},
    {"webp", "image/webp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"pdf", "application/pdf"},
    {"ofd", "application/ofd"},
}};

}  // namespace

QStringList ServiceFilePatterns() {
  QStringList patterns;
  for (const UploadType& type : kUploadTypes)
    patterns << QStringLiteral("*.") + QLatin1String(type.suffix);
  return patterns;
}

QByteArray UploadContentType(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  for (const UploadType& type : kUploadTypes)
    if (suffix == QLatin1String(type.suffix)) return type.contentType;
  // A dropped screenshot or a file of another name: the service reads the content itself.
  return "image/png";
}

}  // namespace recognition
