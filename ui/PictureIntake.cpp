#include "PictureIntake.h"

#include "ErrorBox.h"
#include "MessageBox.h"
#include "PictureSources.h"
#include "RegionSelector.h"
#include "ScreenshotPortal.h"

#include <QAction>
#include <QClipboard>
#include <QDBusConnection>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>

#include <stdexcept>
#include <utility>

namespace velmarin {

namespace {

// Time for the window manager to take the hidden window off the screen before it is grabbed.
constexpr int kHideSettleMs = 300;

const QString kNothingToPaste = QStringLiteral("剪贴板中没有可识别的图片。");
const QString kNoScreenCapture = QStringLiteral("当前桌面不提供屏幕截图。");

}  // namespace

PictureIntake::PictureIntake(QWidget* window, const Places& places,
                             std::function<bool()> exchanging)
    : QObject(window),
      m_window(window),
      m_places(places),
      m_exchanging(std::move(exchanging)),
      m_pasteAction(new QAction(QStringLiteral("粘贴图片"), this)),
      m_captureAction(new QAction(QStringLiteral("截图识别"), this)) {
  // Window-wide shortcuts: Ctrl+V whichever control has the focus (Memo1 keeps text pastes, see
  // eventFilter).
  m_pasteAction->setObjectName(QStringLiteral("PasteAction"));
  m_pasteAction->setShortcut(QKeySequence::Paste);
  m_captureAction->setObjectName(QStringLiteral("CaptureAction"));
  m_captureAction->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A));
  for (QAction* action : {m_pasteAction, m_captureAction}) {
    action->setShortcutContext(Qt::WindowShortcut);
    m_window->addAction(action);
  }
  connect(m_pasteAction, &QAction::triggered, this,
          Guarded(m_window, this, &PictureIntake::PastePicture));
  connect(m_captureAction, &QAction::triggered, this,
          Guarded(m_window, this, &PictureIntake::CaptureRegion));

  // The page's menu offers the two; the edits' own menus offer them below their own entries.
  offerMenu(m_places.page, m_places.page, [this] { return new QMenu(m_window); });
  offerMenu(m_places.edit, m_places.edit,
            [this] { return m_places.edit->createStandardContextMenu(); });
  // A scroll area gives its menu's place in the coordinates of its viewport.
  offerMenu(m_places.memo, m_places.memo->viewport(),
            [this] { return m_places.memo->createStandardContextMenu(); });

  // Drops anywhere on the first page land on the page itself: the edits would take only text.
  m_places.page->setAcceptDrops(true);
  m_places.page->installEventFilter(this);
  m_places.edit->setAcceptDrops(false);
  m_places.memo->setAcceptDrops(false);
  m_places.memo->viewport()->setAcceptDrops(false);
  m_places.memo->installEventFilter(this);
}

void PictureIntake::setActionsEnabled(bool enabled) {
  m_pasteAction->setEnabled(enabled);
  m_captureAction->setEnabled(enabled);
}

void PictureIntake::offerMenu(QWidget* over, QWidget* placedIn, std::function<QMenu*()> makeMenu) {
  over->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(over, &QWidget::customContextMenuRequested, this,
          [this, placedIn, makeMenu = std::move(makeMenu)](QPoint at) {
            QMenu* menu = makeMenu();
            menu->setObjectName(QStringLiteral("PageMenu"));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            if (!menu->isEmpty()) menu->addSeparator();
            menu->addActions({m_pasteAction, m_captureAction});
            menu->popup(placedIn->mapToGlobal(at));
          });
}

