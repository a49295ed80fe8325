#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <optional>

class QPainter;

namespace velmarin {

// A still of every screen, each in its own device pixels.
struct ScreenStill {
  struct Part {
    QRect geometry;  // the screen's place on the desktop, in device-independent pixels
    QImage image;    // its pixels; devicePixelRatio() says how many make one of geometry's
  };
  QList<Part> parts;

  bool isNull() const { return parts.isEmpty(); }
  // The whole desktop, in device-independent pixels.
  QRect geometry() const;
  // The pixels of a desktop rectangle (device-independent pixels), at the finest ratio of the
  // screens it touches. Null when it touches none.
  QImage crop(const QRect& area) const;
};

// Grabs every screen as it is now. Null when the platform gives no pixels.
ScreenStill GrabScreens();
// Test seam: the next GrabScreens() returns this still at once.
void SetNextScreenStill(const ScreenStill& still);

// A frameless window over the whole desktop showing a still, with a crosshair and a line saying
// what to do at the top of each screen: a rectangle
// dragged with the left button and released is taken; Esc, a click without a drag or the right
// button cancel.
class RegionSelector : public QWidget {
  Q_OBJECT

 public:
  explicit RegionSelector(ScreenStill still, QWidget* parent = nullptr);

  // Shows it over the desktop and takes the keyboard.
  void start();
  // The desktop rectangle marked so far, in device-independent pixels.
  QRect selection() const;

 signals:
  void selected(const QImage& region);
  void cancelled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void finish(std::optional<QImage> region);
  void paintNote(QPainter& painter) const;

  ScreenStill m_still;
  std::optional<QPoint> m_anchor;  // where the drag began, in the window's coordinates
  QPoint m_cursor;
  bool m_finished = false;
};

}  // namespace velmarin
