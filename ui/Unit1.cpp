#include "Unit1.h"

#include "ui_Unit1.h"

#include "BuildSettings.h"
#include "ErrorBox.h"
#include "InterpretReply.h"
#include "MessageBox.h"
#include "PictureDialog.h"
#include "PictureSources.h"
#include "RegionSelector.h"
#include "ScreenshotPortal.h"
#include "UploadRequest.h"
#include "UserInputBlocker.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

QString SoftId;
QString SoftTitle;
QString JsonText;
const QStringList UserAgents = {
    QStringLiteral("Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; Trident/4.0; Mozilla/4.0 "
                   "(compatible; MSIE 6.0; Windows NT 5.1; SV1) ; .NET CLR 2.0.50727)"),
    QStringLiteral("Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; InfoPath.3; "
                   ".NET CLR 2.0.50727; .NET CLR 3.0.4506.2152; .NET CLR 3.5.30729)"),
    QStringLiteral("Mozilla/5.0 (Windows NT 5.1) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/39.0.2171.65 Safari/537.36"),
};

namespace {

constexpr QSize kClientSize(402, 307);
constexpr int kTimerInterval = 1000;
// Time for the window manager to take the hidden window off the screen before it is grabbed.
constexpr int kHideSettleMs = 300;

const QString kNothingToPaste = QStringLiteral("剪贴板中没有可识别的图片。");
const QString kNoScreenCapture = QStringLiteral("当前桌面不提供屏幕截图。");

// The layout was made for this font; where it is missing its metrics are close enough.
const QString kFontFamily = QStringLiteral("微软雅黑");
const QString kFontSubstitute = QStringLiteral("WenQuanYi Micro Hei");

QFont WindowFont() {
  QFont::insertSubstitution(kFontFamily, kFontSubstitute);
  QFont font(kFontFamily);
  font.setPixelSize(13);
  return font;
}

// Labels grow to show their whole caption, as the places were measured with another font.
void FitToCaption(QLabel* label, int pageWidth) {
  const int room = pageWidth - label->x();
  const int width = std::clamp(label->fontMetrics().horizontalAdvance(label->text()) + 2,
                               label->width(), std::max(label->width(), room));
  const int height =
      label->wordWrap() ? std::max(label->height(), label->heightForWidth(width)) : label->height();
  label->resize(width, height);
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      m_ui(new Ui::TForm1),
      m_statusPanel(nullptr),
      Timer1(new QTimer(this)),
      OpenPictureDialog1(new velmarin::PictureDialog(this)),
      m_serviceHost(recognition::DefaultServiceHost()),
      m_pasteAction(new QAction(QStringLiteral("粘贴图片"), this)),
      m_captureAction(new QAction(QStringLiteral("截图识别"), this)) {
  m_ui->setupUi(this);

  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientSize);
  setWindowIcon(QIcon(QStringLiteral(":/icons/velmarin.svg")));

  m_statusPanel = new QLabel(m_ui->StatusBar1);
  m_statusPanel->setObjectName(QStringLiteral("StatusPanel"));
  m_statusPanel->setTextFormat(Qt::PlainText);
  m_ui->StatusBar1->addWidget(m_statusPanel, 1);

  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimerInterval);
  OpenPictureDialog1->setObjectName(QStringLiteral("OpenPictureDialog1"));

  m_ui->Label1->setText(QString::fromUtf8(velmarin::build::kMakerHost));
  m_ui->Label2->setText(QStringLiteral("更多精彩欢迎加入本站QQ群") +
                        QString::fromUtf8(velmarin::build::kChatGroupNumber));
  m_ui->Label2->installEventFilter(this);

  // Every control gets the font itself: below a widget with a style sheet (the page control)
  // Qt no longer passes the parent's font on.
  const QFont font = WindowFont();
  setFont(font);
  for (QWidget* child : findChildren<QWidget*>()) {
    if (child->window() == this) child->setFont(font);
  }
  // The pages get their size only when shown; the page control has it already.
  FitToCaption(m_ui->Label1, m_ui->PageControl1->width());
  FitToCaption(m_ui->Label2, m_ui->PageControl1->width());

