#pragma once

// Drives a loaded screen without a display, from a script of one command per line:
//   set NOMBRE TEXTO       the edit's text becomes TEXTO
//   type NOMBRE TEXTO      types TEXTO into the edit key by key (its key filters apply)
//   click NOMBRE           presses and releases the mouse on the button
//   click-enabled NOMBRE   the same when the button is enabled; otherwise says so and goes on
//   shot NOMBRE RUTA       saves an image of the control as a PNG file (from the screen when
//                          there is a real display)
//   shot-file-dialog RUTA  saves an image of the next save or open dialog before it is answered
//   shot-box RUTA          the same for the next message box
//   wait-file RUTA         waits (the screen live) until the file exists, at most the wait limit
//   later MS ORDEN         runs ORDEN (any of these) MS milliseconds later while the script goes
//                          on: inside a click's own wait too, such as a run's
//   pick NOMBRE FECHA      on a calendar button: drops it down and picks FECHA
//   answer BOTON           the next message box is answered with BOTON (else its default)
//   save [--replace] RUTA  the next save dialog confirms RUTA; when RUTA exists, the dialog's
//                          question is answered: replace it with --replace, otherwise keep it
//                          (the dialog is then cancelled)
//   cancel-save            the next save dialog is cancelled
//   print NOMBRE           prints the control's text
//   enabled NOMBRE         prints "NOMBRE habilitado" or "NOMBRE deshabilitado"
//   size NOMBRE            prints the control's size as ANCHOxALTO
//   expect NOMBRE TEXTO    fails unless the control's text is TEXTO
//   resize ANCHO ALTO      resizes the host's panel (the module is told)
// Controls are found by object name. Blank lines and lines starting with '#' are skipped.
// Every message box's text is printed as it appears, whatever the command that raised it.
// Boxes are answered from the event loop, never inside the driver's own tick, so a box that opens
// another (the save dialog's overwrite question) is answered too. A box still open after the
// wait limit (NIVARA_BATCH_WAIT seconds, 60 by default) is closed and the script fails.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <functional>

class QWidget;

namespace nm::host {

class TBatchDriver : public QObject {
  Q_OBJECT

public:
  // root: where controls are looked for first (the host window); out: where texts go.
  TBatchDriver(QWidget *root, QTextStream &out, std::function<void(int, int)> resize);

  // Starts answering modal boxes and dialogs (Run does too): call it before the module loads, so
  // a box shown while it loads is printed and answered instead of waiting for a user.
  void Watch() { watcher_.start(); }
  void SetRoot(QWidget *root) { root_ = root; }

  // Runs the commands in order; 0 when every one worked, 1 at the first that did not (its reason
  // printed).
  int Run(const QStringList &lines);

private:
  void runLine(const QString &line);
  QWidget *control(const QString &name) const;
  void watchModals();

  QWidget *root_;
  QTextStream &out_;
  std::function<void(int, int)> resize_;
  QTimer watcher_;
  QStringList answers_;
  struct Save {
    QString path; // empty: cancel
    bool replace = false;
  };
  QList<Save> saves_;
  // The dialog's overwrite question is answered as the save that confirmed it says.
  bool replaceAsked_ = false;
  // The box open now, since when, and how long it may stay.
  QPointer<QWidget> seen_;
  QElapsedTimer seenFor_;
  int waitLimitMs_ = 60000;
  bool timedOut_ = false;
  QString shotOfNext_;
  bool shotOfBox_ = false; // the next image is of a message box, not of a file dialog
  int shotTicks_ = 0;
};

} // namespace nm::host
