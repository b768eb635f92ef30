/*
 * Implements the sub-commands of the nmicent-server program, from creating the schema, companies
 * and users to serving, bridging, backups and imports. RunServerCommand picks the function by the
 * first argument; that function declares its options, parses them, merges them with the
 * configuration and does its work, mostly through other modules. Exit codes are shared: 0 for
 * success, 1 for a failure while working and 2 for a wrong command line. Failures deeper down
 * arrive as exceptions, which RunServerCommand prints. The two serving commands block the stop
 * signals first, then start a host and wait for a signal to shut it down.
 */
#include "appserver/commands/ServerCommands.h"

#include "appserver/bridge/BridgeService.h"
#include "appserver/commands/DemoDatabase.h"
#include "appserver/commands/ServerOperations.h"
#include "appserver/history/Backup.h"
#include "appserver/history/RunsCommand.h"
#include "appserver/import/ImportCommand.h"
#include "appserver/login/Passwords.h"
#include "appserver/login/Users.h"
#include "appserver/providers/GenericOperations.h"
#include "appserver/service/AppServerService.h"
#include "appserver/service/Companies.h"
#include "appserver/service/ServerHealth.h"
#include "appserver/service/ServerHost.h"
#include "appserver/service/ServerObjects.h"
#include "appserver/service/ServerSettings.h"
#include "framework/data/SDatabase.h"
#include "framework/data/schema/Schema.h"
#include "framework/remote/ClassRegistry.h"
#include "platform/Exception.h"
#include "proto/health.grpc.pb.h"
#include "proto/status.grpc.pb.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextStream>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace nm {

