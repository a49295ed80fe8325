/*
 * Reads the style sheet and creates Fusion, then sets the style, a light palette and the sheet on
 * the whole application. Each failure returns its reason before anything is changed, and an empty
 * return means success.
 */
#include "LightStyle.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace velmarin {

namespace {

QPalette LightPalette() {
  const QColor face(0xf0, 0xf0, 0xf0);
  const QColor text(Qt::black);
  const QColor disabledText(0xa0, 0xa0, 0xa0);
  // The seven-colour form: window text, window, light, dark, mid, text and base, giving black text
  // on a light grey face.
  QPalette palette(text, face, Qt::white, QColor(0xa0, 0xa0, 0xa0), QColor(0xc8, 0xc8, 0xc8), text,
                   Qt::white);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7));
  palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, QColor(0x7f, 0x7f, 0x7f));
  palette.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xd7));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(0x00, 0x66, 0xcc));
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    // Disabled labels, input and button texts turn grey, so they stand apart from the black
    // enabled text.
    palette.setColor(QPalette::Disabled, role, disabledText);
  }
  return palette;
}

}  // namespace

QString ApplyLightStyle(const QString& resource) {
  QFile sheet(resource);
  // A missing resource, such as ":/styles/MISSING.qss", ends here with the path and the file's
  // error text.
  if (!sheet.open(QIODevice::ReadOnly | QIODevice::Text)) {
    return QStringLiteral("The style LIGHT cannot be applied: %1: %2")
        .arg(resource, sheet.errorString());
  }
  const QString styleSheet = QString::fromUtf8(sheet.readAll());
  QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  if (!fusion) return QStringLiteral("The style LIGHT cannot be applied: Fusion is missing");
  QApplication::setStyle(fusion);  // the application takes ownership
  QApplication::setPalette(LightPalette());
  qApp->setStyleSheet(styleSheet);
  return {};
}

}  // namespace velmarin
