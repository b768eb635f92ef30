#pragma once

// The application object: the process-wide wrapper over the host's QApplication that screens and
// modules use for the session's company (Tag), form creation, message boxes, pending-message
// processing and the standard error display.

#include "platform/Exception.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

class QWidget;

namespace nm {

// Message-box styles (buttons plus icon) and answers, with the values the suite's code passes.
enum : int {
  MB_OK = 0x00,
  MB_OKCANCEL = 0x01,
  MB_YESNO = 0x04,
  MB_ICONERROR = 0x10, // 16: the error icon
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40, // 64: the information icon
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// The silent error: it ends what the user stopped (a cancelled preview) without a box; the
// standard error display shows nothing for it.
class EAbort : public Exception {
public:
  using Exception::Exception;
};

class TApplication : public QObject {
  Q_OBJECT

public:
  // The QApplication must exist; the object is a child of it, so it never outlives it.
  TApplication();
  ~TApplication() override;

  // Current company code of the session.
  int Tag = 0;

  // Caption of the standard error display.
  QString Title() const { return title_; }
  void SetTitle(const QString &title) { title_ = title; }

  // Creates a form or data module owned by the application: what is still alive when the
  // application object goes is freed then, last created first. Freeing an object earlier is
  // allowed; the application forgets it. Widgets stay top-level (Qt parents a widget only to a
  // widget); other objects become its children. A form's creation handler (DoCreate) runs once
  // the object is complete; when it fails the object is freed and the error goes on to the caller.
  template <class T, class... Args> T *CreateForm(Args &&...args) {
    T *object = new T(std::forward<Args>(args)...);
    adopt(object);
    if constexpr (requires { object->DoCreate(); }) {
      try {
        object->DoCreate();
      } catch (...) {
        delete object;
        throw;
      }
    }
    return object;
  }

  // Objects still owned, in creation order.
  std::vector<QObject *> Components() const;

  // A modal box with the text, the caption and the style; the answer (IDOK ...). In a program
  // without a QApplication the text goes to the error output instead.
  int MessageBox(const QString &text, const QString &caption, int flags);
  // The same with details the box shows on request (the technical text behind the message).
  int MessageBox(const QString &text, const QString &caption, int flags, const QString &details);

  // Runs what is pending in the event queue once and returns.
  void ProcessMessages();

  // The standard error display: the message of the error with the error icon and the title; a
  // transport failure's technical text as the box's details.
  void ShowException(const std::exception &error);
  // The same for the exception being handled (call inside a catch block only).
  void HandleException();

private:
  void adopt(QObject *object);
  void adopt(QWidget *widget);

  QString title_;
  std::vector<QPointer<QObject>> owned_;
};

// The process's application object, created on first use over the running QApplication.
TApplication *Application();
// Frees the application object (and what it still owns) before the code that defines its classes
// goes away: a module calls it when it is unloaded.
void FreeApplication();

} // namespace nm
