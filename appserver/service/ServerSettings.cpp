/*
 * Builds the server's settings in layers and turns them into database parameters and thread
 * counts. Loading starts from the defaults in the struct, lays the INI file over them, then the
 * environment, and only then forces the numbers into range, so whoever receives the result can
 * rely on those minimums. A thread or check count of 0 stays 0 in the settings; the two count
 * functions turn it into a number from the machine's cores when they are called. The settings
 * struct carries everything from one step to the next.
 */
#include "appserver/service/ServerSettings.h"

#include "framework/data/SDatabase.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/SuitePaths.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <thread>

#include <sys/stat.h>

namespace nm {

namespace {

// Tests whether the variable is set, not whether it has text: NMICENT_LISTEN set to nothing
// replaces the file's address with an empty string, which means no TCP listener.
void fromEnv(QString &value, const char *name) {
  if (qEnvironmentVariableIsSet(name))
    value = qEnvironmentVariable(name);
}

// Returns the first line only, without its line ending; spaces stay part of the password, and an
// empty file gives an empty one. Throws EInOutError instead of going on without a password.
QString readPasswordFile(const QString &file) {
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0)
    throw EInOutError(QStringLiteral("No existe el archivo de contraseña %1").arg(file));
  // 077 covers every permission bit of group and others: mode 0640 leaves 040 and is refused, 0600
  // leaves 0 and passes.
  if ((st.st_mode & 077) != 0)
    throw EInOutError(QStringLiteral("El archivo de contraseña %1 lo pueden leer otros usuarios; "
                                     "déjelo solo para su dueño (chmod 600)")
                          .arg(file));
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly))
    throw EInOutError(QStringLiteral("No se pudo leer el archivo de contraseña %1: %2")
                          .arg(file, f.errorString()));
  // readLine keeps the line ending, so both characters are removed, which also covers files saved
  // with CR LF.
  const QByteArray line = f.readLine();
  return QString::fromUtf8(line).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
}

} // namespace

// Unlike the overrides in fromEnv, an empty NMICENT_CONFIG counts as not set and gives the default
// path.
QString DefaultServerConfigFile() {
  const QString file = qEnvironmentVariable("NMICENT_CONFIG");
  return file.isEmpty() ? SuiteRoot() + QStringLiteral("/Version/nmicent-server.ini") : file;
}

