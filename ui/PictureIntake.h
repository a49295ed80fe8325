#pragma once

#include "PictureCache.h"

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QEvent;
class QImage;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QWidget;

namespace velmarin {

struct OfferedPicture;

// The ways to a picture besides the picture dialog: Ctrl+V (the clipboard), a drop onto the page,
// Ctrl+Alt+A (a screen region, or the desktop portal's screenshot on Wayland). Each ends in
// picked() with the path of a picture file; image data is first written to the picture cache.
// A child of the window: it hides and shows the window for a capture, and its message and error
// boxes open over it.
class PictureIntake : public QObject {
  Q_OBJECT

 public:
  // The controls it works on, all within window.
  struct Places {
    QWidget* page;         // takes the drops; its menu offers Ctrl+V and Ctrl+Alt+A
    QLineEdit* edit;       // its own menu offers the two below its entries; takes no drops
    QPlainTextEdit* memo;  // the same; its Ctrl+V pastes text, unless the clipboard holds a
                           // picture or no text
  };

  // exchanging tells whether the window's exchange with the decoding service runs: meanwhile
  // nothing is taken.
  PictureIntake(QWidget* window, const Places& places, std::function<bool()> exchanging);

  // Ctrl+V and Ctrl+Alt+A, and the menus' entries for them (the window's first page offers
  // them, its other pages not).
  void setActionsEnabled(bool enabled);

  // Ctrl+V: the picture the clipboard offers, or a message box saying there is none.
  void PastePicture();
  // Ctrl+Alt+A: hides the window and lets the user mark a region of the screen.
  void CaptureRegion();
  // Neither an exchange nor a capture runs.
  bool takesPictures() const;

 signals:
  // The path of the picture file taken: a file offered as it is, or image data in the cache.
  void picked(const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void offerMenu(QWidget* over, QWidget* placedIn, std::function<QMenu*()> makeMenu);
  void takeOffer(const OfferedPicture& offer);
  void takeImage(const QImage& image);
  void showRegionSelector();
  void endCapture();
  void captureThroughPortal();
  bool filterPageEvent(QEvent* event);

  QWidget* const m_window;
  const Places m_places;
  const std::function<bool()> m_exchanging;
  QAction* const m_pasteAction;
  QAction* const m_captureAction;
  PictureCache m_pictures;
  bool m_capturing = false;
};

}  // namespace velmarin