bool PictureIntake::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_places.page) return filterPageEvent(event);
  if (watched == m_places.memo && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
    // Memo1 pastes text as an edit does; a picture on the clipboard, or no text at all, goes
    // the way Ctrl+V goes elsewhere on the page.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (OffersPicture(mime) || !mime || !mime->hasText()) {
      RunGuarded(m_window, [this] { PastePicture(); });
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

bool PictureIntake::takesPictures() const {
  // While an exchange runs all input is dropped; this covers what comes another way.
  return !m_exchanging() && !m_capturing;
}

bool PictureIntake::filterPageEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (takesPictures() && (drag->possibleActions() & Qt::CopyAction) &&
          OffersPicture(drag->mimeData())) {
        // Always a copy: after a move the file manager would delete the dragged picture.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const auto offer = takesPictures() && (drop->possibleActions() & Qt::CopyAction)
                             ? PictureOffer(drop->mimeData())
                             : std::nullopt;
      if (!offer) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      // After the drop has returned, so the dragging program is not kept waiting meanwhile.
      QTimer::singleShot(0, this, [this, offer = *offer] {
        RunGuarded(m_window, [&] {
          if (takesPictures()) takeOffer(offer);
        });
      });
      return true;
    }
    default:
      return false;
  }
}

void PictureIntake::PastePicture() {
  if (!takesPictures()) return;
  const auto offer = PictureOffer(QGuiApplication::clipboard()->mimeData());
  if (!offer) {
    MessageBox::show(m_window, QMessageBox::NoIcon, kNothingToPaste, QMessageBox::Ok);
    return;
  }
  takeOffer(*offer);
}

void PictureIntake::takeOffer(const OfferedPicture& offer) {
  if (offer.path.isEmpty()) {
    takeImage(offer.image);
  } else {
    emit picked(offer.path);
  }
}

void PictureIntake::takeImage(const QImage& image) {
  emit picked(m_pictures.store(image));
}

void PictureIntake::CaptureRegion() {
  if (!takesPictures()) return;
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    captureThroughPortal();
    return;
  }
  m_capturing = true;
  m_window->hide();
  QTimer::singleShot(kHideSettleMs, this,
                     Guarded(m_window, this, &PictureIntake::showRegionSelector));
}

void PictureIntake::showRegionSelector() {
  ScreenStill still = GrabScreens();
  if (still.isNull()) {
    endCapture();
    MessageBox::show(m_window, QMessageBox::NoIcon, kNoScreenCapture, QMessageBox::Ok);
    return;
  }
  // A child of the window, as every window of the program is.
  auto* selector = new RegionSelector(std::move(still), m_window);
  connect(selector, &RegionSelector::cancelled, this, [this, selector] {
    selector->deleteLater();
    endCapture();
  });
  connect(selector, &RegionSelector::selected, this, [this, selector](const QImage& region) {
    selector->deleteLater();
    endCapture();
    RunGuarded(m_window, [&] { takeImage(region); });
  });
  selector->start();
}

void PictureIntake::endCapture() {
  m_capturing = false;
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

void PictureIntake::captureThroughPortal() {
  m_capturing = true;
  m_window->hide();
  auto* portal = new ScreenshotPortal(QDBusConnection::sessionBus(), this);
  connect(portal, &ScreenshotPortal::captured, this, [this, portal](const QString& path) {
    portal->deleteLater();
    endCapture();
    RunGuarded(m_window, [&] {
      // The portal's file stays where the portal put it; the cache gets its own copy.
      QImageReader reader(path);
      const QImage image = reader.read();
      if (image.isNull()) {
        throw std::runtime_error(
            QStringLiteral("无法读取截图 %1: %2").arg(path, reader.errorString()).toStdString());
      }
      takeImage(image);
    });
  });
  connect(portal, &ScreenshotPortal::cancelled, this, [this, portal] {
    portal->deleteLater();
    endCapture();
  });
  connect(portal, &ScreenshotPortal::unavailable, this, [this, portal] {
    portal->deleteLater();
    endCapture();
    MessageBox::show(m_window, QMessageBox::NoIcon, kNoScreenCapture, QMessageBox::Ok);
  });
  portal->request();
}

}  // namespace velmarin
