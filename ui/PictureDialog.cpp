#include "PictureDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QGridLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>

#include <array>

namespace velmarin {

namespace {

struct PictureType {
  const char* description;
  const char* patterns;  // separated by ";"
};

constexpr std::array<PictureType, 10> kPictureTypes{{
    {"All (*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.jpg;*.jpeg;*.gif;*.png)",
     "*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.jpg;*.jpeg;*.gif;*.png"},
    {"GIF Image (*.gif)", "*.gif"},
    {"Portable Network Graphics (*.png)", "*.png"},
    {"JPEG Image File (*.jpg)", "*.jpg"},
    {"JPEG Image File (*.jpeg)", "*.jpeg"},
    {"Bitmaps (*.bmp)", "*.bmp"},
    {"JPEG Images (*.jpg)", "*.jpg"},
    {"JPEG Images (*.jpeg)", "*.jpeg"},
    {"GIF Images (*.gif)", "*.gif"},
    {"PNG Images (*.png)", "*.png"},
}};

constexpr QSize kPreviewSize(160, 160);

// QFileDialog takes the patterns from the last "(...)" of a filter and splits them on spaces; a
// description such as "All (*.gif;*.png)" passed as is would yield the one pattern "*.gif;*.png",
// which matches no file. So the real patterns go into a second group, and HideNameFilterDetails
// shows everything before it: the description, unchanged.
QString NameFilter(const PictureType& type) {
  const QString patterns = QString::fromLatin1(type.patterns).replace(u';', u' ');
  return QString::fromUtf8(type.description) + QStringLiteral(" (") + patterns + u')';
}

struct NextAnswer {
  bool prepared = false;
  std::optional<QString> path;
};

NextAnswer& Next() {
  static NextAnswer next;
  return next;
}

}  // namespace

PictureDialog::PictureDialog(QWidget* parent) : QFileDialog(parent), m_preview(new QLabel(this)) {
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::HideNameFilterDetails);
  setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name of a file that does not exist is accepted; the upload reports it.
  setFileMode(QFileDialog::AnyFile);
  setSizeGripEnabled(true);

  QStringList filters;
  for (const PictureType& type : kPictureTypes) filters << NameFilter(type);
  setNameFilters(filters);
  selectNameFilter(filters.first());

  m_preview->setObjectName(QStringLiteral("preview"));
  m_preview->setFixedSize(kPreviewSize);
  m_preview->setAlignment(Qt::AlignCenter);
  m_preview->setFrameShape(QFrame::StyledPanel);
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    // Beside the list: the list sits in the grid's second row.
    grid->addWidget(m_preview, 1, grid->columnCount(), 1, 1, Qt::AlignTop);
  }
  connect(this, &QFileDialog::currentChanged, this, &PictureDialog::showPreview);
}

QStringList PictureDialog::fileTypeDescriptions() {
  QStringList descriptions;
  for (const PictureType& type : kPictureTypes) descriptions << QString::fromUtf8(type.description);
  return descriptions;
}

std::optional<QString> PictureDialog::execute() {
  if (NextAnswer& next = Next(); next.prepared) {
    next.prepared = false;
    return std::exchange(next.path, std::nullopt);
  }
  selectNameFilter(nameFilters().first());
  if (exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.first();
}

void PictureDialog::setNextFileName(const QString& path) {
  Next() = {true, path};
}

void PictureDialog::setNextCancel() {
  Next() = {true, std::nullopt};
}

void PictureDialog::done(int result) {
  // The completion list of a typed name would outlive the hidden dialog and swallow the user's
  // next click on the window.
  for (QCompleter* completer : findChildren<QCompleter*>()) {
    if (QAbstractItemView* popup = completer->popup()) popup->hide();
  }
  QFileDialog::done(result);
}

void PictureDialog::showPreview(const QString& path) {
  m_preview->clear();
  QImageReader reader(path);
  reader.setAutoTransform(true);
  if (!reader.canRead()) return;
  // Decode only as much as the preview shows: a huge picture stays cheap.
  if (const QSize size = reader.size(); size.isValid() && (size.width() > kPreviewSize.width() ||
                                                           size.height() > kPreviewSize.height())) {
    reader.setScaledSize(size.scaled(kPreviewSize, Qt::KeepAspectRatio));
  }
  const QImage image = reader.read();
  if (!image.isNull()) m_preview->setPixmap(QPixmap::fromImage(image));
}

}  // namespace velmarin
