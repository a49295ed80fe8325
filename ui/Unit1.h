#pragma once

#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QTimer;

namespace Ui {
class TForm1;
}

namespace recognition {
struct UploadOptions;
}

namespace velmarin {
class PictureDialog;
class PictureIntake;
}  // namespace velmarin

// Process-wide values of the unit; they live from start-up to exit.
extern QString SoftId;
extern QString SoftTitle;
// The last reply of the decoding service; written only by Button_upClick, never cleared.
extern QString JsonText;
// Filled at static initialization, before the application object exists; only read afterwards.
extern const QStringList UserAgents;

// The main window.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // "host" or "host:port" of the decoding service; the build setting unless set otherwise.
  void setServiceHost(const QString& host);
  QString serviceHost() const;
  // The decoding service started when none answers on a loopback host; by default the one
  // beside this program, else the one on PATH.
  void setServiceProgram(const QString& program);

  // "Open with" and a second start's file: the window comes to the front and recognizes the
  // picture as 选图 followed by 识别 does; while a recognition runs, once it is done. Only a
  // picture file a drop would take, within the upload limit, and only so many waiting: one
  // message box names the files refused in a row, and why.
  void openPicture(const QString& path);
  // Takes the files a second start of the program hands over (see WindowHandover) on that
  // socket; false when it cannot, or another window already does.
  bool listenForPictures(const QString& socketPath);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button_upClick();
  void Timer1Timer();
  void Label2Click();

  void setStatusText(const QString& text);
  // The upload, after starting the local decoding service once when nothing listens there.
  QString PostStartingService(const QString& path, const recognition::UploadOptions& options);

  // Where the other ways to a picture end: as a confirmed choice in OpenPictureDialog1, then a
  // press of Button_up.
  void takePicture(const QString& path);
  void takeOpenedPictures();
  void refuseOpened(const QString& path, const QString& why);
  void showRefusedOpened();

  const QScopedPointer<Ui::TForm1> m_ui;
  QLabel* m_statusPanel;  // the one panel of StatusBar1
  QTimer* Timer1;
  velmarin::PictureDialog* OpenPictureDialog1;
  QString m_serviceHost;
  QString m_serviceProgram;
  velmarin::PictureIntake* m_intake = nullptr;  // clipboard, drop and screen region
  bool m_exchanging = false;
  bool m_closedDuringExchange = false;
  QStringList m_openedPictures;  // handed in while the window was busy, oldest first
  QTimer* m_openedTimer;
  QStringList m_refusedOpened;  // "name: why" of the files refused since the last box
  QTimer* m_refusedTimer;
};