// Each read passes the field's present value as the default, so a key missing from the file leaves
// the struct's own default in place.
TServerSettings LoadServerSettings(const QString &configFile) {
  TServerSettings s;
  s.configFile = configFile;
  const TIniFile ini(configFile);
  const QString db = QStringLiteral("Database");
  const QString srv = QStringLiteral("Server");
  const QString br = QStringLiteral("Bridge");
  s.dbDriver = ini.ReadString(db, QStringLiteral("DriverID"), s.dbDriver);
  s.dbDatabase = ini.ReadString(db, QStringLiteral("Database"), s.dbDatabase);
  s.dbServer = ini.ReadString(db, QStringLiteral("Server"), s.dbServer);
  s.dbPort = ini.ReadString(db, QStringLiteral("Port"), s.dbPort);
  s.dbUser = ini.ReadString(db, QStringLiteral("User_Name"), s.dbUser);
  s.dbOptions = ini.ReadString(db, QStringLiteral("Options"), s.dbOptions);
  // Read while the file's layer is applied, so a password file that fails its checks stops the
  // load even when NMICENT_DB_PASSWORD is set.
  const QString passwordFile = ini.ReadString(db, QStringLiteral("PasswordFile"), QString());
  if (!passwordFile.isEmpty())
    s.dbPassword = readPasswordFile(passwordFile);
  s.listen = ini.ReadString(srv, QStringLiteral("Listen"), s.listen);
  s.socket = ini.ReadString(srv, QStringLiteral("Socket"), s.socket);
  s.tlsCert = ini.ReadString(srv, QStringLiteral("TLSCert"), s.tlsCert);
  s.tlsKey = ini.ReadString(srv, QStringLiteral("TLSKey"), s.tlsKey);
  s.maxMessageBytes = ini.ReadInteger(srv, QStringLiteral("MaxMessageBytes"), s.maxMessageBytes);
  s.packetRows = ini.ReadInteger(srv, QStringLiteral("PacketRows"), s.packetRows);
  s.instanceIdleMinutes =
      ini.ReadInteger(srv, QStringLiteral("InstanceIdleMinutes"), s.instanceIdleMinutes);
  s.maxInstancesPerUser =
      ini.ReadInteger(srv, QStringLiteral("MaxInstancesPerUser"), s.maxInstancesPerUser);
  s.loginDelayMs = ini.ReadInteger(srv, QStringLiteral("LoginDelayMs"), s.loginDelayMs);
  s.loginDelayMaxMs = ini.ReadInteger(srv, QStringLiteral("LoginDelayMaxMs"), s.loginDelayMaxMs);
  // The file speaks in seconds and the field in milliseconds: the default 60000 goes in as 60 and
  // comes back as 60000.
  s.streamStallMs =
      ini.ReadInteger(srv, QStringLiteral("StreamStallSeconds"), s.streamStallMs / 1000) * 1000;
  s.maxStreamsPerInstance =
      ini.ReadInteger(srv, QStringLiteral("MaxStreamsPerInstance"), s.maxStreamsPerInstance);
  s.maxStreamsPerUser =
      ini.ReadInteger(srv, QStringLiteral("MaxStreamsPerUser"), s.maxStreamsPerUser);
  s.healthCheckMs = ini.ReadInteger(srv, QStringLiteral("HealthCheckMs"), s.healthCheckMs);
  s.databaseThreads = ini.ReadInteger(srv, QStringLiteral("DatabaseThreads"), s.databaseThreads);
  s.passwordChecks = ini.ReadInteger(srv, QStringLiteral("PasswordChecks"), s.passwordChecks);
  s.bridgeSocket = ini.ReadString(br, QStringLiteral("Socket"), s.bridgeSocket);
  s.bridgeRegistry = ini.ReadString(br, QStringLiteral("Registry"), s.bridgeRegistry);

  // Must follow every INI read, or the file would win. Only text settings have a variable; the
  // numeric ones come from the file alone.
  fromEnv(s.dbDriver, "NMICENT_DB_DRIVER");
  fromEnv(s.dbDatabase, "NMICENT_DB");
  fromEnv(s.dbServer, "NMICENT_DB_SERVER");
  fromEnv(s.dbPort, "NMICENT_DB_PORT");
  fromEnv(s.dbUser, "NMICENT_DB_USER");
  fromEnv(s.dbPassword, "NMICENT_DB_PASSWORD");
  fromEnv(s.listen, "NMICENT_LISTEN");
  fromEnv(s.socket, "NMICENT_SOCKET");
  fromEnv(s.tlsCert, "NMICENT_TLS_CERT");
  fromEnv(s.tlsKey, "NMICENT_TLS_KEY");
  fromEnv(s.bridgeSocket, "NMICENT_BRIDGE_SOCKET");
  fromEnv(s.bridgeRegistry, "NIVARA_CLASS_REGISTRY");
  if (s.packetRows < 1)
    s.packetRows = 1;
  if (s.maxMessageBytes < 64 * 1024)
    s.maxMessageBytes = 64 * 1024;
  if (s.instanceIdleMinutes < 1)
    s.instanceIdleMinutes = 1;
  if (s.maxInstancesPerUser < 1)
    s.maxInstancesPerUser = 1;
  // The delay is fixed first because the next line uses it as the floor of the maximum: a delay of
  // 40000 with a maximum of 30000 ends as 40000 for both.
  s.loginDelayMs = std::max(0, s.loginDelayMs);
  s.loginDelayMaxMs = std::max(s.loginDelayMs, s.loginDelayMaxMs);
  s.streamStallMs = std::max(1000, s.streamStallMs);
  s.maxStreamsPerInstance = std::max(1, s.maxStreamsPerInstance);
  s.maxStreamsPerUser = std::max(1, s.maxStreamsPerUser);
  s.healthCheckMs = std::max(100, s.healthCheckMs);
  // A negative count becomes 0, which selects the default in DatabaseThreadCount; the next line
  // does the same for PasswordCheckCount.
  s.databaseThreads = std::max(0, s.databaseThreads);
  s.passwordChecks = std::max(0, s.passwordChecks);
  return s;
}

int DatabaseThreadCount(const TServerSettings &s) {
  if (s.databaseThreads > 0)
    return s.databaseThreads;
  // As many as the cores run at once, and enough that a few long generations holding theirs still
  // leave threads for logins and progress questions.
  return static_cast<int>(std::max(8u, std::thread::hardware_concurrency()));
}

int PasswordCheckCount(const TServerSettings &s) {
  if (s.passwordChecks > 0)
    return s.passwordChecks;
  // Adding 1 before halving rounds up: 5 cores give 3 checks. hardware_concurrency may return 0
  // when the count is unknown; that gives 0 here, and the floor makes it 1.
  return static_cast<int>(std::max(1u, (std::thread::hardware_concurrency() + 1) / 2));
}

// Clears the old parameters before setting new ones, because empty settings are skipped below and
// a server or password from an earlier configuration would otherwise remain. The database name is
// set even when empty.
void ConfigureDatabase(SDatabase &db, const TServerSettings &s) {
  db.Close();
  db.SetDriverName(s.dbDriver);
  db.ClearParams();
  db.SetParam(QStringLiteral("Database"), s.dbDatabase);
  if (!s.dbServer.isEmpty())
    db.SetParam(QStringLiteral("Server"), s.dbServer);
  if (!s.dbPort.isEmpty())
    db.SetParam(QStringLiteral("Port"), s.dbPort);
  if (!s.dbUser.isEmpty())
    db.SetParam(QStringLiteral("User_Name"), s.dbUser);
  if (!s.dbPassword.isEmpty())
    db.SetParam(QStringLiteral("Password"), s.dbPassword);
  if (!s.dbOptions.isEmpty())
    db.SetParam(QStringLiteral("Options"), s.dbOptions);
}

} // namespace nm