  using velmarin::Guarded;
  connect(m_ui->Button1, &QPushButton::clicked, this, Guarded(this, &TForm1::Button1Click));
  connect(m_ui->Button2, &QPushButton::clicked, this, Guarded(this, &TForm1::Button2Click));
  connect(m_ui->Button3, &QPushButton::clicked, this, Guarded(this, &TForm1::Button3Click));
  connect(m_ui->Button4, &QPushButton::clicked, this, Guarded(this, &TForm1::Button4Click));
  connect(m_ui->Button_up, &QPushButton::clicked, this, Guarded(this, &TForm1::Button_upClick));
  connect(Timer1, &QTimer::timeout, this, Guarded(this, &TForm1::Timer1Timer));

  // Window-wide shortcuts, live only while the first page shows: Ctrl+V whichever control has
  // the focus (Memo1 keeps text pastes, see eventFilter).
  m_pasteAction->setObjectName(QStringLiteral("PasteAction"));
  m_pasteAction->setShortcut(QKeySequence::Paste);
  m_captureAction->setObjectName(QStringLiteral("CaptureAction"));
  m_captureAction->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A));
  for (QAction* action : {m_pasteAction, m_captureAction}) {
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
  }
  connect(m_pasteAction, &QAction::triggered, this, Guarded(this, &TForm1::PastePicture));
  connect(m_captureAction, &QAction::triggered, this, Guarded(this, &TForm1::CaptureRegion));
  connect(m_ui->PageControl1, &QTabWidget::currentChanged, this, [this] {
    const bool firstPage = m_ui->PageControl1->currentWidget() == m_ui->TabSheet1;
    m_pasteAction->setEnabled(firstPage);
    m_captureAction->setEnabled(firstPage);
  });

  // The page's menu offers the two; the edits' own menus offer them below their own entries.
  const auto offerMenu = [this](QWidget* over, QWidget* placedIn, auto makeMenu) {
    over->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(over, &QWidget::customContextMenuRequested, this,
            [this, placedIn, makeMenu](QPoint at) {
              QMenu* menu = makeMenu();
              menu->setObjectName(QStringLiteral("PageMenu"));
              menu->setAttribute(Qt::WA_DeleteOnClose);
              if (!menu->isEmpty()) menu->addSeparator();
              menu->addActions({m_pasteAction, m_captureAction});
              menu->popup(placedIn->mapToGlobal(at));
            });
  };
  offerMenu(m_ui->TabSheet1, m_ui->TabSheet1, [this] { return new QMenu(this); });
  offerMenu(m_ui->Edit1, m_ui->Edit1, [this] { return m_ui->Edit1->createStandardContextMenu(); });
  // A scroll area gives its menu's place in the coordinates of its viewport.
  offerMenu(m_ui->Memo1, m_ui->Memo1->viewport(),
            [this] { return m_ui->Memo1->createStandardContextMenu(); });

  // Drops anywhere on the first page land on the page itself: the edits would take only text.
  m_ui->TabSheet1->setAcceptDrops(true);
  m_ui->TabSheet1->installEventFilter(this);
  m_ui->Edit1->setAcceptDrops(false);
  m_ui->Memo1->setAcceptDrops(false);
  m_ui->Memo1->viewport()->setAcceptDrops(false);
  m_ui->Memo1->installEventFilter(this);

  FormCreate();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, kClientSize,
                                    screen->availableGeometry()));
  }
}

TForm1::~TForm1() = default;

void TForm1::setServiceHost(const QString& host) {
  m_serviceHost = host;
}

