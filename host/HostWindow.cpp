#include "host/HostWindow.h"

#include <QThread>
#include <QTimer>

#include "platform/Exception.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <string>

namespace nm::host {

namespace {
constexpr int kRetryCloseMs = 250;
} // namespace

THostWindow::THostWindow(TModuleLibrary &library) : library_(library) {
  setObjectName(QStringLiteral("FrmHost"));
  setWindowTitle(QStringLiteral("Nivara"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  container_ = new QWidget(this);
  container_->setObjectName(QStringLiteral("PnlModulo"));
  layout->addWidget(container_);
  container_->installEventFilter(this);
}

THostWindow::~THostWindow() {
  UnloadModule();
}

void THostWindow::LoadModule(const THostOptions &options, const QString &password) {
  const std::u16string protocol = options.protocol.toStdU16String();
  const std::u16string alias = options.alias.toStdU16String();
  const std::u16string server = options.server.toStdU16String();
  const std::u16string user = options.user.toStdU16String();
  std::u16string secret = password.toStdU16String();
  const std::u16string company = options.company.toStdU16String();
  const std::u16string parameters = options.parameters.toStdU16String();
  const std::u16string version = options.version.toStdU16String();
  // The host's own window handle travels as the task handle (32 bits, as the entry point takes).
  const auto task = static_cast<int32_t>(winId());
  const uint32_t handle =
      library_.LoadW(task, protocol.c_str(), alias.c_str(), server.c_str(), user.c_str(),
                     secret.c_str(), company.c_str(), parameters.c_str(), version.c_str());
  std::fill(secret.begin(), secret.end(), u'\0'); // the module keeps its own copy
  loaded_ = true;                                 // whatever the module created, its unload frees
  if (handle == 0)
    throw Exception(QStringLiteral("El módulo %1 no pudo cargarse.").arg(library_.Path()));

  QWidget *screen = QWidget::find(handle);
  if (screen) {
    // A window of this same process: it becomes a child of the host's panel.
    const QSize size = screen->size();
    screen->setParent(container_, Qt::Widget);
    screen->move(0, 0);
    screen_ = screen;
    setWindowTitle(screen->windowTitle());
    resize(size);
    screen->show();
  } else {
    QWindow *foreign = QWindow::fromWinId(handle);
    if (!foreign)
      throw Exception(
          QStringLiteral("El módulo %1 devolvió una ventana que no existe.").arg(library_.Path()));
    screen_ = QWidget::createWindowContainer(foreign, container_);
    screen_->show();
  }
  library_.Tamano(container_->width(), container_->height());
}

void THostWindow::UnloadModule() {
  if (!loaded_)
    return;
  loaded_ = false;
  library_.UnLoad();
}

bool THostWindow::eventFilter(QObject *watched, QEvent *event) {
  if (watched == container_ && event->type() == QEvent::Resize && loaded_ && screen_) {
    const QSize size = static_cast<QResizeEvent *>(event)->size();
    library_.Tamano(size.width(), size.height());
  }
  return QWidget::eventFilter(watched, event);
}

void THostWindow::closeEvent(QCloseEvent *event) {
  // A close that arrives while the module waits in an event loop of its own (a run, a message
  // box) would unload the code that loop returns into: it waits until that loop has ended.
  if (loaded_ && QThread::currentThread()->loopLevel() > 1) {
    event->ignore();
    QTimer::singleShot(kRetryCloseMs, this, &QWidget::close);
    return;
  }
  // The module's screen is freed by the module, before the panel that holds it goes.
  UnloadModule();
  event->accept();
}

} // namespace nm::host
