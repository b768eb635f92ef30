// The screen under real hands: embedded in a host window under a real X server with a window
// manager (Xvfb and openbox, started by tests/support/with-xvfb.sh), driven by keys that xdotool
// sends through XTest as a keyboard would, and read back through the widgets. Against a real
// application server.

#include "appserver/history/RunRecord.h"
#include "appserver/providers/GenericOperations.h"
#include "framework/data/SClientDataSet.h"
#include "framework/remote/RunMessages.h"
#include "framework/ui/Session.h"
#include "library/UGnLibre.h"
#include "screen/DNmIcEnt.h"
#include "screen/UNmIcEnt.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSession.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace nm {
namespace {

QString Name(const QWidget *w) {
  return w ? w->objectName() : QStringLiteral("(nothing)");
}

// Keys as a keyboard sends them: xdotool through XTest, to whatever window has the focus.
void Keys(const QStringList &args) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), args);
  ASSERT_TRUE(xdotool.waitForFinished(10000)) << "xdotool did not finish";
  ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}
void Key(const QString &key) {
  Keys({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
}
void Type(const QString &text) {
  Keys({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

// Answers the modal boxes and dialogs of a run with real keys (Enter on a box, Esc on a file
// dialog), from a timer, since they run event loops of their own; keeps the boxes' texts.
class KeyAnswerer {
public:
  KeyAnswerer() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget *modal = QApplication::activeModalWidget();
      if (!modal || modal == answered_ || !modal->isActiveWindow())
        return;
      answered_ = modal;
      if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        texts << box->text();
        Key(QStringLiteral("Return"));
      } else if (qobject_cast<QFileDialog *>(modal)) {
        texts << QStringLiteral("(file dialog)");
        Key(QStringLiteral("Escape"));
      }
    });
    timer_.start();
  }
  QStringList texts;

private:
  QTimer timer_;
  QPointer<QWidget> answered_;
};

class RealInputX11 : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server_ = new test::TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "these tests run under a real X server (tests/support/with-xvfb.sh)";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "xdotool is needed (scripts/deps.sh installs it)";
    Server().ExportRegistry();
    test::SetHostSessionGlobals(Server());
    data_ = std::make_unique<TDtmNmIcEnt>();
    // As the module does: the library data module belongs to the application.
    library_ = Application()->CreateForm<TDtmGnLibre>();
    // Embedded as the host embeds it: created, then made a child of the host's window.
    host_ = std::make_unique<QWidget>();
    host_->setObjectName(QStringLiteral("FrmHost"));
    auto *layout = new QVBoxLayout(host_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen_ = Application()->CreateForm<TFrmNmIcEnt>(nullptr, data_.get());
    // The module hands the host its window handle, which makes it a native window first.
    (void)screen_->winId();
    const QSize size = screen_->size();
    screen_->setParent(host_.get(), Qt::Widget);
    layout->addWidget(screen_);
    host_->resize(size);
    host_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host_.get()))
        << "the window manager never made the host's window active";
  }
  void TearDown() override {
    host_.reset(); // the screen with it
    delete library_;
    data_.reset();
    ResetSessionGlobals();
  }

  virtual test::TestServer &Server() { return *server_; }

  bool FocusOn(QWidget *w) {
    return QTest::qWaitFor([w] { return QApplication::focusWidget() == w; }, 3000);
  }
  bool PreviewOpen() {
    return QTest::qWaitFor([this] { return data_->QryNmIcEnt->Active(); }, 10000);
  }

  static inline test::TestServer *server_ = nullptr;
  std::unique_ptr<TDtmNmIcEnt> data_;
  std::unique_ptr<QWidget> host_;
  TFrmNmIcEnt *screen_ = nullptr;
  TDtmGnLibre *library_ = nullptr;
};