QString TForm1::serviceHost() const {
  return m_serviceHost;
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The wait hook sees this and gives the exchange up; the window closes right away.
  if (m_exchanging) m_closedDuringExchange = true;
  QWidget::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_ui->TabSheet1) return filterPageEvent(event);
  if (watched == m_ui->Memo1 && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
    // Memo1 pastes text as an edit does; a picture on the clipboard, or no text at all, goes
    // the way Ctrl+V goes elsewhere on the page.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (velmarin::OffersPicture(mime) || !mime || !mime->hasText()) {
      velmarin::RunGuarded(this, [this] { PastePicture(); });
      return true;
    }
  }
  if (watched == m_ui->Label2 && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        m_ui->Label2->rect().contains(mouse->position().toPoint())) {
      velmarin::RunGuarded(this, [this] { Label2Click(); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::FormCreate() {
  SoftId = QStringLiteral("Tarvenix");
  SoftTitle = QStringLiteral("Velmarin");
  setWindowTitle(SoftTitle + m_ui->Edit_SoftVer->text());
  m_ui->PageControl1->setTabText(m_ui->PageControl1->indexOf(m_ui->TabSheet1), SoftTitle);
}

void TForm1::Button1Click() {
  close();
}

void TForm1::Button2Click() {
  // Built from build settings and fixed texts only; no user input reaches it.
  const QString address = QStringLiteral("http://") +
                          QString::fromUtf8(velmarin::build::kMakerHost) + QStringLiteral("/?v=") +
                          SoftId + m_ui->Edit_SoftVer->text();
  QDesktopServices::openUrl(QUrl(address));
}

void TForm1::Label2Click() {
  QDesktopServices::openUrl(QUrl(QString::fromUtf8(velmarin::build::kChatGroupUrl)));
}

void TForm1::Button4Click() {
  m_ui->Edit1->clear();
  if (const auto path = OpenPictureDialog1->execute()) {
    m_ui->Edit1->setText(*path);
    m_ui->Button_up->setEnabled(true);
  }
}

void TForm1::Button_upClick() {
  if (m_ui->Edit1->text().isEmpty()) {
    velmarin::MessageBox::show(this, QMessageBox::NoIcon,
                               QStringLiteral("请先选择二维码条形码图像文件."), QMessageBox::Ok);
    return;
  }
  // Let the pending events run once (the pressed button paints), but no queued click can come
  // back in here before the button is disabled.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  setStatusText(QStringLiteral("正在解析..."));
  m_ui->Button_up->setEnabled(false);

  recognition::UploadOptions options;
  options.host = m_serviceHost;
  options.userAgent =
      UserAgents.at(QRandomGenerator::global()->bounded(int(UserAgents.size()))).toUtf8();
  // The handler blocks, but the window keeps painting meanwhile. The blocker drops user input
  // instead of deferring it: Qt counts a window manager's close request as user input, and
  // that one has to get through.
  options.waitHook = [this] {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !m_closedDuringExchange;
  };

  QString reply;
  {
    const velmarin::UserInputBlocker blocker;
    const QScopedValueRollback exchanging(m_exchanging, true);
    m_closedDuringExchange = false;  // a close before this exchange does not give it up
    try {
      reply = recognition::PostPicture(m_ui->Edit1->text(), options);
    } catch (const recognition::UploadAbandoned&) {
      return;  // the window was closed meanwhile: nothing left to show
    }
  }
  JsonText = reply;
  Timer1->start(kTimerInterval);
}

void TForm1::Timer1Timer() {
  // The wait hook lets timers run, but no tick may come during an exchange: this one is left to
  // the timer's next, which comes after it (the exchange re-arms it, or leaves it as it was).
  if (m_exchanging) return;
  if (!JsonText.isEmpty()) {
    m_ui->Button3->click();
    Timer1->stop();
    Timer1->setInterval(0);
  } else {
    Timer1->start(kTimerInterval);
  }
}

void TForm1::Button3Click() {
  m_ui->Memo1->clear();
  const recognition::ReplyOutcome outcome = recognition::InterpretReply(JsonText);
  // In one go: appended one by one, an empty first line would vanish (appending to an empty
  // document adds no line break), and a reply of many lines would take long.
  if (!outcome.memoLines.isEmpty()) {
    m_ui->Memo1->appendPlainText(outcome.memoLines.join(QLatin1Char('\n')));
  }
  if (outcome.statusText) setStatusText(*outcome.statusText);
}

void TForm1::setStatusText(const QString& text) {
  m_statusPanel->setText(text);
}

bool TForm1::takesPictures() const {
  // While an exchange runs all input is dropped; this covers what comes another way.
  return !m_exchanging && !m_capturing;
}

bool TForm1::filterPageEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (takesPictures() && (drag->possibleActions() & Qt::CopyAction) &&
          velmarin::OffersPicture(drag->mimeData())) {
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
                             ? velmarin::PictureOffer(drop->mimeData())
                             : std::nullopt;
      if (!offer) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      // After the drop has returned, so the dragging program is not kept waiting meanwhile.
      QTimer::singleShot(0, this, [this, offer = *offer] {
        velmarin::RunGuarded(this, [&] {
          if (takesPictures()) takeOffer(offer);
        });
      });
      return true;
    }
    default:
      return false;
  }
}

void TForm1::PastePicture() {
  if (!takesPictures()) return;
  const auto offer = velmarin::PictureOffer(QGuiApplication::clipboard()->mimeData());
  if (!offer) {
    velmarin::MessageBox::show(this, QMessageBox::NoIcon, kNothingToPaste, QMessageBox::Ok);
    return;
  }
  takeOffer(*offer);
}

void TForm1::takeOffer(const velmarin::OfferedPicture& offer) {
  if (offer.path.isEmpty()) {
    takeImage(offer.image);
  } else {
    takePicture(offer.path);
  }
}

void TForm1::takeImage(const QImage& image) {
  takePicture(m_pictures.store(image));
}

void TForm1::takePicture(const QString& path) {
  m_ui->Edit1->setText(path);
  m_ui->Button_up->setEnabled(true);
  m_ui->Button_up->click();
}

void TForm1::CaptureRegion() {
  if (!takesPictures()) return;
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    captureThroughPortal();
    return;
  }
  m_capturing = true;
  hide();
  QTimer::singleShot(kHideSettleMs, this, velmarin::Guarded(this, &TForm1::showRegionSelector));
}

