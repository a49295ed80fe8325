#include "StartUp.h"

#include "ErrorBox.h"
#include "MessageBox.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace velmarin {

bool LoadQtTranslations(const QString& folder) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    return false;
  }
  // The file dialog names file types in the default locale's language.
  QLocale::setDefault(chinese);
  // The application keeps it until it ends.
  translator->setParent(QCoreApplication::instance());
  return QCoreApplication::installTranslator(translator.release());
}

void PrepareApplication(const QString& styleResource) {
  // Before anything can show a box, so that its buttons read Chinese too.
  LoadQtTranslations();
  if (const QString failure = ApplyLightStyle(styleResource); !failure.isEmpty()) {
    ShowErrorBox(nullptr, failure);
  }
  // Not the display name: Qt would append that to every window title.
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
}

}  // namespace velmarin
