#include "ErrorBox.h"
#include "LightStyle.h"
#include "MessageBox.h"
#include "Unit1.h"

#include <QApplication>

// UserAgents is filled by Unit1's static initialization, before anything here runs.
int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // A top-level window is its own taskbar entry here: nothing to switch on for that.

  if (const QString failure = velmarin::ApplyLightStyle(); !failure.isEmpty()) {
    velmarin::ShowErrorBox(nullptr, failure);
  }
  // Not the display name: Qt would append that to every window title.
  QCoreApplication::setApplicationName(QString::fromUtf8(velmarin::kApplicationTitle));

  TForm1 Form1;
  Form1.show();
  return app.exec();
}