TEST_F(RealInputX11, TheFirstDateHasTheFocusAtOnceAndTabFollowsTheScreen) {
  EXPECT_TRUE(FocusOn(screen_->EdtFecInic))
      << "focus on " << Name(QApplication::focusWidget()).toStdString();
  // Typed at once, it lands in the first date.
  Key(QStringLiteral("ctrl+a"));
  Type(QStringLiteral("15/01/2027"));
  EXPECT_TRUE(QTest::qWaitFor(
      [this] { return screen_->EdtFecInic->text() == QStringLiteral("15/01/2027"); }, 3000))
      << screen_->EdtFecInic->text().toStdString();
  for (QWidget *next :
       {static_cast<QWidget *>(screen_->EdtFecFina), static_cast<QWidget *>(screen_->cmbEmpresa),
        static_cast<QWidget *>(screen_->EdtNroDocu)}) {
    Key(QStringLiteral("Tab"));
    EXPECT_TRUE(FocusOn(next)) << "expected " << Name(next).toStdString() << ", focus on "
                               << Name(QApplication::focusWidget()).toStdString();
  }
}

TEST_F(RealInputX11, F4AndAltDownOpenTheCalendarOfTheFocusedDate) {
  ASSERT_TRUE(FocusOn(screen_->EdtFecInic));
  const QDate inicio = QDate::fromString(screen_->EdtFecInic->text(), QStringLiteral("dd/MM/yyyy"));
  Key(QStringLiteral("F4"));
  QWidget *popup = screen_->QsFecInic->Popup();
  ASSERT_TRUE(QTest::qWaitFor([popup] { return popup->isVisible(); }, 3000)) << "F4";
  EXPECT_EQ(screen_->QsFecInic->Calendario()->selectedDate(), inicio);
  Key(QStringLiteral("Escape"));
  ASSERT_TRUE(QTest::qWaitFor([popup] { return !popup->isVisible(); }, 3000));
  Key(QStringLiteral("alt+Down"));
  ASSERT_TRUE(QTest::qWaitFor([popup] { return popup->isVisible(); }, 3000)) << "Alt+Down";
  // The next day, picked with the keyboard, goes into the edit.
  Key(QStringLiteral("Right"));
  Key(QStringLiteral("Return"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return screen_->EdtFecInic->text() ==
               inicio.addDays(1).toString(QStringLiteral("dd/MM/yyyy"));
      },
      3000))
      << screen_->EdtFecInic->text().toStdString();
}

TEST_F(RealInputX11, AChangedDocumentClosesThePreviewAndTheRunGeneratesWhatIsShown) {
  ASSERT_TRUE(FocusOn(screen_->EdtFecInic));
  for (int i = 0; i < 3; ++i)
    Key(QStringLiteral("Tab"));
  ASSERT_TRUE(FocusOn(screen_->EdtNroDocu));
  Type(QStringLiteral("1001"));
  Key(QStringLiteral("alt+c"));
  ASSERT_TRUE(PreviewOpen()) << "Consultar did not open the preview";
  EXPECT_GT(data_->QryNmIcEnt->RecordCount(), 0);

  // Another document typed over the shown one: the preview closes.
  ASSERT_TRUE(FocusOn(screen_->EdtNroDocu) || (screen_->EdtNroDocu->setFocus(), true));
  Key(QStringLiteral("BackSpace"));
  Type(QStringLiteral("3"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !data_->QryNmIcEnt->Active(); }, 3000));
  EXPECT_EQ(screen_->EdtNroDocu->text(), QStringLiteral("1003"));
  EXPECT_EQ(screen_->LblNroRegistros->text(), QStringLiteral("Nro. Registros: 0 "));
  {
    KeyAnswerer answers;
    Key(QStringLiteral("alt+a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.texts.isEmpty(); }, 5000));
    EXPECT_EQ(answers.texts.front(),
              QStringLiteral("No ha seleccionado registros para procesar..."));
  }

  // Previewed again, Aceptar generates 1003, the document on screen.
  Key(QStringLiteral("alt+c"));
  ASSERT_TRUE(PreviewOpen());
  KeyAnswerer answers;
  Key(QStringLiteral("alt+a"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts.size() >= 2; }, 30000))
      << answers.texts.join(u'|').toStdString();
  EXPECT_TRUE(answers.texts[1].contains(QStringLiteral("Proceso Terminado con Errores")))
      << answers.texts[1].toStdString();
  const auto runs = history::ListRuns(server_->Database(), {int16_t(1), {}, {}});
  ASSERT_FALSE(runs.isEmpty());
  EXPECT_EQ(runs.front().document.trimmed(), QStringLiteral("1003"));
}

