#include "Unit1.h"

#include "ui_Unit1.h"

#include "BuildSettings.h"
#include "ErrorBox.h"
#include "InterpretReply.h"
#include "MessageBox.h"
#include "PictureDialog.h"
#include "PictureIntake.h"
#include "PictureSources.h"
#include "ServiceStart.h"
#include "UploadRequest.h"
#include "UserInputBlocker.h"
#include "WindowHandover.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <utility>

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
// Pictures handed in that wait for their turn; the ones beyond are refused.
constexpr qsizetype kMostOpenedWaiting = 16;
// Refusals this close after each other share one box: "open with" on several files starts
// the program once for each.
constexpr int kRefusalsGatherMs = 500;
// Files a box names one by one; the rest are counted.
constexpr qsizetype kMostRefusalsNamed = 10;

// The layout was made for this font; where it is missing its metrics are close enough.
const QString kFontFamily = QStringLiteral("微软雅黑");
// The package depends on either of these.
const QStringList kFontSubstitutes = {QStringLiteral("WenQuanYi Micro Hei"),
                                      QStringLiteral("Noto Sans CJK SC")};

QFont WindowFont() {
  QFont::insertSubstitutions(kFontFamily, kFontSubstitutes);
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
      m_openedTimer(new QTimer(this)),
      m_refusedTimer(new QTimer(this)) {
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

  // The other ways to a picture (clipboard, drop, screen region) end as a choice in 选图 does,
  // then a press of 识别. Their shortcuts are live only while the first page shows.
  m_intake = new velmarin::PictureIntake(this, {m_ui->TabSheet1, m_ui->Edit1, m_ui->Memo1},
                                         [this] { return m_exchanging; });
  connect(m_intake, &velmarin::PictureIntake::picked, this, &TForm1::takePicture);
  connect(m_ui->PageControl1, &QTabWidget::currentChanged, this, [this] {
    m_intake->setActionsEnabled(m_ui->PageControl1->currentWidget() == m_ui->TabSheet1);
  });

  // A picture opened while the window is busy waits for the end of what keeps it.
  m_openedTimer->setInterval(100);
  connect(m_openedTimer, &QTimer::timeout, this, &TForm1::takeOpenedPictures);
  m_refusedTimer->setSingleShot(true);
  m_refusedTimer->setInterval(kRefusalsGatherMs);
  connect(m_refusedTimer, &QTimer::timeout, this, &TForm1::showRefusedOpened);

  FormCreate();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, kClientSize,
                                    screen->availableGeometry()));
  }
}

TForm1::~TForm1() = default;

void TForm1::setServiceProgram(const QString& program) {
  m_serviceProgram = program;
}

void TForm1::openPicture(const QString& path) {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // Where the window manager keeps another program in front, the task bar asks for attention.
  QApplication::alert(this);
  // Told from the file's kind and name alone: opening a FIFO would wait for a writer.
  if (const QString why = velmarin::WhyNotTaken(path); !why.isEmpty()) {
    refuseOpened(path, why);
    return;
  }
  if (m_openedPictures.size() >= kMostOpenedWaiting) {
    refuseOpened(path,
                 QStringLiteral("已有 %1 张图片在等待识别，请稍后再打开").arg(kMostOpenedWaiting));
    return;
  }
  m_openedPictures << path;
  // From the event loop, not from within whatever handed the path in.
  m_openedTimer->start();
}

void TForm1::refuseOpened(const QString& path, const QString& why) {
  m_refusedOpened << QStringLiteral("“%1”：%2").arg(QFileInfo(path).fileName(), why);
  m_refusedTimer->start();
}

void TForm1::showRefusedOpened() {
  // Not over an exchange, a capture or another box: the box waits for them to end.
  if (m_exchanging || !m_intake->takesPictures() || QApplication::activeModalWidget()) {
    m_refusedTimer->start();
    return;
  }
  const QStringList refused = std::exchange(m_refusedOpened, {});
  if (refused.isEmpty()) return;
  QString text = QStringLiteral("以下 %1 个文件没有打开：").arg(refused.size());
  for (const QString& line : refused.first(std::min(refused.size(), kMostRefusalsNamed)))
    text += u'\n' + line;
  if (refused.size() > kMostRefusalsNamed)
    text += QStringLiteral("\n另有 %1 个文件也没有打开").arg(refused.size() - kMostRefusalsNamed);
  velmarin::MessageBox::show(this, QMessageBox::NoIcon, text, QMessageBox::Ok);
}

