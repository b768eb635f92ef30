/*
 * Runs a script against live widgets while a timer deals with the modal windows the script raises.
 * Run feeds lines to runLine, which finds controls by object name and sends them events or reads
 * them; a thrown Exception ends the script. A click returns only when its handlers do, so a box
 * shown inside one is handled by watchModals, ticking in the box's own event loop. The two sides
 * meet in members: script lines fill answers_, saves_ and shotOfNext_, and the ticks use them up.
 * Hence an answer, save or box image must be requested before the click that needs it.
 */
#include "host/BatchDriver.h"

#include "platform/Exception.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QThread>

namespace nm::host {

namespace {

// The first matching class decides, and a widget of no listed class gives its window title. Text
// comes back raw: a button's includes its '&' mnemonic, so expect has to spell it too.
QString textOf(QWidget *widget) {
  if (auto *edit = qobject_cast<QLineEdit *>(widget))
    return edit->text();
  if (auto *label = qobject_cast<QLabel *>(widget))
    return label->text();
  if (auto *button = qobject_cast<QAbstractButton *>(widget))
    return button->text();
  if (auto *combo = qobject_cast<QComboBox *>(widget))
    return combo->currentText();
  if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
    return plain->toPlainText();
  if (auto *rich = qobject_cast<QTextEdit *>(widget))
    return rich->toPlainText();
  return widget->windowTitle();
}

// A message text on one or more output lines (the suite separates lines with CR).
QString printable(QString text) {
  // The pair goes first; otherwise "\r\n" would turn into two line breaks.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

// Both events are delivered synchronously, so this returns after the click's handlers end,
// including any modal loop they run. The release carries NoButton as its button state because the
// state is the one after the event.
void sendClick(QWidget *widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  const QPointF global = widget->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// An image of the control as the display shows it: from the screen when there is a real one
// (the window as the X server has it), else rendered by the widget itself.
QPixmap imageOf(QWidget *widget) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen") && widget->isVisible()) {
    QWidget *top = widget->window();
    if (QScreen *screen = top->screen()) {
      // The grab is made on the top-level window's handle, since a child widget need not have a
      // native one; the control's offset inside that window selects its area.
      const QPoint at = widget->mapTo(top, QPoint(0, 0));
      return screen->grabWindow(top->winId(), at.x(), at.y(), widget->width(), widget->height());
    }
  }
  return widget->grab();
}

} // namespace

TBatchDriver::TBatchDriver(QWidget *root, QTextStream &out, std::function<void(int, int)> resize)
    : root_(root), out_(out), resize_(std::move(resize)) {
  watcher_.setInterval(20);
  bool ok = false;
  const int seconds = qEnvironmentVariableIntValue("NIVARA_BATCH_WAIT", &ok);
  // A missing, non-numeric, zero or negative value keeps the default; 5 gives 5000 ms.
  if (ok && seconds > 0)
    waitLimitMs_ = seconds * 1000;
  connect(&watcher_, &QTimer::timeout, this, [this] { watchModals(); });
}

// Looks in root_ first, then in the other top-level windows, so a name used twice resolves to the
// host's. It throws instead of returning null, which is why callers use the result unchecked.
QWidget *TBatchDriver::control(const QString &name) const {
  if (root_) {
    if (root_->objectName() == name)
      return root_;
    if (auto *found = root_->findChild<QWidget *>(name))
      return found;
  }
  for (QWidget *top : QApplication::topLevelWidgets()) {
    if (top->objectName() == name)
      return top;
    if (auto *found = top->findChild<QWidget *>(name))
      return found;
  }
  throw Exception(QStringLiteral("No se encontró el control %1.").arg(name));
}

void TBatchDriver::watchModals() {
  QWidget *modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible()) {
    // With no modal open the last one is forgotten, so the same dialog object shown again counts
    // as new and gets its own answer.
    seen_.clear();
    return;
  }
  if (modal == seen_) {
    // Answered already and still open: it is busy, or it did not take the answer.
    if (seenFor_.elapsed() < waitLimitMs_)
      return;
    out_ << QStringLiteral("La ventana «%1» siguió abierta %2 s sin respuesta: se cierra y el "
                           "guion falla.")
                .arg(modal->windowTitle())
                .arg(waitLimitMs_ / 1000)
         << Qt::endl;
    // Nothing resets this flag: Run fails the current line once it returns, even if the timeout
    // came before Run started.
    timedOut_ = true;
    seen_.clear();
    // QDialog's own done() ends its loop whatever a subclass makes of reject or close.
    QMetaObject::invokeMethod(
        this,
        [box = QPointer<QWidget>(modal)] {
          // The box may be destroyed before this queued call runs; the QPointer is then null and
          // neither branch acts.
          if (auto *dialog = qobject_cast<QDialog *>(box.data()))
            dialog->QDialog::done(QDialog::Rejected);
          else if (box)
            box->hide();
        },
        Qt::QueuedConnection);
    return;
  }
  // Only a modal of the requested kind uses up the image; others are answered as usual. For nine
  // ticks this returns before seen_ is set, leaving the box unanswered, and the tenth tick, about
  // 200 ms in, takes the picture.
  if (!shotOfNext_.isEmpty() && (shotOfBox_ ? qobject_cast<QMessageBox *>(modal) != nullptr
                                            : qobject_cast<QFileDialog *>(modal) != nullptr)) {
    // Painted first: the image is taken a few ticks after the box shows.
    if (++shotTicks_ < 10)
      return;
    shotTicks_ = 0;
    if (!imageOf(modal).save(shotOfNext_, "PNG"))
      out_ << QStringLiteral("No se pudo guardar la imagen %1.").arg(shotOfNext_) << Qt::endl;
    // Cleared even when saving failed: the failure is printed and the box still gets its answer.
    shotOfNext_.clear();
  }
  // Marked before answering, so later ticks only measure how long the box stays open and never
  // answer it twice.
  seen_ = modal;
  seenFor_.start();
  // Every answer is queued: a box it opens in turn runs its own loop outside this tick, where the
  // next tick can answer it.
  if (auto *box = qobject_cast<QMessageBox *>(modal)) {
    out_ << printable(box->text()) << Qt::endl;
    QAbstractButton *chosen = box->defaultButton();
    // A message box owned by a file dialog is taken as its overwrite question and leaves answers_
    // untouched for the script's other boxes.
    if (qobject_cast<QFileDialog *>(box->parentWidget())) {
      // The save dialog asks whether to replace the file it was given.
      const auto answer = replaceAsked_ ? QMessageBox::Yes : QMessageBox::No;
      if (QAbstractButton *button = box->button(answer))
        chosen = button;
      out_ << (replaceAsked_ ? QStringLiteral("Se reemplaza el archivo.")
                             : QStringLiteral("El archivo ya existe: no se reemplaza."))
           << Qt::endl;
    } else if (!answers_.isEmpty()) {
      // The answer is used up even if no button matches, and the default button then stands.
      // Mnemonics are ignored: "&Aceptar" matches "Aceptar".
      const QString wanted = answers_.takeFirst();
      for (QAbstractButton *button : box->buttons())
        if (button->text().remove(u'&') == wanted)
          chosen = button;
    }
    if (!chosen && !box->buttons().isEmpty())
      chosen = box->buttons().constFirst();
    if (chosen)
      QMetaObject::invokeMethod(chosen, &QAbstractButton::click, Qt::QueuedConnection);
    else
      QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
    return;
  }
  if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
    // An empty queue acts like cancel-save. A dialog that is active again after its overwrite
    // question counts as new, because seen_ moved to the question, so it comes through here once
    // more.
    const Save save = saves_.isEmpty() ? Save{} : saves_.takeFirst();
    if (save.path.isEmpty()) {
      out_ << QStringLiteral("Diálogo de archivo cancelado.") << Qt::endl;
      QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
      return;
    }
    // Kept for the overwrite question, which appears only once the queued accept runs.
    replaceAsked_ = save.replace;
    dialog->selectFile(save.path);
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
      name->setText(save.path);
    QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
    return;
  }
  out_ << QStringLiteral("Ventana modal cerrada: %1").arg(modal->windowTitle()) << Qt::endl;
  QMetaObject::invokeMethod(modal, &QWidget::close, Qt::QueuedConnection);
}