namespace {

// Errors and prompts go to standard error, so that the output of a command can be piped or saved
// without them.
void printErr(const QString &text) {
  std::fputs(text.toLocal8Bit().constData(), stderr);
  std::fputc('\n', stderr);
}

void printOut(const QString &text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
  // Standard output is buffered when it is a pipe or a file. Without the flush, the line that says
  // where the server listens could stay in the buffer for as long as the server runs.
  std::fflush(stdout);
}

const char *const kUsage =
    "Uso: nmicent-server <orden> [opciones]\n"
    "\n"
    "Órdenes:\n"
    "  init [--demo]        aplica el esquema a la base de datos configurada; --demo carga datos\n"
    "                       de demostración\n"
    "  addcompany CÓDIGO    crea o actualiza una empresa (--name, --nit, --division)\n"
    "  adduser USUARIO      crea o actualiza un usuario; la contraseña se lee de la entrada\n"
    "                       estándar o de la terminal, nunca de la línea de órdenes\n"
    "  serve                atiende como servidor de aplicaciones (TCP y/o socket local)\n"
    "  bridge               atiende como puente local en el socket del registro de clases\n"
    "  status               consulta la salud y el estado de un servidor en marcha\n"
    "  runs list|show|file|diff|verify\n"
    "                       consulta el registro de ejecuciones de «Procesar»: la lista, una\n"
    "                       ejecución, su archivo exacto, lo que cambió desde la anterior, y\n"
    "                       comprueba su cadena\n"
    "  backup ARCHIVO       copia la base SQLite mientras el servidor atiende, comprobada; en\n"
    "                       PostgreSQL indica la orden de pg_dump\n"
    "  import CLASE ARCHIVO --company N\n"
    "                       importa un CSV de movimientos (movements) o de parámetros contables\n"
    "                       (accounts, cost-centres, processes), comprobado y en una transacción\n"
    "\n"
    "Use «nmicent-server <orden> --help» para las opciones de cada orden.\n"
    "Configuración: archivo (--config, NMICENT_CONFIG) y variables de entorno; ver docs/server.md.";

// Apart from addCommonOptions because status and bridge read the configuration but open no
// database, and so do not offer its options.
void addConfigOption(QCommandLineParser &p) {
  p.addOption({QStringLiteral("config"), QStringLiteral("Archivo de configuración."),
               QStringLiteral("archivo")});
}

// Help, the configuration file and the database's options.
void addCommonOptions(QCommandLineParser &p) {
  p.addHelpOption();
  addConfigOption(p);
  p.addOption({QStringLiteral("driver"),
               QStringLiteral("Motor de la base de datos: SQLite (por omisión) o PG."),
               QStringLiteral("motor")});
  p.addOption({QStringLiteral("database"),
               QStringLiteral("Archivo SQLite, o nombre de la base en PostgreSQL."),
               QStringLiteral("base")});
  p.addOption({QStringLiteral("db-server"),
               QStringLiteral("Equipo o carpeta del socket de PostgreSQL."),
               QStringLiteral("equipo")});
  p.addOption({QStringLiteral("db-port"), QStringLiteral("Puerto de PostgreSQL."),
               QStringLiteral("puerto")});
  p.addOption({QStringLiteral("db-user"),
               QStringLiteral("Usuario de PostgreSQL (la contraseña va en NMICENT_DB_PASSWORD o "
                              "en el archivo PasswordFile)."),
               QStringLiteral("usuario")});
}

// An option given on the command line replaces what the configuration says.
void takeOption(const QCommandLineParser &p, const char *name, QString &setting) {
  const QString option = QString::fromLatin1(name);
  // The test is whether the option was given, not whether it has text: an empty value also
  // replaces the configured one.
  if (p.isSet(option))
    setting = p.value(option);
}

// The configuration file that --config names, or the default one.
TServerSettings configuredSettings(const QCommandLineParser &p) {
  return LoadServerSettings(p.isSet(QStringLiteral("config")) ? p.value(QStringLiteral("config"))
                                                              : DefaultServerConfigFile());
}

// Covers the database options only. serve applies its own address, socket and TLS options on top
// of the result.
TServerSettings settingsFrom(const QCommandLineParser &p) {
  TServerSettings s = configuredSettings(p);
  takeOption(p, "driver", s.dbDriver);
  takeOption(p, "database", s.dbDatabase);
  takeOption(p, "db-server", s.dbServer);
  takeOption(p, "db-port", s.dbPort);
  takeOption(p, "db-user", s.dbUser);
  return s;
}

void requireDatabase(const TServerSettings &s) {
  // Checks only that a database is named, not that it exists. It throws instead of returning a
  // code, so callers need no check of their own, and the message gives the configuration file that
  // was read.
  if (s.dbDatabase.isEmpty())
    throw EInOutError(QStringLiteral("No hay base de datos configurada: use --database, "
                                     "NMICENT_DB o [Database] Database= en %1")
                          .arg(s.configFile));
}

// The sub-command's database from its options and the configuration, configured on `db` (not
// opened yet); the settings it was taken from.
TServerSettings configureDatabase(const QCommandLineParser &p, SDatabase &db) {
  TServerSettings s = settingsFrom(p);
  requireDatabase(s);
  ConfigureDatabase(db, s);
  return s;
}

// The address of a running server: --socket, --listen, or the configuration's socket or address
// (127.0.0.1:7311 when it has neither).
QString serverTarget(const QCommandLineParser &p, const TServerSettings &s) {
  if (p.isSet(QStringLiteral("socket")))
    return QStringLiteral("unix:") + p.value(QStringLiteral("socket"));
  if (p.isSet(QStringLiteral("listen")))
    return p.value(QStringLiteral("listen"));
  if (!s.socket.isEmpty() && s.listen.isEmpty())
    return QStringLiteral("unix:") + s.socket;
  return s.listen.isEmpty() ? QStringLiteral("127.0.0.1:7311") : s.listen;
}

// Parses a sub-command's options. The exit code when the command ends here (after printing): on
// --help or bad options; nothing when it goes on.
std::optional<int> parse(QCommandLineParser &p, const QStringList &args) {
  // args starts with the sub-command, which is not one of its own arguments.
  QStringList withProgram = args.mid(1);
  // Qt's parser skips the first element as the program name. The arguments adduser ana --name Ana
  // become nmicent-server ana --name Ana, which leaves ana as the only positional argument;
  // without the replacement the name of the sub-command would count as one too.
  withProgram.prepend(QStringLiteral("nmicent-server"));
  // parse and not process: process would print and end the program by itself, while here the
  // caller gets an exit code to return.
  if (!p.parse(withProgram)) {
    printErr(p.errorText());
    return 2;
  }
  if (p.isSet(QStringLiteral("help"))) {
    printOut(p.helpText());
    return 0;
  }
  // Callers test whether there is a value, not what it is, so the 0 of --help ends the command as
  // surely as the 2 of a bad option.
  return std::nullopt;
}

// Blocks SIGINT and SIGTERM in every thread started after it, so that one thread can wait for
// them and stop the server cleanly.
sigset_t blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // New threads inherit the mask of the thread that creates them, so this must run before the
  // first one starts. A signal that arrives while the server is still starting stays pending, and
  // sigwait picks it up as soon as it is called.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void waitForStopSignal(const sigset_t &set) {
  int sig = 0;
  // Takes the pending signal in ordinary code, outside a signal handler, so what follows may log,
  // lock and join threads freely.
  sigwait(&set, &sig);
  qCInfo(lcServer) << "stopping on signal" << sig;
}

