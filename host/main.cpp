// nivara-host: logs a session in, loads a module, embeds its screen; --batch drives the screen
// from a script with no display.

#include "host/BatchDriver.h"
#include "host/HostOptions.h"
#include "host/HostWindow.h"
#include "host/LoginDialog.h"
#include "host/ModuleLoader.h"
#include "platform/Exception.h"
#include "platform/PooledThreads.h"
#include "platform/QtTranslation.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace nm;
using namespace nm::host;

// The host's last net: an error that a handler let through is shown, not allowed to end the
// event loop.
class THostApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool batch = false;

  bool notify(QObject *receiver, QEvent *event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
      report(QString::fromUtf8(error.what()));
    } catch (...) {
      report(QStringLiteral("Error desconocido."));
    }
    return false;
  }

  void report(const QString &message) {
    if (batch) {
      QTextStream(stderr) << message << Qt::endl;
      return;
    }
    QMessageBox::critical(activeWindow(), QStringLiteral("Nivara"), message);
  }
};

// Notes of Qt's platform plugins about what they cannot do ("This plugin does not support
// setParent!"): nothing a clerk or an operator can act on.
QtMessageHandler previousHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (type != QtCriticalMsg && type != QtFatalMsg &&
      message.startsWith(QLatin1String("This plugin does not support")))
    return;
  previousHandler(type, context, message);
}

// The console shows the road's own lines; Qt's and the connection's notes only when debug
// logging is asked for (NIVARA_DEBUG=1, or Qt's own QT_LOGGING_RULES).
void quietConsole() {
  if (qEnvironmentVariableIntValue("NIVARA_DEBUG") != 0 ||
      !qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
    return;
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nqt.*=false"));
  previousHandler = qInstallMessageHandler(quietHandler);
}

int fail(THostApplication *app, bool batch, const QString &message, int code) {
  if (batch || !app) {
    QTextStream(stderr) << message << Qt::endl;
  } else {
    app->report(message);
  }
  return code;
}

} // namespace

int main(int argc, char **argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
    QTextStream(stdout) << HostUsage();
    return 0;
  }
  // The command line is checked before anything needs a display.
  THostOptions options;
  try {
    options = ParseHostOptions(arguments);
  } catch (const Exception &error) {
    QTextStream(stderr) << error.Message() << Qt::endl << HostUsage();
    return 64;
  }
  const bool batch = !options.batchScript.isEmpty();
  quietConsole();
  if (batch)
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // no display needed, unless a platform is named
  THostApplication app(argc, argv);
  app.batch = batch;
  QApplication::setApplicationName(QStringLiteral("nivara-host"));
  // Qt's own texts (dialog buttons, the save dialog, the calendar) in Spanish.
  InstallQtSpanish(&app);

  QStringList script;
  if (batch) {
    QFile file(options.batchScript);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
      return fail(&app, true,
                  QStringLiteral("No se pudo leer el guion %1: %2")
                      .arg(options.batchScript, file.errorString()),
                  66);
    script = QString::fromUtf8(file.readAll()).split(u'\n');
  }

  std::optional<QString> password = PasswordFromStdinOrEnvironment(options, stdin);
  if (!password) {
    if (batch)
      return fail(&app, true,
                  QStringLiteral("Falta la contraseña: use --password-stdin o NIVARA_PASSWORD."),
                  64);
  }

  std::unique_ptr<TModuleLibrary> library;
  try {
    library = std::make_unique<TModuleLibrary>(options.modulePath);
  } catch (const Exception &error) {
    return fail(&app, batch, error.Message(), 69);
  }

  int result = 0;
  {
    THostWindow window(*library);
    QTextStream out(stdout);
    std::unique_ptr<TBatchDriver> driver;
    if (batch) {
      driver = std::make_unique<TBatchDriver>(&window, out, [&window](int width, int height) {
        window.resize(width, height);
        QCoreApplication::processEvents();
      });
      driver->Watch();
    }
    if (!password) {
      // Asked in the login dialog: a refused login shows its reason and asks again.
      switch (LogInWithDialog(window, options)) {
      case TLoginOutcome::Loaded:
        break;
      case TLoginOutcome::Cancelled:
        return 0;
      case TLoginOutcome::Refused:
        return 70;
      }
    } else {
      try {
        window.LoadModule(options, *password);
      } catch (const Exception &error) {
        password.reset();
        window.UnloadModule();
        return fail(&app, batch, error.Message(), 70);
      }
      password.reset();
    }
    window.show();
    if (batch) {
      result = driver->Run(script);
    } else {
      result = app.exec();
    }
    window.UnloadModule();
  }
  // Whatever the module queued is handled before its code goes away.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  library.reset();
  EndPooledThreads();
  return result;
}