bool TForm1::listenForPictures(const QString& socketPath) {
  auto handover = std::make_unique<velmarin::WindowHandover>();
  if (!handover->listen(socketPath)) return false;
  connect(handover.get(), &velmarin::WindowHandover::handed, this, &TForm1::openPicture);
  handover.release()->setParent(this);
  return true;
}

void TForm1::takeOpenedPictures() {
  // Not during an exchange or a capture, nor while a box waits for an answer: the timer
  // comes back.
  if (m_exchanging || !m_intake->takesPictures() || QApplication::activeModalWidget()) return;
  if (m_openedPictures.isEmpty()) {
    m_openedTimer->stop();
    return;
  }
  m_ui->PageControl1->setCurrentWidget(m_ui->TabSheet1);
  const QString path = m_openedPictures.takeFirst();
  if (m_openedPictures.isEmpty()) m_openedTimer->stop();
  velmarin::RunGuarded(this, [this, &path] { takePicture(path); });
}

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
    // The last picture's result must not stand beside the new one.
    m_ui->Memo1->clear();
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

  // A new recognition shows nothing of the last picture's.
  m_ui->Memo1->clear();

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
      reply = PostStartingService(m_ui->Edit1->text(), options);
    } catch (const recognition::UploadAbandoned&) {
      return;  // the window was closed meanwhile: nothing left to show
    }
  }
  JsonText = reply;
  Timer1->start(kTimerInterval);
}

QString TForm1::PostStartingService(const QString& path,
                                    const recognition::UploadOptions& options) {
  try {
    return recognition::PostPicture(path, options);
  } catch (const recognition::UploadError& error) {
    // Nobody listens on this machine's service address: the window starts the service itself,
    // once, and sends the picture again.
    if (error.kind() != recognition::UploadError::Kind::Refused ||
        !recognition::IsLoopbackHost(options.host)) {
      throw;
    }
  }
  setStatusText(QStringLiteral("正在启动识别服务..."));
  recognition::ServiceStartOptions start;
  start.host = options.host;
  start.program = m_serviceProgram.isEmpty()
                      ? recognition::FindServiceProgram(QCoreApplication::applicationDirPath())
                      : m_serviceProgram;
  start.logPath = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                  QStringLiteral("/velmarin-decoder.log");
  start.waitHook = options.waitHook;
  try {
    recognition::StartService(start);
  } catch (const recognition::UploadError& error) {
    // A failed upload leaves the status as it was before the start.
    setStatusText(QStringLiteral("正在解析..."));
    throw recognition::UploadError(
        QStringLiteral("无法连接识别服务 %1：连接被拒绝，自动启动识别服务也未成功：%2。"
                       "请先启动识别服务 velmarin-decoder（日志：%3）.")
            .arg(options.host, QString::fromUtf8(error.what()), start.logPath)
            .toStdString());
  }
  setStatusText(QStringLiteral("正在解析..."));
  return recognition::PostPicture(path, options);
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
  // In one go: line by line a reply of many lines would take long. Set rather than appended,
  // so it shows from its first line and a copy of it all is the text alone.
  if (!outcome.memoLines.isEmpty()) {
    m_ui->Memo1->setPlainText(outcome.memoLines.join(QLatin1Char('\n')));
    m_ui->Memo1->moveCursor(QTextCursor::Start);
    m_ui->Memo1->ensureCursorVisible();
  }
  if (outcome.statusText) setStatusText(*outcome.statusText);
}

void TForm1::setStatusText(const QString& text) {
  m_statusPanel->setText(text);
}

void TForm1::takePicture(const QString& path) {
  m_ui->Edit1->setText(path);
  m_ui->Button_up->setEnabled(true);
  m_ui->Button_up->click();
}