// The password from the terminal without echo (asked twice), or the first line of standard
// input when it is not a terminal.
QString readPassword(bool confirm) {
  auto readLine = [](const char *prompt, bool echoOff) {
    termios old{};
    // The terminal's settings must have been read before they are changed, since old is what gets
    // restored. If they cannot be read, the line is read without a prompt and the echo is left
    // alone.
    const bool tty = echoOff && ::isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
      std::fputs(prompt, stderr);
      std::fflush(stderr);
      termios quiet = old;
      // Only the echo is turned off. The terminal still delivers whole lines, so the user can
      // correct the password with the backspace key.
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // TCSAFLUSH also throws away input not read yet, so keys pressed before the prompt do not
      // become part of the password.
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
      // The user's Enter was not echoed either, so the cursor is still on the line of the prompt.
      std::fputc('\n', stderr);
    }
    // Input with Windows line endings leaves the carriage return behind: getline cuts clave\r\n to
    // clave\r, and this makes it clave. Otherwise the stored password would end in a character
    // nobody can see.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    QString result = QString::fromStdString(line);
    std::fill(line.begin(), line.end(), '\0');
    return result;
  };
  const bool tty = ::isatty(STDIN_FILENO);
  QString first = readLine("Contraseña: ", true);
  // Piped input is read once, since there is no typing error to catch. At the end of input the
  // line is empty, and cmdAddUser refuses an empty password.
  if (tty && confirm) {
    const QString again = readLine("Repita la contraseña: ", true);
    if (again != first)
      throw EInOutError(QStringLiteral("Las contraseñas no coinciden"));
  }
  return first;
}

int cmdInit(const QStringList &args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Aplica el esquema a la base de datos configurada (SQLite o PostgreSQL); es seguro "
      "repetirlo."));
  addCommonOptions(p);
  p.addOption({QStringLiteral("demo"),
               QStringLiteral("Carga además un pequeño conjunto de datos de demostración.")});
  if (const std::optional<int> rc = parse(p, args))
    return *rc;
  SDatabase db;
  const TServerSettings s = configureDatabase(p, db);
  // The schema comes first because the rows written next need its tables; the demo data follows
  // last for the same reason.
  ApplySchema(db);
  // The run's error log names the module's program: without its row every write would fail.
  RegisterModuleProgram(db);
  printOut(QStringLiteral("Esquema aplicado en %1").arg(s.dbDatabase));
  if (p.isSet(QStringLiteral("demo"))) {
    FillServerDemoData(db);
    printOut(QStringLiteral("Datos de demostración cargados"));
  }
  return 0;
}

// A company code or division: a whole number of 1 to 32767, the width GN_EMPRE keeps.
std::optional<int16_t> smallCode(const QString &text) {
  bool ok = false;
  // Read as an int and checked before it is narrowed. 40000 is refused here, while a direct
  // conversion to 16 bits would turn it into -25536, a different code.
  const int code = text.trimmed().toInt(&ok);
  if (!ok || code <= 0 || code > INT16_MAX)
    return std::nullopt;
  return static_cast<int16_t>(code);
}

