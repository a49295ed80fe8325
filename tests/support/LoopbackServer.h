#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// A one-thread HTTP stand-in on 127.0.0.1 and a port the system picks. It serves on the event
// loop, so it answers while the window's wait hook lets events through.
class LoopbackServer : public QObject {
 public:
  LoopbackServer();
  ~LoopbackServer() override;

  QString host() const;  // "127.0.0.1:port"

  // The raw reply written once a whole request is in.
  void setReply(const QByteArray& raw) { m_reply = raw; }
  // Runs when a whole request is in, before the reply goes out.
  void setOnRequest(std::function<void()> onRequest) { m_onRequest = std::move(onRequest); }
  // The reply waits until this holds (checked every 20 ms, for 30 s at most).
  void setHoldReplyUntil(std::function<bool()> until) { m_until = std::move(until); }

  // Every whole request received, in order.
  const QList<QByteArray>& requests() const { return m_requests; }

 private:
  void serve(QTcpSocket* socket);
  void answer(QTcpSocket* socket, int waitedTicks);

  QTcpServer m_server;
  QByteArray m_reply;
  std::function<void()> m_onRequest;
  std::function<bool()> m_until;
  QList<QByteArray> m_requests;
};

// A loopback port on which nothing listens.
quint16 RefusingPort();
