#include "PictureCache.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace velmarin {

namespace {

// "20261216-063015-042.png", or with "-2", "-3", ... when that name was taken in the same
// millisecond. Only files named so are ever removed: the folder may hold others.
const QRegularExpression kName(QStringLiteral(R"(^(\d{8}-\d{6}-\d{3})(?:-(\d+))?\.png$)"));

struct Stored {
  QString time;
  int counter;
  QString name;
  bool operator<(const Stored& other) const {
    return std::tie(time, counter, name) < std::tie(other.time, other.counter, other.name);
  }
};

[[noreturn]] void Fail(const QString& path, const QString& reason) {
  throw std::runtime_error(
      QStringLiteral("无法保存图片文件 %1: %2").arg(path, reason).toStdString());
}

}  // namespace

PictureCache::PictureCache(QString folder) : m_folder(std::move(folder)) {}

QString PictureCache::defaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
         QStringLiteral("/pictures");
}

QString PictureCache::store(const QImage& image, const QDateTime& now) const {
  std::error_code error;
  std::filesystem::create_directories(m_folder.toStdString(), error);
  if (error) Fail(m_folder, QString::fromStdString(error.message()));

  const QDir dir(m_folder);
  const QString stem = now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  QString path = dir.filePath(stem + QStringLiteral(".png"));
  for (int counter = 2; QFileInfo::exists(path); ++counter) {
    path = dir.filePath(QStringLiteral("%1-%2.png").arg(stem).arg(counter));
  }

  // Written whole or not at all: a half-written picture would be uploaded as it stands.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) Fail(path, file.errorString());
  QImageWriter writer(&file, "png");
  if (!writer.write(image)) {
    file.cancelWriting();
    Fail(path, writer.errorString());
  }
  if (!file.commit()) Fail(path, file.errorString());

  prune();
  return path;
}

void PictureCache::prune() const {
  QList<Stored> stored;
  for (const QString& name : QDir(m_folder).entryList(QDir::Files)) {
    if (const auto match = kName.match(name); match.hasMatch()) {
      stored.append(
          {match.captured(1), match.captured(2).isEmpty() ? 1 : match.captured(2).toInt(), name});
    }
  }
  if (stored.size() <= kKept) return;
  std::sort(stored.begin(), stored.end());
  // A file that cannot be removed stays; the next picture tries again.
  for (qsizetype i = 0; i < stored.size() - kKept; ++i) {
    QFile::remove(QDir(m_folder).filePath(stored[i].name));
  }
}

}  // namespace velmarin
