#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

namespace velmarin {

// The desktop portal's interactive screenshot (org.freedesktop.portal.Screenshot), where the
// desktop grants no screen grab of its own (Wayland). The portal lets the user mark the region
// and answers with the file it saved.
class ScreenshotPortal : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  static constexpr char kService[] = "org.freedesktop.portal.Desktop";
  static constexpr char kPath[] = "/org/freedesktop/portal/desktop";
  static constexpr char kInterface[] = "org.freedesktop.portal.Screenshot";
  static constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
  // The user may take long to mark a region, but a portal that never answers must not keep
  // the window hidden for good.
  static constexpr int kGiveUpMs = 180000;

  explicit ScreenshotPortal(QDBusConnection bus, QObject* parent = nullptr);
  ~ScreenshotPortal() override;

  // Asks for one screenshot; exactly one of the signals below follows.
  void request();

 signals:
  // The local file the portal saved the screenshot in.
  void captured(const QString& path);
  void cancelled();
  // No portal answers, it refused, or its answer named no local file.
  void unavailable();

 private slots:
  // Connected by name: QtDBus delivers bus signals only to slots it finds by their signature.
  void onResponse(uint response, const QVariantMap& results);

 private:
  void listen(const QString& handle);
  void stopListening();
  void onReply(const QString& handle, bool failed);

  QDBusConnection m_bus;
  QString m_handle;  // the request object whose Response is ours
  QTimer m_giveUp;
  bool m_done = false;
};

}  // namespace velmarin
