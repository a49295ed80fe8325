#include "ScreenshotPortal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>
#include <QUrl>

namespace velmarin {

namespace {

// Portal response codes.
constexpr uint kSuccess = 0;
constexpr uint kCancelledByUser = 1;

}  // namespace

ScreenshotPortal::ScreenshotPortal(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
  m_giveUp.setSingleShot(true);
  m_giveUp.setInterval(kGiveUpMs);
  connect(&m_giveUp, &QTimer::timeout, this, [this] {
    stopListening();
    if (!std::exchange(m_done, true)) emit cancelled();
  });
}

ScreenshotPortal::~ScreenshotPortal() {
  stopListening();
}

void ScreenshotPortal::request() {
  if (!m_bus.isConnected()) {
    m_done = true;
    emit unavailable();
    return;
  }
  // The portal names the request object after our bus name and this token. Listening on that
  // path before the call means a quick answer cannot slip by.
  const QString token = QStringLiteral("velmarin%1").arg(QRandomGenerator::global()->generate());
  const QString sender = m_bus.baseService().mid(1).replace(u'.', u'_');
  listen(QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPath), sender, token));

  QDBusMessage call =
      QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                     QLatin1String(kInterface), QStringLiteral("Screenshot"));
  call << QString()
       << QVariantMap{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("modal"), true},
                      {QStringLiteral("interactive"), true}};
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *finished;
            onReply(reply.isError() ? QString() : reply.value().path(), reply.isError());
          });
  m_giveUp.start();
}

void ScreenshotPortal::onReply(const QString& handle, bool failed) {
  if (m_done) return;
  if (failed) {
    stopListening();
    m_done = true;
    emit unavailable();
    return;
  }
  // Portals older than the handle token pick another path; the answer comes on that one.
  if (handle != m_handle) {
    stopListening();
    listen(handle);
  }
}

void ScreenshotPortal::listen(const QString& handle) {
  m_handle = handle;
  // Only the portal's own signals on this path come through: QtDBus matches the sender against
  // the owner of the portal's name.
  m_bus.connect(QLatin1String(kService), m_handle, QLatin1String(kRequestInterface),
                QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void ScreenshotPortal::stopListening() {
  if (m_handle.isEmpty()) return;
  m_bus.disconnect(QLatin1String(kService), m_handle, QLatin1String(kRequestInterface),
                   QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
  m_handle.clear();
}

void ScreenshotPortal::onResponse(uint response, const QVariantMap& results) {
  if (m_done || !calledFromDBus() || message().path() != m_handle) return;
  stopListening();
  m_giveUp.stop();
  m_done = true;
  if (response == kCancelledByUser) {
    emit cancelled();
    return;
  }
  const QUrl uri(results.value(QStringLiteral("uri")).toString());
  // Only ever a local file to read; any other address is not followed.
  if (response != kSuccess || !uri.isLocalFile()) {
    emit unavailable();
    return;
  }
  emit captured(uri.toLocalFile());
}

}  // namespace velmarin
