#pragma once

#include <QString>

namespace velmarin {

// The program's own light look, carried as a resource named LIGHT.
inline constexpr char kLightStyleResource[] = ":/styles/LIGHT.qss";

// Applies Fusion, a light palette and the style sheet at resource to the whole application,
// whatever the desktop's theme. Returns an empty text on success, otherwise why it failed.
QString ApplyLightStyle(const QString& resource = QString::fromLatin1(kLightStyleResource));

}  // namespace velmarin
