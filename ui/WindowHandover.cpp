#include "WindowHandover.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmarin {
namespace {

// A path, however long a file name may be, and the line's end.
constexpr qint64 kMostBytes = 16 * 1024;
constexpr int kConnectionMs = 5000;
const QByteArray kTaken = "taken\n";

bool IsOwnPeer(const QLocalSocket& socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == ::geteuid();
}

}  // namespace

QString HandoverSocketPath(const QString& runtimeFolder) {
  if (runtimeFolder.isEmpty() || !QDir::isAbsolutePath(runtimeFolder)) return {};
  // lstat: a link could point anywhere, also into a folder others can write.
  struct stat folder {};
  if (::lstat(QFile::encodeName(runtimeFolder).constData(), &folder) != 0 ||
      !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() || (folder.st_mode & 077) != 0)
    return {};
  return QDir(runtimeFolder).filePath(QStringLiteral("velmarin-window"));
}

bool HandToRunningWindow(const QString& socketPath, const QString& file, int timeoutMs) {
  if (socketPath.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(file.toUtf8() + '\n');
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  while (!answer.endsWith('\n') && socket.waitForReadyRead(timeoutMs)) answer += socket.readAll();
  return answer == kTaken;
}

WindowHandover::WindowHandover(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)) {
  // The socket file only for its owner, beside the folder's own protection.
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) serve(socket);
  });
}

WindowHandover::~WindowHandover() = default;

bool WindowHandover::listen(const QString& socketPath) {
  if (socketPath.isEmpty()) return false;
  // Asked first: with its access option set, Qt puts its socket in place by renaming it over
  // whatever is there, a live window's socket too.
  QLocalSocket probe;
  probe.connectToServer(socketPath);
  if (probe.waitForConnected(1000)) return false;
  QLocalServer::removeServer(socketPath);
  return m_server->listen(socketPath);
}

void WindowHandover::serve(QLocalSocket* socket) {
  socket->setParent(this);
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  if (!IsOwnPeer(*socket)) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  // A peer that sends nothing, or never ends its line, is not waited for.
  QTimer::singleShot(kConnectionMs, socket, [socket] { socket->abort(); });
  connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > kMostBytes) socket->abort();
      return;
    }
    const QByteArray line = socket->readLine(kMostBytes + 1);
    if (!line.endsWith('\n')) {
      socket->abort();
      return;
    }
    const QString file = QString::fromUtf8(line.chopped(1));
    socket->write(kTaken);
    socket->disconnectFromServer();
    if (QFileInfo(file).isAbsolute()) emit handed(file);
  });
}

}  // namespace velmarin