// Every value is checked before the database is configured, so a mistake on the command line
// leaves the data untouched and ends with 2.
int cmdAddCompany(const QStringList &args) {
  QCommandLineParser p;
  p.setApplicationDescription(
      QStringLiteral("Crea o actualiza una empresa (GN_EMPRE): código, nombre, NIT y división."));
  addCommonOptions(p);
  p.addPositionalArgument(QStringLiteral("código"),
                          QStringLiteral("Código de la empresa (número de 1 a 32767)."));
  p.addOption({QStringLiteral("name"), QStringLiteral("Nombre de la empresa (obligatorio)."),
               QStringLiteral("nombre")});
  p.addOption({QStringLiteral("nit"),
               QStringLiteral("NIT de la empresa, solo dígitos, sin dígito de verificación "
                              "(obligatorio)."),
               QStringLiteral("nit")});
  p.addOption({QStringLiteral("division"),
               QStringLiteral("Código de división de la empresa (COD_DIFL); si se omite, se "
                              "conserva el que tenga."),
               QStringLiteral("código")});
  if (const std::optional<int> rc = parse(p, args))
    return *rc;
  if (p.positionalArguments().size() != 1) {
    printErr(QStringLiteral("Indique un único código de empresa"));
    return 2;
  }
  TCompany company;
  const QString codeText = p.positionalArguments().first();
  const auto code = smallCode(codeText);
  if (!code) {
    printErr(QStringLiteral("Código de empresa no válido: %1 (debe ser un número de 1 a 32767)")
                 .arg(codeText));
    return 2;
  }
  company.code = *code;
  company.name = p.value(QStringLiteral("name")).trimmed();
  if (company.name.isEmpty()) {
    printErr(QStringLiteral("Indique el nombre de la empresa con --name"));
    return 2;
  }
  // The size counts UTF-16 units, so an accented letter normally counts as one, whatever its
  // length in bytes.
  if (company.name.size() > 100) {
    printErr(QStringLiteral("El nombre de la empresa tiene más de 100 caracteres"));
    return 2;
  }
  // The interface file carries the tax number in 15 digits.
  const QString nit = p.value(QStringLiteral("nit")).trimmed();
  // Only plain digits pass: 900123456 is accepted, while 900.123.456 and 900123456-1 are refused.
  // The pattern is static so that it is compiled once.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
  if (!p.isSet(QStringLiteral("nit")) || !digits.match(nit).hasMatch()) {
    // An empty value and a malformed one get different messages, as the first usually means that
    // the option was left out.
    printErr(nit.isEmpty() ? QStringLiteral("Indique el NIT de la empresa con --nit")
                           : QStringLiteral("NIT no válido: %1 (de 1 a 15 dígitos, sin puntos "
                                            "ni dígito de verificación)")
                                 .arg(nit));
    return 2;
  }
  // A double holds whole numbers exactly up to 2^53, about 9.007e15. The largest value of 15
  // digits, 999999999999999, is well below that, so no digit is lost.
  company.nit = nit.toDouble();
  // Without the option the division stays unset, which is different from a wrong one: that is
  // refused below, before anything is saved.
  if (p.isSet(QStringLiteral("division"))) {
    company.division = smallCode(p.value(QStringLiteral("division")));
    if (!company.division) {
      printErr(QStringLiteral("Código de división no válido: %1 (debe ser un número de 1 a 32767)")
                   .arg(p.value(QStringLiteral("division"))));
      return 2;
    }
  }
  SDatabase db;
  configureDatabase(p, db);
  SaveCompany(db, company);
  printOut(QStringLiteral("Empresa %1 guardada").arg(company.code));
  return 0;
}

// Goes from the cheap checks to the costly ones: the arguments, then the companies in the
// database, then the password. The user is saved only when all of them have passed, so a refused
// command changes nothing.
int cmdAddUser(const QStringList &args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Crea o actualiza un usuario. La contraseña se lee de la terminal (sin eco, dos veces) o de "
      "la primera línea de la entrada estándar, y se guarda como resumen Argon2id."));
  addCommonOptions(p);
  p.addPositionalArgument(QStringLiteral("usuario"), QStringLiteral("Código del usuario."));
  p.addOption(
      {QStringLiteral("name"), QStringLiteral("Nombre del usuario."), QStringLiteral("nombre")});
  p.addOption({QStringLiteral("type"),
               QStringLiteral("Tipo de usuario (una letra; U por omisión)."),
               QStringLiteral("tipo"), QStringLiteral("U")});
  p.addOption({QStringLiteral("company"),
               QStringLiteral("Empresa a la que puede ingresar (se puede repetir)."),
               QStringLiteral("empresa")});
  if (const std::optional<int> rc = parse(p, args))
    return *rc;
  if (p.positionalArguments().size() != 1) {
    printErr(QStringLiteral("Indique un único código de usuario"));
    return 2;
  }
  const QString user = p.positionalArguments().first().trimmed();
  // The error log and the process registry keep a user code in 8 characters: a longer one could
  // log in and then fail to write its run's errors.
  if (user.isEmpty() || user.size() > 8) {
    printErr(QStringLiteral("El código de usuario debe tener de 1 a 8 caracteres"));
    return 2;
  }
  QList<int16_t> companies;
  // The option can be repeated, and one bad code refuses the whole command instead of saving the
  // user with only some of the companies.
  for (const QString &c : p.values(QStringLiteral("company"))) {
    const auto code = smallCode(c);
    if (!code) {
      printErr(QStringLiteral("Empresa no válida: %1").arg(c));
      return 2;
    }
    companies << *code;
  }
  SDatabase db;
  configureDatabase(p, db);
  // Before the password is asked: a login into a missing company would only fail later, and
  // the host would blame the user's permissions.
  for (const int16_t company : companies)
    if (!CompanyExists(db, company)) {
      // A single arg call fills both places of %1, so the suggested command already carries the
      // missing code. The exit code is 1 because the command line is well formed and it is the
      // data that falls short.
      printErr(QStringLiteral("La empresa %1 no existe: créela antes con «nmicent-server "
                              "addcompany %1 --name NOMBRE --nit NIT»")
                   .arg(company));
      return 1;
    }
  const QString password = readPassword(true);
  if (password.isEmpty()) {
    printErr(QStringLiteral("La contraseña no puede estar vacía"));
    return 2;
  }
  // Without --name the user code serves as the name, and only the first letter of --type is kept.
  // The password is hashed before the call, so SaveUser receives the hash and not the password.
  // The return value is the code as the database has it.
  const QString stored =
      SaveUser(db, user, p.isSet(QStringLiteral("name")) ? p.value(QStringLiteral("name")) : user,
               p.value(QStringLiteral("type")).left(1), HashPassword(password), companies);
  // The codes can differ in case: adding ANA when ana exists updates ana, and the message says so.
  // Both values go into one arg call, which fills the places in a single pass, so a percent sign
  // in a user code is not taken for a place.
  if (stored != user)
    printOut(QStringLiteral("El usuario %1 ya existía como %2 (los códigos no distinguen "
                            "mayúsculas): se actualizó %2")
                 .arg(user, stored));
  else
    printOut(QStringLiteral("Usuario %1 guardado").arg(user));
  return 0;
}

