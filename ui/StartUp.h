#pragma once

#include "LightStyle.h"

#include <QString>

namespace velmarin {

// Start-up between the application object and the main window: the LIGHT style (when it cannot
// be applied an error box says so and start-up goes on), then the application title.
void PrepareApplication(const QString& styleResource = QString::fromLatin1(kLightStyleResource));

}  // namespace velmarin
