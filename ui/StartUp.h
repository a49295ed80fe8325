#pragma once

#include "LightStyle.h"

#include <QLibraryInfo>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace velmarin {

// Installs Qt's own Simplified Chinese texts (dialog buttons, file dialog, edit menus) from the
// folder and makes Chinese the default locale, whatever the desktop's locale. Returns false, and
// leaves Qt's English texts, when the translation files are missing there.
bool LoadQtTranslations(const QString& folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath));

// Answers --help and --version on out before anything needs a display; the program then ends
// with the returned status. Nothing for any other command line, which Qt reads as usual.
std::optional<int> AnswerCommandLine(int argc, const char* const argv[], std::FILE* out = stdout);

// The picture the program was started with ("Open with", velmarin FILE), as an absolute path:
// the first argument after the program's name that Qt left, a file: URL read as its path.
// Empty when there is none.
QString PictureArgument(const QStringList& arguments);

// Start-up between the application object and the main window: Qt's Chinese texts, the LIGHT
// style (when it cannot be applied an error box says so and start-up goes on), then the
// application title.
void PrepareApplication(const QString& styleResource = QString::fromLatin1(kLightStyleResource));

}  // namespace velmarin
