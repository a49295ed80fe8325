#include "StartUp.h"

#include "BuildSettings.h"
#include "ErrorBox.h"
#include "MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>
#include <QUrl>

#include <cstring>
#include <memory>

namespace velmarin {

std::optional<int> AnswerCommandLine(int argc, const char* const argv[], std::FILE* out) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fprintf(out,
                   "用法：velmarin [--help] [--version] [图片文件]\n"
                   "识别图片中的二维码和条形码：选择图片后按“识别”，图片交给识别服务\n"
                   "velmarin-decoder 解码。本机的识别服务没有运行时，程序会自己启动它。\n"
                   "给出图片文件时，窗口打开后立即识别它；已有窗口打开时，文件交给那个窗口。\n"
                   "\n"
                   "  --help     显示本帮助并退出\n"
                   "  --version  显示版本并退出\n");
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fprintf(out, "velmarin %s\n", build::kVersion);
      return 0;
    }
  }
  return std::nullopt;
}

QString PictureArgument(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg.isEmpty() || arg.startsWith(u'-')) continue;
    const QUrl url(arg);
    const QString path =
        url.isLocalFile() && arg.startsWith(QLatin1StringView("file:")) ? url.toLocalFile() : arg;
    return QFileInfo(path).absoluteFilePath();
  }
  return {};
}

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
