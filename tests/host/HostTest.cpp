// nivara-host run as a separate process against small test modules: the session reaching the
// module, the batch commands, message boxes and the save dialog, resizes, unload, and the clear
// failures of a module that cannot be loaded.

#include "host/BatchDriver.h"
#include "host/HostOptions.h"
#include "host/HostWindow.h"
#include "host/LoginDialog.h"
#include "host/ModuleLoader.h"
#include "platform/Exception.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/TestSupport.h"

#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace nm {
namespace {

// Checks the host from two sides. The fixture starts it as a separate process, with a script, a
// settings file and a password, and compares exit code and output. The other tests use the host's
// own classes inside this process, for what a script cannot show well: option parsing, repeated
// logins, a box that will not close and a close during a nested event loop. Those tests drive
// modal dialogs and nested loops through handlers that must be in place before the blocking call
// begins. The test module's session label says clave=correcta or clave=incorrecta, so the password
// is checked without being shown.
struct HostRun {
  int code = -1;
  QString out;
  QString err;
};

// Each test gets a fresh fixture and so an empty directory. Several calls of run() in one test
// share that directory, and each call writes the script and the settings anew.
class Host : public ::testing::Test {
protected:
  // Writes the script and the settings, runs the host in batch mode with the password on
  // standard input (unless told otherwise), and waits for it.
  // password: the text on standard input (with --password-stdin), or nullopt for none;
  // environmentPassword: NIVARA_PASSWORD, when given.
  HostRun run(const QString &script, QStringList arguments,
              std::optional<QByteArray> password = QByteArray("clave-9\n"),
              const QString &module = QStringLiteral(NM_TEST_MODULE),
              std::optional<QString> environmentPassword = std::nullopt) {
    QFile scriptFile(dir.file(QStringLiteral("guion.txt")));
    EXPECT_TRUE(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write(script.toUtf8());
    scriptFile.close();
    QFile settings(dir.file(QStringLiteral("Host.ini")));
    EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
    // These values differ from what the tests pass as options, so the session label shows where
    // each one came from. With --server srv-opcion the label has that server, while ADMIN, 3,
    // NOMINA and DCOM still come from here.
    settings.write("[Sesion]\nServidor=srv-ini\nUsuario=ADMIN\nEmpresa=3\nAlias=NOMINA\n"
                   "Protocolo=DCOM\n");
    settings.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NM_TEST_CLAVE_ESPERADA"), QStringLiteral("clave-9"));
    // A password set in the environment of whoever runs the tests would reach the host and spoil
    // the case that expects none. It is removed first, then the test's own value is put in.
    environment.remove(QStringLiteral("NIVARA_PASSWORD"));
    if (environmentPassword)
      environment.insert(QStringLiteral("NIVARA_PASSWORD"), *environmentPassword);
    // No value and an empty value are different inputs: nullopt leaves the option out, while an
    // empty array passes the option and then offers an input that ends at once.
    if (password)
      arguments << QStringLiteral("--password-stdin");
    QProcess host;
    host.setProcessEnvironment(environment);
    arguments = QStringList{QStringLiteral("--batch"),    scriptFile.fileName(),
                            QStringLiteral("--settings"), settings.fileName(),
                            QStringLiteral("--module"),   module} +
                arguments;
    host.start(QStringLiteral(NM_HOST_PATH), arguments);
    EXPECT_TRUE(host.waitForStarted(10000));
    if (password)
      host.write(*password);
    // Gives the host an end of input. Without it, a host reading a password that has no newline
    // would keep waiting.
    host.closeWriteChannel();
    EXPECT_TRUE(host.waitForFinished(60000)) << "the host did not end";
    return {host.exitCode(), QString::fromUtf8(host.readAllStandardOutput()),
            QString::fromUtf8(host.readAllStandardError())};
  }

  test::TempDir dir;
};

TEST_F(Host, BatchDrivesTheEmbeddedScreenAndPrintsEveryMessage) {
  const QString saved = dir.file(QStringLiteral("resultado"));
  // The commands "answer", "save" and "cancel-save" stand before the click they serve, because
  // that click opens the box that needs them. The first BtnGuardar therefore saves and the second
  // is cancelled.
  const HostRun r = run(QStringLiteral("# a whole session\n"
                                       "print LblSesion\n"
                                       "set EdtNombre Ana María\n"
                                       "type EdtNumero 12a3-4\n"
                                       "expect EdtNumero 1234\n"
                                       "answer No\n"
                                       "click BtnSaludar\n"
                                       "click BtnFallar\n"
                                       "save %1\n"
                                       "click BtnGuardar\n"
                                       "cancel-save\n"
                                       "click BtnGuardar\n"
                                       "resize 900 700\n"
                                       "print LblTamano\n")
                            .arg(saved),
                        {QStringLiteral("--server"), QStringLiteral("srv-opcion"),
                         QStringLiteral("--params"), QStringLiteral("a \"AND b\""),
                         QStringLiteral("--version-text"), QStringLiteral("7.1;01/02/2024")});
  EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
  const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
  // The first two literals have no comma between them and form one line, so eight lines are
  // expected. The greeting takes two of them, the successful save prints none, and no command asks
  // for the last one: it comes after the script has ended.
  const QStringList expected{
      "usuario=ADMIN empresa=3 servidor=srv-opcion protocolo=DCOM alias=NOMINA "
      "parametros=a \"AND b\" version=7.1;01/02/2024 clave=correcta",
      "Hola, Ana María",
      "Segunda línea",
      "Respuesta: no",
      "Falla de prueba con acentos: ñáé",
      "Diálogo de archivo cancelado.",
      "900x700",
      "QOpUnLoadDll",
  };
  EXPECT_EQ(lines, expected) << r.out.toStdString();
  QFile file(saved + QStringLiteral(".txt"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the confirmed name with the default extension";
  // The second, cancelled dialog must have left the file of the first save as it was.
  EXPECT_EQ(file.readAll(), QByteArray("contenido de prueba\n"));
  EXPECT_FALSE(r.out.contains(QStringLiteral("clave-9")) ||
               r.err.contains(QStringLiteral("clave-9")))
      << "the password is never printed";
}

TEST_F(Host, ThePasswordComesFromStandardInputOrTheEnvironmentOnly) {
  struct Case {
    const char *name;
    std::optional<QByteArray> onStdin;
    std::optional<QString> inEnvironment;
    int code;
    const char *shown;
  };
  // In the first case the line end \r\n must be cut off and the environment's "otra" ignored, or
  // the label would say incorrecta. No bytes at all count as an empty password: the session still
  // starts, the module reports it as wrong and the exit code stays 0. With neither source, batch
  // mode refuses with 64, since nobody is there to ask.
  const Case cases[] = {
      {"standard input wins", QByteArray("clave-9\r\n"), QStringLiteral("otra"), 0,
       "clave=correcta"},
      {"environment", std::nullopt, QStringLiteral("clave-9"), 0, "clave=correcta"},
      {"empty line", QByteArray(""), std::nullopt, 0, "clave=incorrecta"},
      {"none in batch", std::nullopt, std::nullopt, 64,
       "Falta la contraseña: use --password-stdin o NIVARA_PASSWORD."},
  };
  for (const Case &c : cases) {
    const HostRun r = run(QStringLiteral("print LblSesion\n"), {}, c.onStdin,
                          QStringLiteral(NM_TEST_MODULE), c.inEnvironment);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out.toStdString() << r.err.toStdString();
    // The label's two answers cannot be mixed up by this search, as "clave=correcta" is not
    // contained in "clave=incorrecta".
    EXPECT_TRUE((r.out + r.err).contains(QString::fromUtf8(c.shown)))
        << c.name << ": out " << r.out.toStdString() << " err " << r.err.toStdString();
  }
}

TEST_F(Host, FailuresAreToldClearly) {
  struct Case {
    const char *name;
    QString module;
    QStringList arguments;
    QString script;
    int code;
    QString message;
  };
  // The exit code tells the kind of failure: 64 for arguments the host refuses, 69 for a library
  // that is missing or lacks an entry point, 70 for a module that loads but gives no window, and 1
  // for a script command that fails.
  const Case cases[] = {
      {"missing module",
       dir.file(QStringLiteral("no-existe.so")),
       {},
       "",
       69,
       "No se pudo cargar el módulo " + dir.file(QStringLiteral("no-existe.so"))},
      {"missing entry point",
       QStringLiteral(NM_TEST_MODULE_SIN_TAMANO),
       {},
       "",
       69,
       QStringLiteral("no tiene la función CambiarTamano.")},
      {"no window",
       QStringLiteral(NM_TEST_MODULE),
       {QStringLiteral("--user"), QStringLiteral("rechazado")},
       "",
       70,
       QStringLiteral("no pudo cargarse.")},
      {"password on the command line",
       QStringLiteral(NM_TEST_MODULE),
       {QStringLiteral("--password"), QStringLiteral("x")},
       "",
       64,
       QStringLiteral("La contraseña no se acepta en la línea de órdenes")},
      {"unknown control",
       QStringLiteral(NM_TEST_MODULE),
       {},
       "click BtnNoHay\n",
       1,
       QStringLiteral("No se encontró el control BtnNoHay.")},
      {"failed expectation",
       QStringLiteral(NM_TEST_MODULE),
       {},
       "expect EdtNombre algo\n",
       1,
       QStringLiteral("EdtNombre dice '' y se esperaba 'algo'.")},
  };
  for (const Case &c : cases) {
    // A good password goes in with each case, so a missing one cannot be the reason for the
    // failure. The option --password is refused even so.
    const HostRun r = run(c.script, c.arguments, QByteArray("clave-9\n"), c.module);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(c.message) || r.err.contains(c.message))
        << c.name << ": expected [" << c.message.toStdString() << "]\nout: " << r.out.toStdString()
        << "\nerr: " << r.err.toStdString();
  }
}

TEST(HostOptions, OptionsWinOverSettingsAndThePasswordNeverComesFromTheCommandLine) {
  test::TempDir dir;
  QFile settings(dir.file(QStringLiteral("Host.ini")));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("[SESION]\nservidor=srv-ini\nUsuario=ANA\nModulo=/opt/m.so\n");
  settings.close();
  const host::THostOptions options = host::ParseHostOptions(
      {QStringLiteral("--settings"), settings.fileName(), QStringLiteral("--server=srv-opcion"),
       QStringLiteral("--password-stdin")});
  EXPECT_EQ(options.server, QStringLiteral("srv-opcion"));
  EXPECT_EQ(options.user, QStringLiteral("ANA")) << "sections and keys without regard to case";
  EXPECT_EQ(options.modulePath, QStringLiteral("/opt/m.so"));
  // Neither the settings nor the arguments name a protocol, so this is the default.
  EXPECT_EQ(options.protocol, QStringLiteral("DCOM"));
  EXPECT_TRUE(options.passwordFromStdin);
  EXPECT_TRUE(options.version.contains(u';')) << "version;date of the client";

  // The password is refused both as a separate word and after an equals sign. The other two are an
  // option without its value and an unknown option.
  for (const QStringList &bad : {QStringList{"--password", "x"}, QStringList{"--password=x"},
                                 QStringList{"--server"}, QStringList{"--otra"}})
    EXPECT_THROW(host::ParseHostOptions(bad), Exception) << bad.join(' ').toStdString();
}

} // namespace
} // namespace nm

namespace nm::host {
namespace {

TEST(HostLogin, ARefusedLoginAsksAgainUpToThreeTimes) {
  using nm::host::TLoginDialog;
  using nm::host::TLoginOutcome;
  struct Case {
    QStringList users; // typed in the dialog, one per showing; none left: cancel
    TLoginOutcome outcome;
    int shown;
  };
  // The test module refuses the user "rechazado".
  const Case cases[] = {
      {{QStringLiteral("rechazado"), QStringLiteral("ana")}, TLoginOutcome::Loaded, 2},
      {{QStringLiteral("rechazado"), QStringLiteral("rechazado"), QStringLiteral("rechazado"),
        QStringLiteral("ana")},
       TLoginOutcome::Refused,
       3},
      {{QStringLiteral("rechazado")}, TLoginOutcome::Cancelled, 2},
  };
  // In the first case "rechazado" fails and "ana" gets in at the second showing. In the second
  // case the third refusal ends the matter, so the "ana" in fourth place is not typed. In the last
  // case the list runs out after one name, and the second showing is cancelled.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.users.join(u' ').toStdString());
    // The window works on the library, so the library is declared first and destroyed last.
    nm::host::TModuleLibrary library(QStringLiteral(NM_TEST_MODULE));
    nm::host::THostWindow window(library);
    nm::host::THostOptions options;
    QStringList notices;
    test::ModalAnswerer answers;
    // Must be set before LogInWithDialog, which does not return until the dialogs are answered. A
    // window that is not the login dialog is just closed, and does not count as a showing.
    answers.onOther = [&](QWidget *w) {
      auto *dialog = qobject_cast<TLoginDialog *>(w);
      if (!dialog) {
        w->close();
        return;
      }
      auto *notice = dialog->findChild<QLabel *>(QStringLiteral("LblAviso"));
      // One entry is added per showing, an empty one when the notice is hidden, so the list's size
      // is also the number of showings so far.
      notices << (notice && !notice->isHidden() ? notice->text() : QString());
      // The current showing is already counted. With one name, the first showing has size 1 and
      // types users[0]; the second has size 2, finds no name left and cancels.
      if (notices.size() > c.users.size()) {
        dialog->reject();
        return;
      }
      dialog->findChild<QLineEdit *>(QStringLiteral("EdtUsuario"))
          ->setText(c.users[notices.size() - 1]);
      dialog->findChild<QLineEdit *>(QStringLiteral("EdtClave"))->setText(QStringLiteral("clave"));
      dialog->accept();
    };
    EXPECT_EQ(nm::host::LogInWithDialog(window, options), c.outcome);
    EXPECT_EQ(notices.size(), c.shown) << notices.join(u'|').toStdString();
    EXPECT_EQ(notices.value(0), QString()) << "the first showing has no notice";
    if (notices.size() > 1) {
      EXPECT_EQ(notices[1], QStringLiteral("No se pudo ingresar. Intento 2 de 3."));
    }
    EXPECT_EQ(window.Loaded(), c.outcome == TLoginOutcome::Loaded);
    // Called for each outcome, including those where no module was loaded, and while window and
    // library both still exist.
    window.UnloadModule();
  }
}

// A dialog that takes no answer: it ignores accept, reject and close.
class StubbornDialog final : public QDialog {
public:
  using QDialog::QDialog;
  // QDialog's accept and reject both end in done, and closing the dialog goes through reject, so
  // this one empty override blocks all three.
  void done(int) override {}
};

TEST(BatchDriver, ABoxThatTakesNoAnswerEndsTheScriptWithAClearFailure) {
  // Shortens the driver's wait to the one second that the expected message names. It must be set
  // before Run and is removed afterwards, because the environment is shared with later tests in
  // this process.
  qputenv("NIVARA_BATCH_WAIT", "1");
  QWidget root;
  root.setObjectName(QStringLiteral("Raiz"));
  auto *button = new QPushButton(&root);
  button->setObjectName(QStringLiteral("Boton"));
  QObject::connect(button, &QPushButton::clicked, [&root] {
    StubbornDialog dialog(&root);
    dialog.setWindowTitle(QStringLiteral("Terca"));
    dialog.exec();
  });
  root.show();
  QString text;
  QTextStream out(&text);
  nm::host::TBatchDriver driver(&root, out, [](int, int) {});
  const int code = driver.Run({QStringLiteral("click Boton"), QStringLiteral("print Boton")});
  qunsetenv("NIVARA_BATCH_WAIT");
  EXPECT_EQ(code, 1) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("La ventana «Terca» siguió abierta 1 s sin respuesta")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Error en la línea 1 (click Boton)")))
      << text.toStdString();
}

// Closing the host while the module runs an event loop of its own (a run's wait, a message box)
// must not unload the module under that loop: the close waits until the loop has ended.
TEST(HostWindowClose, WaitsForTheModulesOwnEventLoop) {
  TModuleLibrary library(QStringLiteral(NM_TEST_MODULE));
  THostWindow window(library);
  THostOptions options;
  // The user must be one the test module accepts; "rechazado" would leave no module loaded and
  // nothing to test.
  options.user = QStringLiteral("ana");
  window.LoadModule(options, QStringLiteral("clave"));
  window.show();
  ASSERT_TRUE(window.Loaded());

  // The host's own loop, and inside it the loop of the module's wait.
  QEventLoop hostLoop;
  bool loadedDuringWait = false, loadedAfterWait = false;
  // A timer of 0 ms fires once hostLoop is running, so moduleWait starts inside it. The inner
  // timer in turn fires once moduleWait is running, which puts the close two loops deep.
  QTimer::singleShot(0, &window, [&] {
    QEventLoop moduleWait;
    QTimer::singleShot(0, &window, [&] {
      window.close();
      // Read right after close() returns, with moduleWait still active: the module must still be
      // there.
      loadedDuringWait = window.Loaded();
      moduleWait.quit();
    });
    moduleWait.exec();
    // The inner loop has ended, but control is still in this handler and not yet back in hostLoop,
    // so the unload must not have happened here either.
    loadedAfterWait = window.Loaded();
  });
  // Back in the host's own loop, the deferred close unloads the module.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The poll can also fire inside the inner loop, where loadedAfterWait is still false. That
    // flag keeps hostLoop going until the wait is over, and only then does a missing module count
    // as the expected end.
    if (loadedAfterWait && !window.Loaded())
      hostLoop.quit();
  });
  poll.start(20);
  // Ends the loop after 10 seconds if the module is not unloaded, or was unloaded too early, so
  // that the checks below report the failure instead of the test hanging.
  QTimer::singleShot(10000, &hostLoop, &QEventLoop::quit);
  hostLoop.exec();
  EXPECT_TRUE(loadedDuringWait) << "the module was unloaded under its own event loop";
  EXPECT_TRUE(loadedAfterWait);
  EXPECT_FALSE(window.Loaded());
}

} // namespace
} // namespace nm::host
