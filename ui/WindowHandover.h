#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace velmarin {

// Where this user's window takes the files a second start hands it: a socket in the runtime
// folder, which must be the user's own and closed to everyone else (as systemd makes it).
// Empty when there is no such folder: then every start opens a window of its own.
QString HandoverSocketPath(const QString& runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR"));

// A second start's side: hands the file (an absolute path) to the window listening there.
// True once that window has taken it; false when none listens or it does not answer in time.
bool HandToRunningWindow(const QString& socketPath, const QString& file, int timeoutMs = 3000);

// The window's side: listens on the socket and announces each file a second start of the same
// user hands over. Connections of other users are closed unread.
class WindowHandover : public QObject {
  Q_OBJECT

 public:
  explicit WindowHandover(QObject* parent = nullptr);
  ~WindowHandover() override;

  // A socket left behind by a window that ended is taken over; one a window answers on is
  // not. False when it cannot listen.
  bool listen(const QString& socketPath);

 signals:
  void handed(const QString& file);

 private:
  void serve(QLocalSocket* socket);

  QLocalServer* const m_server;
};

}  // namespace velmarin
