/*
 * Gives every box the application title. In test mode each box is recorded in a process-wide seam
 * and answered at once; otherwise a real modal box shows the text as plain text.
 */
#include "MessageBox.h"

#include <QWidget>

namespace velmarin {

namespace {

struct TestSeam {
  bool on = false;
  QList<MessageBox::Shown> shown;
};

// Created on first use and shared by all calls, so test mode and the record last for the whole
// process.
TestSeam& Seam() {
  static TestSeam seam;
  return seam;
}

// The lowest set bit wins: for Ok|Cancel it returns Ok, whose bit is lower, and no buttons give
// NoButton.
QMessageBox::StandardButton FirstOf(QMessageBox::StandardButtons buttons) {
  for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
    if (buttons.testFlag(QMessageBox::StandardButton(bit))) return QMessageBox::StandardButton(bit);
  }
  return QMessageBox::NoButton;
}

}  // namespace

QMessageBox::StandardButton MessageBox::show(QWidget* parent, QMessageBox::Icon icon,
                                             const QString& text,
                                             QMessageBox::StandardButtons buttons) {
  const QString title = QString::fromUtf8(kApplicationTitle);
  if (TestSeam& seam = Seam(); seam.on) {
    seam.shown.append({title, text, icon, buttons});
    return FirstOf(buttons);
  }
  QMessageBox box(icon, title, text, buttons, parent);
  // The texts come from the HTTP client, the service and file names: never markup.
  box.setTextFormat(Qt::PlainText);
  // exec() returns the value of the standard button that was pressed.
  return QMessageBox::StandardButton(box.exec());
}

void MessageBox::setTestMode(bool on) {
  Seam().on = on;
}

QList<MessageBox::Shown> MessageBox::shown() {
  return Seam().shown;
}

void MessageBox::clearShown() {
  Seam().shown.clear();
}

}  // namespace velmarin