// The order of the steps matters from the signal mask to the end: signals, password helpers,
// database check, service objects, host, monitor. Each step relies on the ones before it, and the
// shutdown begins with the last.
int cmdServe(const QStringList &args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Atiende como servidor de aplicaciones. TCP sin cifrar solo en direcciones locales; en "
      "otra dirección se necesitan --tls-cert y --tls-key."));
  addCommonOptions(p);
  p.addOption({QStringLiteral("listen"),
               QStringLiteral("Dirección TCP equipo:puerto (por omisión 127.0.0.1:7311 si no se "
                              "indica socket)."),
               QStringLiteral("dirección")});
  p.addOption({QStringLiteral("socket"), QStringLiteral("Socket local donde escuchar."),
               QStringLiteral("ruta")});
  p.addOption({QStringLiteral("tls-cert"), QStringLiteral("Certificado TLS (PEM)."),
               QStringLiteral("archivo")});
  p.addOption({QStringLiteral("tls-key"), QStringLiteral("Clave privada TLS (PEM)."),
               QStringLiteral("archivo")});
  if (const std::optional<int> rc = parse(p, args))
    return *rc;
  TServerSettings s = settingsFrom(p);
  takeOption(p, "listen", s.listen);
  takeOption(p, "socket", s.socket);
  takeOption(p, "tls-cert", s.tlsCert);
  takeOption(p, "tls-key", s.tlsKey);
  // The default address applies only when neither address nor socket is set. With just a socket
  // the server opens no TCP port.
  if (s.listen.isEmpty() && s.socket.isEmpty())
    s.listen = QStringLiteral("127.0.0.1:7311");
  requireDatabase(s);

  // Before the helpers and before any thread, so that no thread of the server can receive the stop
  // signals in place of waitForStopSignal.
  const sigset_t stop = blockStopSignals();
  // Before any connection or thread of the server: the helpers are forked from this process.
  // The servers of this user on this machine share its limit through their runtime folder.
  StartPasswordHelpers(PasswordCheckCount(s),
                       ClassRegistry::RuntimeDir() + QStringLiteral("/nmicent-passwords"));
  SDatabase db;
  ConfigureDatabase(db, s);
  db.Open(); // fail now, not at the first call, when the database is not there
  db.Close();
  // From here on the order of declaration is also a rule of lifetime. Each object is built on
  // earlier ones, and C++ destroys them in reverse, so the host goes before the services it serves
  // and the database goes last.
  TGenericOperations operations;
  RegisterServerOperations(operations, db);
  TServerObjects objects(db, operations, s);
  AppServerService service(objects);
  // Filled by position, and the first four values are all strings: if the order of the fields in
  // TListenSettings changes, this line would still compile with the values swapped.
  TListenSettings listen{s.listen, s.socket, s.tlsCert, s.tlsKey, s.maxMessageBytes};
  TStatusService status(db, s.dbDriver);
  TServerHost host(service, listen, {&status});
  // The health service says SERVING while the database answers.
  auto monitor = std::make_unique<THealthMonitor>(s, [&host](bool up) { host.SetServing(up); });
  // Printed once the host exists, and with the endpoints it reports, so a script can wait for this
  // line before it connects.
  printOut(QStringLiteral("nmicent-server atendiendo en %1").arg(host.Endpoints().join(", ")));
  waitForStopSignal(stop);
  // The monitor's callback calls SetServing on the host, so the monitor is ended before the host
  // starts to shut down. That is why it is held by a pointer: it can go here and not only at the
  // end of the function.
  monitor.reset();
  host.Shutdown();
  host.Wait();
  return 0;
}

