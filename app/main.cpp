#include "StartUp.h"
#include "Unit1.h"
#include "WindowHandover.h"

#include <QApplication>
#include <QTimer>

// UserAgents is filled by Unit1's static initialization, before anything here runs.
int main(int argc, char* argv[]) {
  if (const auto status = velmarin::AnswerCommandLine(argc, argv)) return *status;
  QApplication app(argc, argv);
  // "Open with" while a window is open: that window takes the picture, and this start ends.
  const QString picture = velmarin::PictureArgument(QCoreApplication::arguments());
  const QString handover = velmarin::HandoverSocketPath();
  if (!picture.isEmpty() && velmarin::HandToRunningWindow(handover, picture)) return 0;
  // A top-level window is its own taskbar entry here: nothing to switch on for that.
  velmarin::PrepareApplication();

  TForm1 Form1;
  Form1.listenForPictures(handover);
  Form1.show();
  if (!picture.isEmpty()) Form1.openPicture(picture);
  return app.exec();
}