void TForm1::showRegionSelector() {
  velmarin::ScreenStill still = velmarin::GrabScreens();
  if (still.isNull()) {
    endCapture();
    velmarin::MessageBox::show(this, QMessageBox::NoIcon, kNoScreenCapture, QMessageBox::Ok);
    return;
  }
  auto* selector = new velmarin::RegionSelector(std::move(still), this);
  connect(selector, &velmarin::RegionSelector::cancelled, this, [this, selector] {
    selector->deleteLater();
    endCapture();
  });
  connect(selector, &velmarin::RegionSelector::selected, this,
          [this, selector](const QImage& region) {
            selector->deleteLater();
            endCapture();
            velmarin::RunGuarded(this, [&] { takeImage(region); });
          });
  selector->start();
}

void TForm1::endCapture() {
  m_capturing = false;
  show();
  raise();
  activateWindow();
}

void TForm1::captureThroughPortal() {
  m_capturing = true;
  hide();
  auto* portal = new velmarin::ScreenshotPortal(QDBusConnection::sessionBus(), this);
  connect(portal, &velmarin::ScreenshotPortal::captured, this, [this, portal](const QString& path) {
    portal->deleteLater();
    endCapture();
    velmarin::RunGuarded(this, [&] {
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
  connect(portal, &velmarin::ScreenshotPortal::cancelled, this, [this, portal] {
    portal->deleteLater();
    endCapture();
  });
  connect(portal, &velmarin::ScreenshotPortal::unavailable, this, [this, portal] {
    portal->deleteLater();
    endCapture();
    velmarin::MessageBox::show(this, QMessageBox::NoIcon, kNoScreenCapture, QMessageBox::Ok);
  });
  portal->request();
}
