#include "SharedPictures.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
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

namespace {

const QStringList kPictureNames{QStringLiteral("*.png"), QStringLiteral("*.jpg")};

// The paths in the set of the folders' pictures.
QStringList PicturesIn(const QDir& pictures, const QStringList& folders) {
  QStringList found;
  for (const QString& folder : folders) {
    const QDir dir(pictures.filePath(folder));
    for (const QString& name : dir.entryList(kPictureNames, QDir::Files, QDir::Name))
      found << folder + u'/' + name;
  }
  return found;
}

QStringList FoldersWithoutCodes(const QDir& pictures) {
  return pictures.entryList({QStringLiteral("falsepositives-*")}, QDir::Dirs, QDir::Name);
}

// The text beside a picture (NAME.txt); where it is missing, one no code has.
QString ExpectedText(const QString& path) {
  const QFileInfo info(SharedPictureSet().filePath(path));
  QFile text(info.dir().filePath(info.completeBaseName() + QStringLiteral(".txt")));
  if (!text.open(QIODevice::ReadOnly)) return QStringLiteral("(no text beside ") + path + u')';
  return QString::fromUtf8(text.readAll());
}

QString Listed(const std::vector<service::Code>& codes) {
  QStringList texts;
  for (const service::Code& c : codes) texts << c.format + u':' + c.text;
  return texts.join(QStringLiteral(" | "));
}

}  // namespace

QDir SharedPictureSet() {
  return QDir(QStringLiteral(VELMARIN_SHARED_PICTURES));
}

void SharedPictureColumns() {
  QTest::addColumn<QString>("picture");
  QTest::addColumn<QString>("expected");
}

void SharedPictureRow(const char* name, const QString& picture, const QString& expected) {
  QTest::newRow(name) << picture << expected;
}

void SharedPictureRow(const char* name, const QString& picture) {
  QTest::newRow(name) << picture << ExpectedText(picture);
}

void SharedPictureRows(const QStringList& folders) {
  for (const QString& path : PicturesIn(SharedPictureSet(), folders))
    QTest::newRow(qPrintable(path)) << path << ExpectedText(path);
}

void PicturesWithoutCodesRows() {
  for (const QString& path :
       PicturesIn(SharedPictureSet(), FoldersWithoutCodes(SharedPictureSet())))
    QTest::newRow(qPrintable(path)) << path << QString();
}

QString SearchedAsExpected(Expect expect, const QString& format) {
  QFETCH(QString, picture);
  QFETCH(QString, expected);
  QFile file(SharedPictureSet().filePath(picture));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot open ") + file.fileName();
  const service::DecodeResult result = DecodedThoroughly(file.readAll());
  const auto matches = [&](const service::Code& c) {
    return c.text == expected && (format.isEmpty() || c.format == format);
  };
  bool right;
  if (expected.isEmpty())
    right = result.codes.empty();
  else if (expect == Expect::Only)
    right = result.codes.size() == 1 && matches(result.codes.front());
  else
    right = result.outcome == service::Outcome::Decoded &&
            std::any_of(result.codes.begin(), result.codes.end(), matches);
  return right ? QString() : picture + QStringLiteral(" read as: ") + Listed(result.codes);
}

QString ReadsNothing(const PictureReader& read) {
  QFETCH(QString, picture);
  const QImage image(SharedPictureSet().filePath(picture));
  if (image.isNull()) return QStringLiteral("cannot load ") + picture;
  const std::vector<service::Code> codes = read(image);
  return codes.empty() ? QString() : picture + QStringLiteral(" read as: ") + Listed(codes);
}

PictureReader InBothPolarities(const PictureReader& read) {
  return [read](const QImage& picture) {
    QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    std::vector<service::Code> codes = read(grey);
    grey.invertPixels();
    for (service::Code& c : read(grey)) codes.push_back(std::move(c));
    return codes;
  };
}
