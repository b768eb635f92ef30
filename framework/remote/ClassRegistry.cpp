/*
 * Turns the settings file and a few environment variables into an in-memory list of server classes
 * plus TLS and timeout settings. All reading happens in the constructor, so a later change of the
 * file or the environment is seen only by a new object. Lookups then walk that list in the order
 * the sections were read.
 */
#include "framework/remote/ClassRegistry.h"

#include "platform/IniFile.h"
#include "platform/SuitePaths.h"

#include <QDir>

#include <unistd.h>

namespace nm {

namespace {

// Only a whole number above zero counts; unset, "0", "-5" or "30s" all give `def`, so a bad
// variable cannot set a zero or negative timeout.
int envInt(const char *name, int def) {
  bool ok = false;
  const int value = qEnvironmentVariable(name).toInt(&ok);
  return ok && value > 0 ? value : def;
}

} // namespace

QString ClassRegistry::DefaultFile() {
  QString file = qEnvironmentVariable("NIVARA_CLASS_REGISTRY");
  if (!file.isEmpty())
    return file;
  return SuiteRoot() + QStringLiteral("/Version/Clases.ini");
}

QString ClassRegistry::RuntimeDir() {
  const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!dir.isEmpty())
    return QDir::cleanPath(dir);
  return QStringLiteral("/tmp/nivara-%1").arg(::getuid());
}

ClassRegistry::ClassRegistry(const QString &fileName) : fileName_(fileName) {
  const TIniFile ini(fileName);
  for (const QString &section : ini.ReadSections()) {
    // These two sections hold settings, so their names must not become class entries.
    if (section.compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0 ||
        section.compare(QLatin1String("Timeouts"), Qt::CaseInsensitive) == 0)
      continue;
    TClassEntry entry;
    entry.classId = section;
    entry.progId = ini.ReadString(section, QStringLiteral("ProgID"), QString());
    entry.port = ini.ReadInteger(section, QStringLiteral("Port"), 0);
    entry.tls = ini.ReadBool(section, QStringLiteral("TLS"), false);
    // Empty pieces are dropped: "srv-a:7311, srv-b:7311," gives two endpoints. They are checked
    // only when a connection opens.
    for (const QString &e :
         ini.ReadString(section, QStringLiteral("Endpoints"), QString()).split(QLatin1Char(',')))
      if (!e.trimmed().isEmpty())
        entry.endpoints << e.trimmed();
    const QString socket = ini.ReadString(section, QStringLiteral("Socket"), QString());
    if (!socket.isEmpty())
      entry.socketPath = QDir::isAbsolutePath(socket)
                             ? QDir::cleanPath(socket)
                             : QDir::cleanPath(RuntimeDir() + QLatin1Char('/') + socket);
    entries_.push_back(entry);
  }
  tls_.caFile = ini.ReadString(QStringLiteral("TLS"), QStringLiteral("CAFile"), QString());
  tls_.serverNameOverride =
      ini.ReadString(QStringLiteral("TLS"), QStringLiteral("ServerNameOverride"), QString());
  // Set but empty also overrides, and leaves no authority at all.
  if (qEnvironmentVariableIsSet("NIVARA_TLS_CA"))
    tls_.caFile = qEnvironmentVariable("NIVARA_TLS_CA");
  // The environment wins over the file, and the file over the member's initial value, 30000 here.
  callTimeoutMs_ =
      envInt("NIVARA_CALL_TIMEOUT_MS",
             ini.ReadInteger(QStringLiteral("Timeouts"), QStringLiteral("CallMs"), callTimeoutMs_));
  genericTimeoutMs_ = envInt(
      "NIVARA_GENERIC_TIMEOUT_MS",
      ini.ReadInteger(QStringLiteral("Timeouts"), QStringLiteral("GenericMs"), genericTimeoutMs_));
  fetchTimeoutMs_ = envInt(
      "NIVARA_FETCH_TIMEOUT_MS",
      ini.ReadInteger(QStringLiteral("Timeouts"), QStringLiteral("FetchMs"), fetchTimeoutMs_));
}

std::optional<TClassEntry> ClassRegistry::Find(const QString &classId,
                                               const QString &progId) const {
  // The class id is tried over the whole list first, so a ProgID match never wins over an id
  // match. An id that is not found still falls back to the ProgID.
  if (!classId.isEmpty())
    for (const TClassEntry &e : entries_)
      if (e.classId.compare(classId, Qt::CaseInsensitive) == 0)
        return e;
  if (!progId.isEmpty())
    for (const TClassEntry &e : entries_)
      if (!e.progId.isEmpty() && e.progId.compare(progId, Qt::CaseInsensitive) == 0)
        return e;
  return std::nullopt;
}

} // namespace nm
