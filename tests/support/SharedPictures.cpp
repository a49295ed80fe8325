#include "SharedPictures.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <chrono>

service::DecodeResult DecodedThoroughly(const QByteArray& file) {
  service::PictureLimits limits;
  limits.searchBudget = std::chrono::minutes(10);
  return service::DecodePicture(file, limits);
}

service::DecodeResult DecodedThoroughly(const QImage& picture) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return DecodedThoroughly(png);
}

SharedPicture LoadSharedPicture(const QDir& pictures, const QString& relative) {
  QFile picture(pictures.filePath(relative));
  const QFileInfo info(picture.fileName());
  QFile expected(info.dir().filePath(info.completeBaseName() + QStringLiteral(".txt")));
  if (!picture.open(QIODevice::ReadOnly) || !expected.open(QIODevice::ReadOnly)) return {};
  return {picture.readAll(), QString::fromUtf8(expected.readAll())};
}

std::vector<std::pair<QString, QImage>> PicturesWithoutCodes(const QDir& pictures) {
  std::vector<std::pair<QString, QImage>> found;
  for (const char* folder : {"falsepositives-1", "falsepositives-2"}) {
    const QDir dir(pictures.filePath(QString::fromLatin1(folder)));
    for (const QString& name : dir.entryList({"*.png", "*.jpg"}, QDir::Files, QDir::Name))
      found.emplace_back(QString::fromLatin1(folder) + u'/' + name,
                         QImage(dir.filePath(name)).convertToFormat(QImage::Format_Grayscale8));
  }
  return found;
}
