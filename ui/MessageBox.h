#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

class QWidget;

namespace velmarin {

// Title of the application: the taskbar entry and every message box.
inline constexpr char kApplicationTitle[] = "Drevaline";

// Every message box of the program goes through here, so tests can answer it without a modal loop.
class MessageBox {
 public:
  struct Shown {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
  };

  // A box titled with the application title; returns the button pressed.
  static QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon,
                                          const QString& text,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok);

  // Test seam: while on, no box opens; show() records what it would have shown and returns at
  // once with the first of its buttons.
  static void setTestMode(bool on);
  static QList<Shown> shown();
  static void clearShown();
};

}  // namespace velmarin