// Asks a running server for its health (the standard health service) and its status.
int cmdStatus(const QStringList &args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Consulta un servidor en marcha: su salud (SERVING o NOT_SERVING), su versión, el motor "
      "de su base de datos y las corridas que esta guarda. Termina con 0 solo si el servidor "
      "atiende (SERVING)."));
  p.addHelpOption();
  addConfigOption(p);
  p.addOption({QStringLiteral("listen"),
               QStringLiteral("Dirección TCP equipo:puerto del servidor (por omisión la de la "
                              "configuración, o 127.0.0.1:7311)."),
               QStringLiteral("dirección")});
  p.addOption({QStringLiteral("socket"), QStringLiteral("Socket local del servidor."),
               QStringLiteral("ruta")});
  p.addOption({QStringLiteral("tls-ca"),
               QStringLiteral("Autoridad (PEM) con la que verificar el certificado de un "
                              "servidor con TLS."),
               QStringLiteral("archivo")});
  p.addOption({QStringLiteral("timeout"), QStringLiteral("Segundos de espera (5)."),
               QStringLiteral("segundos"), QStringLiteral("5")});
  if (const std::optional<int> rc = parse(p, args))
    return *rc;
  // Uses the configuration without its database options: all that status knows about the database
  // comes from the running server.
  const QString target = serverTarget(p, configuredSettings(p));
  // The channel is plain unless --tls-ca is given, so a server that listens with TLS has to be
  // asked with that option.
  std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
  if (p.isSet(QStringLiteral("tls-ca"))) {
    QFile ca(p.value(QStringLiteral("tls-ca")));
    if (!ca.open(QIODevice::ReadOnly))
      throw EInOutError(QStringLiteral("No se pudo leer la autoridad %1: %2")
                            .arg(ca.fileName(), ca.errorString()));
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = ca.readAll().toStdString();
    creds = grpc::SslCredentials(ssl);
  }
  // Text that is not a number becomes 0 in toInt, and the maximum raises it to 1. So 0, -3 and abc
  // all wait one second, and the deadline is never already past when the call starts.
  const int seconds = std::max(1, p.value(QStringLiteral("timeout")).toInt());
  // Creating the channel does not connect yet. A wrong address or a stopped server first shows up
  // as the failure of the health check below.
  const auto channel = grpc::CreateChannel(target.toStdString(), creds);
  // A function and not a fixed time, so that each of the two calls gets the whole wait. With the
  // default of 5 the command can take about 10 seconds.
  const auto deadline = [seconds] {
    return std::chrono::system_clock::now() + std::chrono::seconds(seconds);
  };

  grpc::ClientContext healthContext;
  healthContext.set_deadline(deadline());
  grpc::health::v1::HealthCheckResponse health;
  const grpc::Status reached = grpc::health::v1::Health::NewStub(channel)->Check(
      &healthContext, grpc::health::v1::HealthCheckRequest(), &health);
  if (!reached.ok()) {
    printErr(QStringLiteral("No se pudo consultar el servidor en %1: %2")
                 .arg(target, QString::fromStdString(reached.error_message())));
    return 1;
  }
  // Kept for the exit code only. A server that answers NOT_SERVING is still asked for its status,
  // which can tell why.
  const bool serving = health.status() == grpc::health::v1::HealthCheckResponse::SERVING;
  printOut(QStringLiteral("Servidor: %1").arg(target));
  printOut(QStringLiteral("Estado: %1")
               .arg(QString::fromStdString(
                   grpc::health::v1::HealthCheckResponse::ServingStatus_Name(health.status()))));
  // gRPC allows a client context for one call only, so the second call needs its own.
  grpc::ClientContext statusContext;
  statusContext.set_deadline(deadline());
  nm::status::StatusReply status;
  const grpc::Status answered = nm::status::ServerStatus::NewStub(channel)->Status(
      &statusContext, nm::status::StatusRequest(), &status);
  if (!answered.ok()) {
    printErr(QStringLiteral("El servidor no dio su estado: %1")
                 .arg(QString::fromStdString(answered.error_message())));
    return 1;
  }
  printOut(QStringLiteral("Versión: %1").arg(QString::fromStdString(status.version())));
  printOut(QStringLiteral("Base de datos: %1").arg(QString::fromStdString(status.database_kind())));
  // The server can answer while its database does not. The counts would mean nothing then, so its
  // message is printed in their place.
  if (status.database_reachable())
    printOut(QStringLiteral("Corridas: %1 (%2 sin terminar)")
                 .arg(status.runs())
                 .arg(status.runs_unfinished()));
  else
    printOut(QStringLiteral("Corridas: no se pudieron contar (%1)")
                 .arg(QString::fromStdString(status.message())));
  return serving ? 0 : 1;
}