int TBatchDriver::Run(const QStringList &lines) {
  watcher_.start();
  int lineNumber = 0;
  for (const QString &raw : lines) {
    // Blank and comment lines count too, so the number printed matches the script.
    ++lineNumber;
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u'#'))
      continue;
    try {
      runLine(line);
      // Checked after each command because closing a stuck box lets the command itself return
      // normally.
      if (timedOut_)
        throw Exception(QStringLiteral("una ventana quedó sin respuesta."));
    } catch (const Exception &error) {
      out_ << QStringLiteral("Error en la línea %1 (%2): %3")
                  .arg(lineNumber)
                  .arg(line, error.Message())
           << Qt::endl;
      watcher_.stop();
      return 1;
    }
  }
  // Gives events already pending a last turn while boxes are still being answered; later orders
  // not yet due are not waited for.
  QCoreApplication::processEvents();
  watcher_.stop();
  return timedOut_ ? 1 : 0;
}

void TBatchDriver::runLine(const QString &line) {
  // For "set Edit1 Hola mundo" this gives "set", "Edit1" and "Hola mundo": the rest keeps its
  // inner spaces. Commands without a control name cut again from field 1, so paths with spaces
  // survive.
  const QString command = line.section(u' ', 0, 0);
  const QString name = line.section(u' ', 1, 1);
  const QString rest = line.section(u' ', 2);
  if (command == QStringLiteral("set")) {
    auto *edit = qobject_cast<QLineEdit *>(control(name));
    if (!edit)
      throw Exception(QStringLiteral("%1 no es un campo de texto.").arg(name));
    // Sets the text without key events, so key filters are bypassed, unlike type.
    edit->setText(rest);
  } else if (command == QStringLiteral("type")) {
    QWidget *target = control(name);
    target->setFocus();
    for (const QChar c : rest) {
      // The key code is 0 and only the text identifies the character, so a handler has to look at
      // text().
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(target, &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(target, &release);
    }
  } else if (command == QStringLiteral("click")) {
    QWidget *target = control(name);
    if (!target->isEnabled())
      throw Exception(QStringLiteral("El control %1 está deshabilitado.").arg(name));
    sendClick(target);
  } else if (command == QStringLiteral("click-enabled")) {
    QWidget *target = control(name);
    if (target->isEnabled())
      sendClick(target);
    else
      out_ << QStringLiteral("%1 está deshabilitado.").arg(name) << Qt::endl;
  } else if (command == QStringLiteral("shot")) {
    const QString path = line.section(u' ', 2);
    if (path.isEmpty())
      throw Exception(QStringLiteral("Falta la ruta de shot."));
    if (!imageOf(control(name)).save(path, "PNG"))
      throw Exception(QStringLiteral("No se pudo guardar la imagen %1.").arg(path));
  } else if (command == QStringLiteral("later")) {
    bool ok = false;
    const int ms = name.toInt(&ok);
    if (!ok || ms < 0 || rest.isEmpty())
      throw Exception(QStringLiteral("later necesita milisegundos y una orden."));
    // Run by the event loop running then, a click's own wait (a run's) included; the script goes
    // on at once, so a failure is printed, not returned.
    QTimer::singleShot(ms, this, [this, rest] {
      // Run's handler may not be on the stack when the timer fires, and Qt's event loop is not
      // meant to be crossed by exceptions, so this one is caught here.
      try {
        runLine(rest);
      } catch (const Exception &error) {
        out_ << QStringLiteral("Error en la orden diferida (%1): %2").arg(rest, error.Message())
             << Qt::endl;
      }
    });
  } else if (command == QStringLiteral("shot-file-dialog") ||
             command == QStringLiteral("shot-box")) {
    shotOfNext_ = line.section(u' ', 1);
    shotOfBox_ = command == QStringLiteral("shot-box");
    if (shotOfNext_.isEmpty())
      throw Exception(QStringLiteral("Falta la ruta de %1.").arg(command));
  } else if (command == QStringLiteral("wait-file")) {
    const QString path = line.section(u' ', 1);
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(path)) {
      if (waited.elapsed() > waitLimitMs_)
        throw Exception(QStringLiteral("El archivo %1 no apareció.").arg(path));
      // Timers run in here as well, so boxes are answered and later orders start while waiting.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(20);
    }
  } else if (command == QStringLiteral("pick")) {
    QWidget *button = control(name);
    sendClick(button);
    // The calendar is sought among the button's descendants right after the click, so it must be
    // shown by the click handler itself.
    auto *calendar = button->findChild<QCalendarWidget *>();
    if (!calendar || !calendar->isVisible())
      throw Exception(QStringLiteral("%1 no mostró un calendario.").arg(name));
    const QDate date = QDate::fromString(line.section(u' ', 2, 2), QStringLiteral("dd/MM/yyyy"));
    if (!date.isValid())
      throw Exception(QStringLiteral("'%1' no es una fecha dd/mm/aaaa.").arg(rest));
    calendar->setSelectedDate(date);
    // Selecting a date from code does not emit activated, the signal a user's choice sends, so it
    // is emitted by hand.
    emit calendar->activated(date);
  } else if (command == QStringLiteral("answer")) {
    answers_ << line.section(u' ', 1);
  } else if (command == QStringLiteral("save")) {
    // With --replace the path starts at field 2, otherwise at field 1, where name already holds
    // its first word.
    const bool replace = name == QStringLiteral("--replace");
    const QString path = line.section(u' ', replace ? 2 : 1);
    if (path.isEmpty())
      throw Exception(QStringLiteral("Falta la ruta de save."));
    saves_ << Save{path, replace};
  } else if (command == QStringLiteral("cancel-save")) {
    // An empty path holds a place in the queue, so cancellations and saves are used in script
    // order.
    saves_ << Save{};
  } else if (command == QStringLiteral("enabled")) {
    out_ << name
         << (control(name)->isEnabled() ? QStringLiteral(" habilitado")
                                        : QStringLiteral(" deshabilitado"))
         << Qt::endl;
  } else if (command == QStringLiteral("print")) {
    out_ << printable(textOf(control(name))) << Qt::endl;
  } else if (command == QStringLiteral("size")) {
    const QSize size = control(name)->size();
    out_ << size.width() << u'x' << size.height() << Qt::endl;
  } else if (command == QStringLiteral("expect")) {
    const QString actual = textOf(control(name));
    // Compares the raw text, without the line-break conversion print applies; the expected text
    // has lost its trailing spaces, as Run trims each line.
    if (actual != rest)
      throw Exception(QStringLiteral("%1 dice '%2' y se esperaba '%3'.").arg(name, actual, rest));
  } else if (command == QStringLiteral("resize")) {
    bool okWidth = false, okHeight = false;
    const int width = name.toInt(&okWidth);
    const int height = rest.toInt(&okHeight);
    if (!okWidth || !okHeight)
      throw Exception(QStringLiteral("resize necesita ancho y alto enteros."));
    resize_(width, height);
  } else {
    throw Exception(QStringLiteral("Orden desconocida: %1").arg(command));
  }
  // Lets the queued effects of this command happen before the next line reads or clicks anything.
  QCoreApplication::processEvents();
}

} // namespace nm::host
