#include "StartUp.h"
#include "Unit1.h"

#include <QApplication>

// UserAgents is filled by Unit1's static initialization, before anything here runs.
int main(int argc, char* argv[]) {
  if (const auto status = velmarin::AnswerCommandLine(argc, argv)) return *status;
  QApplication app(argc, argv);
  // A top-level window is its own taskbar entry here: nothing to switch on for that.
  velmarin::PrepareApplication();

  TForm1 Form1;
  Form1.show();
  return app.exec();
}