// Needs no database. It settles which class registry to use, then which socket, and after that
// runs a host in the same way as serve, without helpers, monitor or status service.
int cmdBridge(const QStringList &args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Atiende como puente local: tras Set_Appserver(protocolo, servidor) reenvía cada llamada "
      "al servidor de aplicaciones indicado (protocolos TCP y TLS)."));
  p.addHelpOption();
  addConfigOption(p);
  p.addOption({QStringLiteral("socket"),
               QStringLiteral("Socket local donde escuchar (por omisión, el del registro de "
                              "clases para la clase del puente)."),
               QStringLiteral("ruta")});
  p.addOption({QStringLiteral("registry"),
               QStringLiteral("Registro de clases (por omisión NIVARA_CLASS_REGISTRY o "
                              "<raíz>/Version/Clases.ini)."),
               QStringLiteral("archivo")});
  if (const std::optional<int> rc = parse(p, args))
    return *rc;
  const TServerSettings s = configuredSettings(p);
  TBridgeSettings bridge = DefaultBridgeSettings();
  // --registry wins over the configuration. If both are empty the value stays empty, which stands
  // for the default registry file.
  bridge.registryFile =
      p.isSet(QStringLiteral("registry")) ? p.value(QStringLiteral("registry")) : s.bridgeRegistry;
  bridge.instanceIdleMinutes = s.instanceIdleMinutes;
  QString socket = p.value(QStringLiteral("socket"));
  // Without --socket the path comes from the registry entry of the bridge's own class, where
  // clients look it up too. Only when there is no entry, or it has no socket, is the configured
  // name placed in the runtime folder.
  if (socket.isEmpty()) {
    const ClassRegistry registry(bridge.registryFile.isEmpty() ? ClassRegistry::DefaultFile()
                                                               : bridge.registryFile);
    const auto entry = registry.Find(bridge.classId, bridge.progId);
    socket = entry && !entry->socketPath.isEmpty()
                 ? entry->socketPath
                 : QDir::cleanPath(ClassRegistry::RuntimeDir() + QLatin1Char('/') + s.bridgeSocket);
  }
  const sigset_t stop = blockStopSignals();
  BridgeService service(bridge);
  // Only the socket and the message limit are filled in. No TCP address is set, so the bridge can
  // be reached from this machine alone.
  TListenSettings listen;
  listen.socket = socket;
  listen.maxMessageBytes = s.maxMessageBytes;
  TServerHost host(service, listen);
  printOut(QStringLiteral("puente atendiendo en %1").arg(host.Endpoints().join(", ")));
  waitForStopSignal(stop);
  host.Shutdown();
  host.Wait();
  return 0;
}

int cmdRuns(const QStringList &args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Consulta el registro de ejecuciones: list [--company N] [--document D] [--since "
      "AAAA-MM-DD], show EJECUCIÓN, file EJECUCIÓN [--output ARCHIVO [--force]], diff EJECUCIÓN "
      "[OTRA], verify [--company N] [--since AAAA-MM-DD] [--expect CABEZA]."));
  addCommonOptions(p);
  // Must come before parse, which refuses options it has not been told about. RunRunsCommand later
  // reads the values from the same parser.
  history::AddRunsOptions(p);
  if (const std::optional<int> rc = parse(p, args))
    return *rc;
  SDatabase db;
  configureDatabase(p, db);
  return history::RunRunsCommand(p, db);
}

