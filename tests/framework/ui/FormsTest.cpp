// The application object: message boxes, the standard error display, the handler wall, form
// ownership and pending-message processing.

#include "framework/ui/Forms.h"
#include "framework/ui/Guard.h"
#include "platform/Exception.h"
#include "tests/support/ModalAnswerer.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

namespace nm {
namespace {

TEST(Application, MessageBoxStylesGiveIconButtonsAndAnswer) {
  struct Case {
    int flags;
    QStringList answers;
    QMessageBox::Icon icon;
    QStringList buttons;
    int result;
  };
  // The bare 16 and 64 must give the same icons as MB_ICONERROR and MB_ICONINFORMATION, for
  // callers that pass numbers. The answers name the button to press by its Spanish caption, and
  // the result is the matching ID constant, not Qt's own button value.
  const Case cases[] = {
      {MB_OK | MB_ICONINFORMATION, {}, QMessageBox::Information, {"Aceptar"}, IDOK},
      {MB_OK | MB_ICONERROR, {}, QMessageBox::Critical, {"Aceptar"}, IDOK},
      {16, {}, QMessageBox::Critical, {"Aceptar"}, IDOK},
      {64, {}, QMessageBox::Information, {"Aceptar"}, IDOK},
      {MB_YESNO | MB_ICONQUESTION, {"No"}, QMessageBox::Question, {"Sí", "No"}, IDNO},
      {MB_OKCANCEL | MB_ICONWARNING,
       {"Cancelar"},
       QMessageBox::Warning,
       {"Aceptar", "Cancelar"},
       IDCANCEL},
  };
  for (const Case &c : cases) {
    // A new answerer for each case, so that exactly one box is recorded and a box left from the
    // previous case cannot be mistaken for it.
    test::ModalAnswerer answerer;
    answerer.answers = c.answers;
    const int result =
        Application()->MessageBox(QStringLiteral("Texto ñ á"), QStringLiteral("Título"), c.flags);
    // Must stop the test when it fails, since front() below is undefined on an empty list.
    ASSERT_EQ(answerer.boxes().size(), 1u) << "flags " << c.flags;
    const test::SeenBox &box = answerer.boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("Texto ñ á")) << "flags " << c.flags;
    EXPECT_EQ(box.caption, QStringLiteral("Título")) << "flags " << c.flags;
    EXPECT_EQ(box.icon, c.icon) << "flags " << c.flags;
    EXPECT_EQ(box.buttons, c.buttons)
        << "flags " << c.flags << " got " << box.buttons.join(',').toStdString();
    EXPECT_EQ(result, c.result) << "flags " << c.flags;
  }
}

TEST(Application, ErrorDisplayShowsTheMessageWordForWordUnderTheTitle) {
  // The title belongs to the process-wide application object and becomes the caption of the error
  // boxes.
  Application()->SetTitle(QStringLiteral("Interfaz Contable"));
  test::ModalAnswerer answerer;
  Application()->ShowException(EConvertError(QStringLiteral("'x' no es una fecha válida")));
  // A standard exception carries plain bytes, not a QString. The accented text must come out
  // intact, so those bytes have to be read as UTF-8.
  Application()->ShowException(std::runtime_error("falla estándar"));
  ASSERT_EQ(answerer.boxes().size(), 2u);
  EXPECT_EQ(answerer.boxes()[0].text, QStringLiteral("'x' no es una fecha válida"));
  EXPECT_EQ(answerer.boxes()[0].caption, QStringLiteral("Interfaz Contable"));
  EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answerer.boxes()[1].text, QStringLiteral("falla estándar"));
}

