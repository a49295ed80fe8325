#include "LoopbackServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {
constexpr int kTickMs = 20;
constexpr int kMaxHoldTicks = 30000 / kTickMs;
}  // namespace

LoopbackServer::LoopbackServer() {
  m_server.listen(QHostAddress::LocalHost, 0);
  connect(&m_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) serve(socket);
  });
}

LoopbackServer::~LoopbackServer() {
  m_server.close();
}

QString LoopbackServer::host() const {
  return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
}

void LoopbackServer::serve(QTcpSocket* socket) {
  socket->setParent(this);
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  auto request = std::make_shared<QByteArray>();
  auto answered = std::make_shared<bool>(false);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket, request, answered] {
    *request += socket->readAll();
    const qsizetype headerEnd = request->indexOf("\r\n\r\n");
    if (headerEnd < 0 || *answered) return;
    qsizetype length = 0;
    for (const QByteArray& line : request->left(headerEnd).split('\n')) {
      if (line.trimmed().toLower().startsWith("content-length:")) {
        length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
      }
    }
    if (request->size() < headerEnd + 4 + length) return;
    *answered = true;
    m_requests.append(*request);
    if (m_onRequest) m_onRequest();
    answer(socket, 0);
  });
}

void LoopbackServer::answer(QTcpSocket* socket, int waitedTicks) {
  if (m_until && !m_until() && waitedTicks < kMaxHoldTicks) {
    QTimer::singleShot(kTickMs, this, [this, socket = QPointer<QTcpSocket>(socket), waitedTicks] {
      if (socket) answer(socket, waitedTicks + 1);
    });
    return;
  }
  socket->write(m_reply);
  socket->disconnectFromHost();
}

quint16 RefusingPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}
