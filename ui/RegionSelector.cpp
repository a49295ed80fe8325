#include "RegionSelector.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmarin {

namespace {

std::optional<ScreenStill>& NextStill() {
  static std::optional<ScreenStill> next;
  return next;
}

// The part of an image that shows area, which lies within the image's place on the desktop.
QRect DeviceRect(const ScreenStill::Part& part, const QRect& area) {
  const qreal ratio = part.image.devicePixelRatio();
  const QRectF local(area.translated(-part.geometry.topLeft()));
  const QRectF device(local.topLeft() * ratio, local.size() * ratio);
  return device.toAlignedRect() & part.image.rect();
}

const QColor kShade(0, 0, 0, 110);
const QColor kFrame(0x00, 0x78, 0xd7);
// The note on top, in the window's light look.
const QColor kNoteFace(0xf0, 0xf0, 0xf0);
const QColor kNoteBorder(0xad, 0xad, 0xad);
const QString kNote = QStringLiteral("拖动鼠标选择区域，Esc 取消");

}  // namespace

QRect ScreenStill::geometry() const {
  QRect all;
  for (const Part& part : parts) all |= part.geometry;
  return all;
}

QImage ScreenStill::crop(const QRect& area) const {
  const Part* only = nullptr;
  qreal ratio = 0;
  int touched = 0;
  for (const Part& part : parts) {
    if (!part.geometry.intersects(area)) continue;
    ++touched;
    if (part.geometry.contains(area)) only = &part;
    ratio = std::max(ratio, part.image.devicePixelRatio());
  }
  if (touched == 0) return {};
  if (only) {
    // Within one screen: its pixels as they are.
    QImage region = only->image.copy(DeviceRect(*only, area));
    region.setDevicePixelRatio(1);
    return region;
  }
  // Across screens: each screen's share drawn in place, gaps between screens black.
  QImage region(QSize(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio))),
                QImage::Format_RGB32);
  region.fill(Qt::black);
  QPainter painter(&region);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const Part& part : parts) {
    const QRect shared = part.geometry & area;
    if (shared.isEmpty()) continue;
    const QRectF target(QPointF(shared.topLeft() - area.topLeft()) * ratio,
                        QSizeF(shared.size()) * ratio);
    painter.drawImage(target, part.image, DeviceRect(part, shared));
  }
  return region;
}

ScreenStill GrabScreens() {
  if (auto& next = NextStill()) return *std::exchange(next, std::nullopt);
  ScreenStill still;
  for (QScreen* screen : QGuiApplication::screens()) {
    // Window 0 is the whole screen; the pixmap comes in device pixels with the screen's ratio.
    const QPixmap pixels = screen->grabWindow(0);
    if (pixels.isNull()) continue;
    still.parts.append({screen->geometry(), pixels.toImage()});
  }
  return still;
}

void SetNextScreenStill(const ScreenStill& still) {
  NextStill() = still;
}

RegionSelector::RegionSelector(ScreenStill still, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::X11BypassWindowManagerHint),
      m_still(std::move(still)) {
  setObjectName(QStringLiteral("RegionSelector"));
  setWindowTitle(QStringLiteral("截图识别"));
  // Closing it while the main window is hidden must not end the program.
  setAttribute(Qt::WA_QuitOnClose, false);
  setCursor(Qt::CrossCursor);
  setMouseTracking(true);
  setGeometry(m_still.geometry());
}

void RegionSelector::start() {
  show();
  raise();
  activateWindow();
  // Past the window manager, so only a grab brings Esc here.
  grabKeyboard();
}

QRect RegionSelector::selection() const {
  if (!m_anchor) return {};
  const QPoint a = *m_anchor + geometry().topLeft();
  const QPoint b = m_cursor + geometry().topLeft();
  return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
               QSize(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())));
}

void RegionSelector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (const ScreenStill::Part& part : m_still.parts) {
    painter.drawImage(QRectF(part.geometry.translated(-geometry().topLeft())), part.image);
  }
  const QRect marked = selection().translated(-geometry().topLeft());
  QRegion shaded(rect());
  if (!marked.isEmpty()) shaded -= QRegion(marked);
  painter.setClipRegion(shaded);
  painter.fillRect(rect(), kShade);
  painter.setClipping(false);
  paintNote(painter);
  if (!marked.isEmpty()) {
    painter.setPen(QPen(kFrame, 1));
    painter.drawRect(marked.adjusted(0, 0, -1, -1));
    const QString size = QStringLiteral("%1 × %2").arg(marked.width()).arg(marked.height());
    const QRect label = painter.fontMetrics().boundingRect(size).adjusted(-4, -2, 4, 2);
    QRect placed = label.translated(marked.topLeft() - label.topLeft() - QPoint(0, label.height()));
    if (placed.top() < 0) placed.moveTop(marked.top());
    painter.fillRect(placed, kFrame);
    painter.setPen(Qt::white);
    painter.drawText(placed, Qt::AlignCenter, size);
  }
}

void RegionSelector::paintNote(QPainter& painter) const {
  // On every screen, so it is seen wherever the user looks.
  for (const ScreenStill::Part& part : m_still.parts) {
    const QRect screen = part.geometry.translated(-geometry().topLeft());
    QRect note = painter.fontMetrics().boundingRect(kNote).adjusted(-12, -6, 12, 6);
    note.moveTo(screen.center().x() - note.width() / 2, screen.top() + 12);
    painter.setPen(QPen(kNoteBorder, 1));
    painter.setBrush(kNoteFace);
    painter.drawRoundedRect(note.adjusted(0, 0, -1, -1), 3, 3);
    painter.setPen(Qt::black);
    painter.drawText(note, Qt::AlignCenter, kNote);
  }
}

void RegionSelector::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    finish(std::nullopt);
  } else if (event->button() == Qt::LeftButton) {
    m_anchor = event->position().toPoint();
    m_cursor = *m_anchor;
    update();
  }
}

void RegionSelector::mouseMoveEvent(QMouseEvent* event) {
  m_cursor = event->position().toPoint();
  if (m_anchor) update();
}

void RegionSelector::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_anchor) return;
  m_cursor = event->position().toPoint();
  const bool dragged =
      (m_cursor - *m_anchor).manhattanLength() >= QApplication::startDragDistance();
  const QRect area = selection();
  if (!dragged || area.isEmpty()) {
    finish(std::nullopt);
    return;
  }
  const QImage region = m_still.crop(area);
  finish(region.isNull() ? std::nullopt : std::optional(region));
}

void RegionSelector::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    finish(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(event);
}

void RegionSelector::finish(std::optional<QImage> region) {
  if (std::exchange(m_finished, true)) return;
  releaseKeyboard();
  hide();
  if (region) {
    emit selected(*region);
  } else {
    emit cancelled();
  }
}

}  // namespace velmarin