// A consistent copy of the SQLite database, checked before it is said done; on PostgreSQL, the
// pg_dump command line for the configured database (never its password).
int cmdBackup(const QStringList &args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Copia la base de datos SQLite configurada en ARCHIVO mientras el servidor atiende (API de "
      "copia en línea de SQLite), y la comprueba con PRAGMA integrity_check y «runs verify» "
      "antes de darla por hecha. En PostgreSQL indica la orden de pg_dump."));
  addCommonOptions(p);
  p.addPositionalArgument(QStringLiteral("archivo"), QStringLiteral("Archivo de la copia."));
  p.addOption({QStringLiteral("force"), QStringLiteral("Reemplaza ARCHIVO si ya existe.")});
  if (const auto rc = parse(p, args))
    return *rc;
  if (p.positionalArguments().size() != 1) {
    printErr(QStringLiteral("Indique un único archivo para la copia"));
    return 2;
  }
  const QString target = p.positionalArguments().first();
  // Takes the settings alone, without an SDatabase: BackupSqlite works on the file name, and the
  // PostgreSQL branch only builds text.
  const TServerSettings s = settingsFrom(p);
  requireDatabase(s);
  // PG in upper or lower case ends here; any other driver name goes on as SQLite.
  if (s.dbDriver.compare(QLatin1String("PG"), Qt::CaseInsensitive) == 0) {
    printErr(
        QStringLiteral("En PostgreSQL la copia la hace pg_dump, no este servidor. Para la base "
                       "configurada:\n  %1\nLa contraseña no va en la orden: pg_dump la toma de "
                       "PGPASSWORD o de ~/.pgpass. Para restaurarla en una base vacía:\n  %2\ny "
                       "después compruebe el registro con «nmicent-server runs verify».")
            .arg(history::PgDumpCommand(s.dbServer, s.dbPort, s.dbUser, s.dbDatabase, target),
                 history::PgRestoreCommand(s.dbServer, s.dbPort, s.dbUser, s.dbDatabase, target)));
    // No copy was made, so the code is 1: a scheduled job must not take the printed advice for a
    // finished backup.
    return 1;
  }
  history::BackupOptions options;
  options.force = p.isSet(QStringLiteral("force"));
  options.problem = [](const QString &line) { printErr(line); };
  // The progress rewrites one line with carriage returns, which would only clutter a log file, so
  // it is left out when standard error is not a terminal.
  const bool terminal = ::isatty(STDERR_FILENO);
  // Starts at -1, which no percentage equals, so that 0 % is shown too. The callback holds it by
  // reference, which works because BackupSqlite runs within this function.
  int shown = -1;
  if (terminal)
    options.progress = [&shown](int64_t done, int64_t total) {
      // 250 of 1000 gives 25. The product is worked out in 64 bits and narrowed only after the
      // division, and an empty total counts as finished, which also avoids dividing by zero.
      const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
      // The callback may run many times within the same percentage; only a change is written.
      if (percent == shown)
        return;
      shown = percent;
      std::fprintf(stderr, "\rCopiando la base: %3d %%", percent);
      std::fflush(stderr);
    };
  const history::BackupResult r = history::BackupSqlite(s.dbDatabase, target, options);
  // Ends the progress line, so that the summary starts on a line of its own.
  if (terminal)
    std::fputc('\n', stderr);
  // Reached only if BackupSqlite returned; when it throws, nothing here claims a copy and the
  // command ends with 1.
  printOut(QStringLiteral("Copia de %1 escrita en %2 (%3 bytes); PRAGMA integrity_check: ok.")
               .arg(s.dbDatabase, target)
               .arg(r.bytes));
  printOut(history::VerifySummary(r.verified));
  printOut(QStringLiteral("Cabeza de la cadena: %1").arg(r.verified.head.Text()));
  return 0;
}

// Only the options and the database are prepared here. The class, the file and the company are
// read from the parser by RunImportCommand, whose result is the exit code.
int cmdImport(const QStringList &args) {
  QCommandLineParser p;
  addCommonOptions(p);
  import::AddImportOptions(p);
  if (const std::optional<int> rc = parse(p, args))
    return *rc;
  SDatabase db;
  configureDatabase(p, db);
  return import::RunImportCommand(p, db);
}

} // namespace

int RunServerCommand(const QStringList &args) {
  if (args.isEmpty() || args.first() == QLatin1String("--help") ||
      args.first() == QLatin1String("-h") || args.first() == QLatin1String("help")) {
    printOut(QString::fromUtf8(kUsage));
    // The same text serves two cases: asking for help is a success, while giving no command at all
    // is a usage error.
    return args.isEmpty() ? 2 : 0;
  }
  const QString &command = args.first();
  // One handler for all commands, so they can throw from any depth. Local objects, such as the
  // host of a running server, are destroyed on the way out before the message is printed.
  try {
    if (command == QLatin1String("init"))
      return cmdInit(args);
    if (command == QLatin1String("addcompany"))
      return cmdAddCompany(args);
    if (command == QLatin1String("adduser"))
      return cmdAddUser(args);
    if (command == QLatin1String("serve"))
      return cmdServe(args);
    if (command == QLatin1String("bridge"))
      return cmdBridge(args);
    if (command == QLatin1String("status"))
      return cmdStatus(args);
    if (command == QLatin1String("runs"))
      return cmdRuns(args);
    if (command == QLatin1String("backup"))
      return cmdBackup(args);
    if (command == QLatin1String("import"))
      return cmdImport(args);
  } catch (const Exception &e) {
    printErr(QStringLiteral("nmicent-server %1: %2").arg(command, e.Message()));
    return 1;
  } catch (const std::exception &e) {
    // The text of a standard exception is bytes, read here as UTF-8, while Exception already gives
    // a QString.
    printErr(QStringLiteral("nmicent-server %1: %2").arg(command, QString::fromUtf8(e.what())));
    return 1;
  }
  // Reached only when no name matched, since each branch above returns. The usage goes to standard
  // error here, unlike when it is asked for.
  printErr(QStringLiteral("Orden desconocida: %1\n\n%2").arg(command, QString::fromUtf8(kUsage)));
  return 2;
}

} // namespace nm