// A server whose "Procesar" waits until the test lets it go, so the screen can be tried while a
// run waits.
class HeldRunX11 : public RealInputX11 {
protected:
  static void SetUpTestSuite() {
    test::TestServerOptions options;
    options.operations = [](TGenericOperations &ops) {
      ops.Register(QStringLiteral("Procesar"), [](TGenericCall &call) {
        started_.release();
        if (!release_.tryAcquire(1, 60000))
          return int32_t(1);
        call.reply =
            ProcesarReply{0, QStringLiteral("ICE.txt"), QByteArray("x"), 1, 1, 0}.ToVariant();
        return int32_t(0);
      });
      ops.Register(QStringLiteral("Progreso"), [](TGenericCall &call) {
        call.reply = ProgresoReply{QStringLiteral("Terminado"), 1, 1, 1, 0, 0}.ToVariant();
        return int32_t(0);
      });
    };
    held_ = new test::TestServer(options);
  }
  static void TearDownTestSuite() {
    delete held_;
    held_ = nullptr;
  }
  test::TestServer &Server() override { return *held_; }

  static inline test::TestServer *held_ = nullptr;
  static inline QSemaphore started_{0}, release_{0};
};

TEST_F(HeldRunX11, WhileARunWaitsTheDatesTheDocumentAndConsultarTakeNothing) {
  ASSERT_TRUE(FocusOn(screen_->EdtFecInic));
  screen_->EdtNroDocu->setFocus();
  ASSERT_TRUE(FocusOn(screen_->EdtNroDocu));
  Type(QStringLiteral("1001"));
  Key(QStringLiteral("alt+c"));
  ASSERT_TRUE(PreviewOpen());
  const QString inicio = screen_->EdtFecInic->text();

  // The checks run from a timer: the run waits in an event loop of its own.
  enum class Step { WaitingForTheRun, Typed, Done } step = Step::WaitingForTheRun;
  QString documentDuring, startDuring;
  bool consultarEnabled = true, calendarEnabled = true, previewOpenDuring = false;
  QTimer look;
  look.setInterval(100);
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (step == Step::WaitingForTheRun) {
      if (QApplication::activeModalWidget() || !started_.tryAcquire())
        return;
      // The clerk tries to change the document and the first date.
      screen_->EdtNroDocu->setFocus();
      Key(QStringLiteral("BackSpace"));
      Type(QStringLiteral("9"));
      screen_->EdtFecInic->setFocus();
      Key(QStringLiteral("F4"));
      Type(QStringLiteral("1"));
      step = Step::Typed;
    } else if (step == Step::Typed) {
      documentDuring = screen_->EdtNroDocu->text();
      startDuring = screen_->EdtFecInic->text();
      consultarEnabled = screen_->QSDBQbe1->isEnabled();
      calendarEnabled = screen_->QsFecInic->Popup()->isVisible();
      previewOpenDuring = data_->QryNmIcEnt->Active();
      step = Step::Done;
      release_.release();
    }
  });
  look.start();
  KeyAnswerer answers;
  Key(QStringLiteral("alt+a"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return step == Step::Done && answers.texts.size() >= 2; }, 60000))
      << answers.texts.join(u'|').toStdString();
  EXPECT_EQ(documentDuring, QStringLiteral("1001"));
  EXPECT_EQ(startDuring, inicio);
  EXPECT_FALSE(consultarEnabled);
  EXPECT_FALSE(calendarEnabled) << "F4 opened the calendar during the run";
  EXPECT_TRUE(previewOpenDuring) << "the preview of the run stays on screen while it waits";
  // Afterwards the inputs take keys again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen_->EdtNroDocu->isReadOnly(); }, 30000));
}

} // namespace
} // namespace nm
