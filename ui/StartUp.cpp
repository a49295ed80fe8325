#include "StartUp.h"

#include "ErrorBox.h"
#include "MessageBox.h"

#include <QCoreApplication>

namespace velmarin {

void PrepareApplication(const QString& styleResource) {
  if (const QString failure = ApplyLightStyle(styleResource); !failure.isEmpty()) {
    ShowErrorBox(nullptr, failure);
  }
  // Not the display name: Qt would append that to every window title.
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
}

}  // namespace velmarin
