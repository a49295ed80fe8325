// Which address an upload counts against: the peer's, or behind trusted proxies the one
// their X-Forwarded-For names.

#include "ClientAddress.h"

#include <QTest>

using service::HttpRequest;

class ClientAddressTest : public QObject {
  Q_OBJECT

 private slots:
  void clientAddress_data() {
    QTest::addColumn<QByteArray>("peer");
    QTest::addColumn<QList<QByteArray>>("forwardedFor");  // one header each
    QTest::addColumn<QByteArray>("expected");
    const QList<QByteArray> none;
    QTest::newRow("peer alone") << "192.0.2.5:40000"_qba << none << "192.0.2.5"_qba;
    QTest::newRow("IPv6 peer") << "[2001:db8:0::1]:40000"_qba << none << "2001:db8::1"_qba;
    QTest::newRow("IPv4-mapped peer as IPv4")
        << "[::ffff:192.0.2.5]:1"_qba << none << "192.0.2.5"_qba;
    QTest::newRow("untrusted peer's header ignored")
        << "192.0.2.5:1"_qba << QList<QByteArray>{"198.51.100.1"} << "192.0.2.5"_qba;
    QTest::newRow("trusted proxy names the client")
        << "10.0.0.1:1"_qba << QList<QByteArray>{"198.51.100.1"} << "198.51.100.1"_qba;
    QTest::newRow("what the client wrote before it is not believed")
        << "10.0.0.1:1"_qba << QList<QByteArray>{"203.0.113.9, 198.51.100.1"} << "198.51.100.1"_qba;
    QTest::newRow("a chain of trusted proxies")
        << "10.0.0.1:1"_qba << QList<QByteArray>{"203.0.113.9, 198.51.100.1, 10.0.0.2"}
        << "198.51.100.1"_qba;
    QTest::newRow("several headers as one list")
        << "10.0.0.1:1"_qba << QList<QByteArray>{"203.0.113.9", "198.51.100.1 , 10.0.0.2"}
        << "198.51.100.1"_qba;
    QTest::newRow("entry with a port")
        << "10.0.0.1:1"_qba << QList<QByteArray>{"198.51.100.1:5555"} << "198.51.100.1"_qba;
    QTest::newRow("garbage stops the walk at the last address")
        << "10.0.0.1:1"_qba << QList<QByteArray>{"198.51.100.1, bogus, 10.0.0.2"} << "10.0.0.2"_qba;
    QTest::newRow("trusted proxy without the header") << "10.0.0.1:1"_qba << none << "10.0.0.1"_qba;
  }

  void clientAddress() {
    QFETCH(QByteArray, peer);
    QFETCH(QList<QByteArray>, forwardedFor);
    QFETCH(QByteArray, expected);
    HttpRequest request;
    request.peer = peer.toStdString();
    for (const QByteArray& value : forwardedFor)
      request.headers.emplace_back("x-forwarded-for", value.toStdString());
    const std::vector<std::string> trusted{"10.0.0.1", "10.0.0.2"};
    QCOMPARE(QByteArray::fromStdString(service::ClientAddress(request, trusted)), expected);
  }
};

QTEST_GUILESS_MAIN(ClientAddressTest)
#include "ClientAddressTest.moc"
