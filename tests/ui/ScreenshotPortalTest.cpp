#include "ScreenshotPortal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using velmarin::ScreenshotPortal;

namespace {

// A stand-in for the desktop portal: answers Screenshot with a request path and, when told to,
// sends that request's Response.
class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

 public:
  explicit FakePortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

  // Answer with a path of the portal's own choosing, as portals before handle tokens do.
  bool ownPath = false;
  QVariantMap options;
  QString handle;

  void respond(uint code, const QVariantMap& results, QDBusConnection* from = nullptr,
               const QString& path = {}) {
    QDBusMessage signal = QDBusMessage::createSignal(
        path.isEmpty() ? handle : path, QStringLiteral("org.freedesktop.portal.Request"),
        QStringLiteral("Response"));
    signal << code << results;
    (from ? *from : m_bus).send(signal);
  }

 public slots:
  QDBusObjectPath Screenshot(const QString& parentWindow, const QVariantMap& requested) {
    Q_UNUSED(parentWindow);
    options = requested;
    const QString sender = message().service().mid(1).replace(u'.', u'_');
    handle = ownPath
                 ? QStringLiteral("/org/freedesktop/portal/desktop/request/%1/other").arg(sender)
                 : QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                       .arg(sender, requested.value("handle_token").toString());
    return QDBusObjectPath(handle);
  }

 private:
  QDBusConnection m_bus;
};

}  // namespace

// Against a private message bus of its own, never the desktop's.
class ScreenshotPortalTest : public QObject {
  Q_OBJECT

 private:
  QDBusConnection connection(const QString& name) {
    return QDBusConnection::connectToBus(m_address, name);
  }

  QProcess m_daemon;
  QString m_address;
  QTemporaryDir m_folder;

 private slots:
  void initTestCase() {
    QVERIFY(m_folder.isValid());
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    QVERIFY2(m_daemon.waitForStarted(10000), "dbus-daemon is missing");
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine() || !m_daemon.waitForReadyRead(100), 10000);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY2(!m_address.isEmpty(), "dbus-daemon gave no address");
  }

  void cleanupTestCase() {
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000)) m_daemon.kill();
  }

  void answers_data() {
    QTest::addColumn<bool>("portal");
    QTest::addColumn<bool>("ownPath");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("uri");  // "%1": a file in the test's folder
    QTest::addColumn<QString>("outcome");
    QTest::newRow("screenshot taken") << true << false << 0u << "file://%1"
                                      << "captured";
    QTest::newRow("older portal on a path of its own") << true << true << 0u << "file://%1"
                                                       << "captured";
    QTest::newRow("cancelled by the user") << true << false << 1u << ""
                                           << "cancelled";
    QTest::newRow("ended otherwise") << true << false << 2u << ""
                                     << "unavailable";
    QTest::newRow("remote address is not followed")
        << true << false << 0u << "http://127.0.0.1:9/shot.png"
        << "unavailable";
    QTest::newRow("no portal on the bus") << false << false << 0u << ""
                                          << "unavailable";
  }
  void answers() {
    QFETCH(bool, portal);
    QFETCH(bool, ownPath);
    QFETCH(uint, code);
    QFETCH(QString, uri);
    QFETCH(QString, outcome);
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    QDBusConnection desktop = connection(QStringLiteral("desktop ") + row);
    // Leaving the bus gives up the portal's name, so a failed row leaves it free for the next.
    const auto leave = qScopeGuard([&] { QDBusConnection::disconnectFromBus(desktop.name()); });
    FakePortal fake(desktop);
    fake.ownPath = ownPath;
    if (portal) {
      QVERIFY(desktop.registerObject(QLatin1String(ScreenshotPortal::kPath), &fake,
                                     QDBusConnection::ExportAllSlots));
      QVERIFY(desktop.registerService(QLatin1String(ScreenshotPortal::kService)));
    }
    const QString file = m_folder.filePath(QStringLiteral("shot.png"));
    uri = uri.startsWith(QStringLiteral("file://")) ? QUrl::fromLocalFile(file).toString() : uri;

    ScreenshotPortal asking(connection(QStringLiteral("program ") + row));
    QSignalSpy captured(&asking, &ScreenshotPortal::captured);
    QSignalSpy cancelled(&asking, &ScreenshotPortal::cancelled);
    QSignalSpy unavailable(&asking, &ScreenshotPortal::unavailable);
    asking.request();

    if (portal) {
      QTRY_VERIFY_WITH_TIMEOUT(!fake.handle.isEmpty(), 10000);
      QCOMPARE(fake.options.value("interactive").toBool(), true);
      fake.respond(code, {{QStringLiteral("uri"), uri}});
    }
    // A path of the portal's own is known to the program only once the call's reply reaches it,
    // and a real portal answers after the user has marked a region. Repeating the answer until
    // one is heard stands for that wait without guessing how long the reply takes.
    QTimer again;
    if (ownPath) {
      connect(&again, &QTimer::timeout, &fake, [&fake, code, uri] {
        fake.respond(code, {{QStringLiteral("uri"), uri}});
      });
      again.start(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(captured.size() + cancelled.size() + unavailable.size(), 1, 10000);
    again.stop();
    QTest::qWait(50);  // a second outcome would have come by now
    QCOMPARE(captured.size() + cancelled.size() + unavailable.size(), 1);
    const QString happened = !captured.isEmpty()    ? QStringLiteral("captured")
                             : !cancelled.isEmpty() ? QStringLiteral("cancelled")
                                                    : QStringLiteral("unavailable");
    QCOMPARE(happened, outcome);
    if (!captured.isEmpty()) QCOMPARE(captured.first().first().toString(), file);
  }

  void answersNotFromThePortalOrForAnotherRequestAreIgnored() {
    QDBusConnection desktop = connection(QStringLiteral("desktop"));
    const auto leave = qScopeGuard([&] { QDBusConnection::disconnectFromBus(desktop.name()); });
    FakePortal fake(desktop);
    QVERIFY(desktop.registerObject(QLatin1String(ScreenshotPortal::kPath), &fake,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(desktop.registerService(QLatin1String(ScreenshotPortal::kService)));
    QDBusConnection stranger = connection(QStringLiteral("stranger"));

    ScreenshotPortal asking(connection(QStringLiteral("program")));
    QSignalSpy captured(&asking, &ScreenshotPortal::captured);
    asking.request();
    QTRY_VERIFY_WITH_TIMEOUT(!fake.handle.isEmpty(), 10000);

    const QVariantMap planted{{QStringLiteral("uri"), QStringLiteral("file:///tmp/planted.png")}};
    // Someone else on the bus, on the very path of our request.
    fake.respond(0, planted, &stranger);
    // The portal itself, for another request.
    fake.respond(0, planted, nullptr, fake.handle + QStringLiteral("x"));
    const QString file = m_folder.filePath(QStringLiteral("ours.png"));
    fake.respond(0, {{QStringLiteral("uri"), QUrl::fromLocalFile(file).toString()}});

    QTRY_COMPARE_WITH_TIMEOUT(captured.size(), 1, 10000);
    QCOMPARE(captured.first().first().toString(), file);
  }
};

QTEST_GUILESS_MAIN(ScreenshotPortalTest)
#include "ScreenshotPortalTest.moc"
