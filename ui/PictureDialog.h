#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <optional>

class QLabel;

namespace velmarin {

// Qt's own open dialog for pictures, with a preview of the highlighted file beside the list.
class PictureDialog : public QFileDialog {
  Q_OBJECT

 public:
  explicit PictureDialog(QWidget* parent = nullptr);

  // The file types as the user reads them, in order.
  static QStringList fileTypeDescriptions();

  // Runs the dialog modally: the chosen path, or nothing when cancelled.
  std::optional<QString> execute();

  // Test seams: the next execute() returns this answer at once, without opening the dialog.
  static void setNextFileName(const QString& path);
  static void setNextCancel();

  void done(int result) override;

 private:
  void showPreview(const QString& path);

  QLabel* m_preview;
};

}  // namespace velmarin