TEST(Application, HandlerErrorsAreShownAndNeverLeaveTheHandler) {
  test::ModalAnswerer answerer;
  QPushButton button;
  int after = 0;
  // Slots run in the order they were connected, so the failing one comes first. Guarded catches
  // the exception inside that slot, which lets the signal carry on to the counter connected after
  // it.
  QObject::connect(&button, &QPushButton::clicked, &button, Guarded([] {
    throw Exception(QStringLiteral("Hay inconsistencias con las fechas..."));
  }));
  QObject::connect(&button, &QPushButton::clicked, &button, [&] { ++after; });
  button.click(); // an exception escaping here would end the test program
  EXPECT_EQ(after, 1) << "the next slot of the same signal still runs";
  EXPECT_EQ(answerer.texts(), QStringList{QStringLiteral("Hay inconsistencias con las fechas...")});

  // A thrown int has no message to show, so the catch-all branch must supply the general text.
  // RunGuarded reports through its result whether the code ran to its end: false here, true for
  // the empty function below.
  bool ran = RunGuarded([] { throw 42; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(answerer.boxes().back().text, QStringLiteral("Error desconocido."));
  EXPECT_TRUE(RunGuarded([] {}));
}

// Records its own destruction, to check who frees what and in which order.
class Probe : public QObject {
public:
  // Keeps a reference to the caller's list, which must outlive the probe because the destructor
  // still writes to it.
  Probe(QStringList &log, QString name, bool failCreate = false)
      : log_(log), name_(std::move(name)), fail_(failCreate) {}
  ~Probe() override { log_ << QStringLiteral("free ") + name_; }
  // Run by CreateForm once the object is constructed. The line is logged before the throw, so a
  // failed creation can be told apart from one that was never attempted.
  void DoCreate() {
    log_ << QStringLiteral("create ") + name_;
    if (fail_)
      throw Exception(QStringLiteral("falla al crear"));
  }

private:
  QStringList &log_;
  QString name_;
  bool fail_;
};

// Has no DoCreate, so CreateForm must also take types without that step. That is why the expected
// log has a "free form" but no "create form".
class ProbeForm : public QWidget {
public:
  explicit ProbeForm(QStringList &log) : log_(log) {}
  ~ProbeForm() override { log_ << QStringLiteral("free form"); }

private:
  QStringList &log_;
};

TEST(Application, OwnsWhatItCreatesAndFreesTheRestLastFirst) {
  QStringList log;
  {
    // A local application object, apart from the shared one, so that the end of the block destroys
    // it and shows the order of release.
    TApplication app;
    auto *first = app.CreateForm<Probe>(log, QStringLiteral("a"));
    auto *form = app.CreateForm<ProbeForm>(log);
    auto *second = app.CreateForm<Probe>(log, QStringLiteral("b"));
    EXPECT_EQ(first->parent(), &app);
    EXPECT_EQ(form->parentWidget(), nullptr) << "a form stays a top-level window";
    EXPECT_EQ(app.Components(), (std::vector<QObject *>{first, form, second}));
    // Deleting an owned object directly is allowed. It must leave the list at once, or the
    // application would free it a second time at the end.
    delete first; // freed early: the application forgets it
    EXPECT_EQ(app.Components(), (std::vector<QObject *>{form, second}));
  }
  // "a" goes first because it was deleted by hand. Leaving the block then frees the others in
  // reverse order of creation: b, then the form.
  EXPECT_EQ(log, (QStringList{"create a", "create b", "free a", "free b", "free form"}));

  log.clear();
  TApplication app;
  // The last argument makes DoCreate throw. CreateForm has to free the half-made object before
  // passing the exception on, since the caller never receives a pointer to free.
  EXPECT_THROW(app.CreateForm<Probe>(log, QStringLiteral("c"), true), Exception);
  EXPECT_EQ(log, (QStringList{"create c", "free c"})) << "a failed creation leaves nothing";
  EXPECT_TRUE(app.Components().empty());
}

TEST(Application, ProcessMessagesRunsWhatIsPending) {
  int calls = 0;
  QObject target;
  // A queued call waits in the event queue even within the same thread, so nothing runs until the
  // events are processed. That makes the count of 0 below certain.
  QMetaObject::invokeMethod(
      &target, [&] { ++calls; }, Qt::QueuedConnection);
  EXPECT_EQ(calls, 0);
  Application()->ProcessMessages();
  EXPECT_EQ(calls, 1);
}

TEST(Application, TheProcessHasOneApplicationObjectUntilFreed) {
  TApplication *app = Application();
  EXPECT_EQ(Application(), app);
  EXPECT_EQ(app->parent(), QCoreApplication::instance());
  // Marks this object, so that a new one can be recognised by its Tag of 0. The pointer in app
  // dangles after FreeApplication and must not be used again; calling Application() creates the
  // next object.
  app->Tag = 7;
  FreeApplication();
  EXPECT_EQ(Application()->Tag, 0) << "a fresh object after the old one was freed";
}

} // namespace
} // namespace nm
