#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

namespace velmarin {

// Pictures that came as image data (pasted screenshots, screen captures) are kept as PNG files in
// a folder of the user's cache, named by the local time; the oldest go beyond kKept.
class PictureCache {
 public:
  static constexpr int kKept = 20;

  // By default the folder "pictures" in QStandardPaths::CacheLocation.
  explicit PictureCache(QString folder = defaultFolder());

  static QString defaultFolder();
  QString folder() const { return m_folder; }

  // Writes the image and returns its path. Throws std::runtime_error, whose text names the file
  // and the reason, when it cannot be written.
  QString store(const QImage& image, const QDateTime& now = QDateTime::currentDateTime()) const;

 private:
  void prune() const;

  QString m_folder;
};

}  // namespace velmarin
