#include "PictureSources.h"

#include "PictureTypes.h"
#include "UploadBody.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace velmarin {

namespace {

std::optional<QString> PictureFileFromUrls(const QMimeData& mime) {
  for (const QUrl& url : mime.urls()) {
    if (url.isLocalFile() && IsPictureFile(url.toLocalFile())) return url.toLocalFile();
  }
  return std::nullopt;
}

std::optional<QString> PictureFileFromText(const QMimeData& mime) {
  // A path copied from a terminal or an address bar often ends in a line break.
  const QString text = mime.text().trimmed();
  if (text.isEmpty() || text.contains(u'\n')) return std::nullopt;
  QString path = text;
  if (text.startsWith(QStringLiteral("file:"))) {
    const QUrl url(text);
    if (!url.isLocalFile()) return std::nullopt;
    path = url.toLocalFile();
  }
  // A relative name would depend on the folder the program was started in.
  if (!QDir::isAbsolutePath(path) || !IsPictureFile(path)) return std::nullopt;
  return QDir::cleanPath(path);
}

}  // namespace

bool IsPictureFile(const QString& path) {
  return WhyNoPictureFile(path).isEmpty();
}

QString WhyNoPictureFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return QStringLiteral("文件不存在");
  if (info.isDir()) return QStringLiteral("这是一个文件夹，不是文件");
  // Devices and pipes would never end as a picture, or block whoever opens them.
  if (!info.isFile()) return QStringLiteral("不是普通文件，而是管道、设备或套接字");
  static const QStringList patterns = recognition::ServiceFilePatterns();
  if (!QDir::match(patterns, info.fileName()))
    return QStringLiteral(
        "不是能识别的图片类型（可识别 GIF、PNG、JPEG、BMP、WebP、TIFF、HEIC、"
        "AVIF、PDF 和 OFD）");
  if (!info.isReadable()) return QStringLiteral("没有读取它的权限");
  return {};
}

QString WhyNotTaken(const QString& path) {
  if (QString why = WhyNoPictureFile(path); !why.isEmpty()) return why;
  if (const qint64 size = QFileInfo(path).size(); size > recognition::kMaxUploadBytes)
    return recognition::TooLargeReason(size, recognition::kMaxUploadBytes);
  return {};
}

std::optional<OfferedPicture> PictureOffer(const QMimeData* mime) {
  if (!mime) return std::nullopt;
  if (auto path = PictureFileFromUrls(*mime)) return OfferedPicture{*path, {}};
  if (mime->hasImage()) {
    if (auto image = qvariant_cast<QImage>(mime->imageData()); !image.isNull()) {
      return OfferedPicture{{}, image};
    }
  }
  if (auto path = PictureFileFromText(*mime)) return OfferedPicture{*path, {}};
  return std::nullopt;
}

bool OffersPicture(const QMimeData* mime) {
  if (!mime) return false;
  return PictureFileFromUrls(*mime) || mime->hasImage() || PictureFileFromText(*mime);
}

}  // namespace velmarin
