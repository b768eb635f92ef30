/*
 * Builds the session options in three layers: the command line first, then the settings file for
 * table options the command line left out, then computed defaults for a module path or version
 * still empty. One table of names, fields and keys drives the first two layers, so both accept the
 * same session values. Bad arguments end in an exception before the settings file is opened. The
 * password is fetched separately, after parsing, because its source depends on a parsed flag.
 */
#include "host/HostOptions.h"

#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/SuitePaths.h"

#include "platform/DateFormat.h"
#include "platform/DateTime.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace nm::host {

namespace {

// The member pointer lets one loop fill whichever field a row names, so a new text option needs
// just a field and a row here.
struct Option {
  const char *name;
  QString THostOptions::*field;
  const char *key; // key in the settings file's [Sesion] section
};

const Option kOptions[] = {
    {"--module", &THostOptions::modulePath, "Modulo"},
    {"--server", &THostOptions::server, "Servidor"},
    {"--protocol", &THostOptions::protocol, "Protocolo"},
    {"--user", &THostOptions::user, "Usuario"},
    {"--company", &THostOptions::company, "Empresa"},
    {"--alias", &THostOptions::alias, "Alias"},
    {"--params", &THostOptions::parameters, "Parametros"},
    {"--version-text", &THostOptions::version, "Version"},
};

// Beside the program (the build tree), else where the install puts it: <prefix>/lib/nivara.
QString defaultModule() {
  const QString dir = ExtractFilePath(ApplicationExeName());
  const QString beside = dir + QStringLiteral("libCNmIcEnt.so");
  const QString installed =
      QDir::cleanPath(dir + QStringLiteral("../" NM_MODULE_INSTALL_DIR "/libCNmIcEnt.so"));
  // The installed path is chosen only when it exists and the one beside the program does not; with
  // neither present, the path beside the program is returned.
  return !QFileInfo::exists(beside) && QFileInfo::exists(installed) ? installed : beside;
}

} // namespace

QString HostUsage() {
  return QStringLiteral(
      "Uso: nivara-host [opciones]\n"
      "  --module RUTA        módulo a cargar (libCNmIcEnt.so junto al programa)\n"
      "  --server EQUIPO      servidor de aplicaciones\n"
      "  --protocol TEXTO     DCOM (directo) u otro texto (puente local)\n"
      "  --user USUARIO       usuario\n"
      "  --company CODIGO     empresa\n"
      "  --alias ALIAS        alias de la conexión\n"
      "  --params TEXTO       parámetros del módulo\n"
      "  --version-text TEXTO versión y fecha del cliente (\"versión;fecha\")\n"
      "  --settings ARCHIVO   archivo de configuración ([Sesion]; por omisión "
      "<raíz>/Version/Host.ini)\n"
      "  --password-stdin     lee la contraseña de la entrada estándar\n"
      "  --batch GUION        maneja la pantalla sin ventana según el guion\n"
      "La contraseña se toma de la entrada estándar, de NIVARA_PASSWORD o del diálogo de "
      "ingreso; nunca de la línea de órdenes.\n");
}

THostOptions ParseHostOptions(const QStringList &arguments) {
  THostOptions options;
  // Marks rows set on the command line, even to an empty text: "--alias=" keeps the alias empty
  // instead of taking Alias from the file.
  bool given[std::size(kOptions)] = {};
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString &argument = arguments[i];
    QString name = argument;
    std::optional<QString> value;
    // Splits at the first '=' only, so "--params=a=b" gives the name "--params" and the value
    // "a=b".
    const qsizetype equals = argument.indexOf(u'=');
    if (argument.startsWith(QStringLiteral("--")) && equals > 0) {
      name = argument.left(equals);
      value = argument.mid(equals + 1);
    }
    auto takeValue = [&]() -> QString {
      if (value)
        return *value;
      // Without '=', the next argument is consumed as the value whatever it looks like; advancing
      // i keeps the loop from reading it again as an option.
      if (i + 1 >= arguments.size())
        throw Exception(QStringLiteral("Falta el valor de la opción %1.").arg(name));
      return arguments[++i];
    };
    // Tested after the split, so "--password=x" is refused here too.
    if (name == QStringLiteral("--password") || name == QStringLiteral("-p"))
      throw Exception(QStringLiteral("La contraseña no se acepta en la línea de órdenes: use "
                                     "--password-stdin, NIVARA_PASSWORD o el diálogo de ingreso."));
    if (name == QStringLiteral("--password-stdin") && !value) {
      options.passwordFromStdin = true;
      continue;
    }
    if (name == QStringLiteral("--batch")) {
      options.batchScript = takeValue();
      continue;
    }
    if (name == QStringLiteral("--settings")) {
      options.settingsFile = takeValue();
      continue;
    }
    bool known = false;
    for (size_t k = 0; k < std::size(kOptions); ++k) {
      if (name == QLatin1String(kOptions[k].name)) {
        options.*kOptions[k].field = takeValue();
        given[k] = true;
        known = true;
      }
    }
    if (!known)
      throw Exception(QStringLiteral("Opción desconocida: %1").arg(argument));
  }

  // Waits for the end of the loop because --settings may stand anywhere among the arguments.
  if (options.settingsFile.isEmpty())
    options.settingsFile = SuiteRoot() + QStringLiteral("/Version/Host.ini");
  const TIniFile settings(options.settingsFile);
  for (size_t k = 0; k < std::size(kOptions); ++k) {
    if (given[k])
      continue;
    const QString key = QLatin1String(kOptions[k].key);
    // An absent key leaves the field alone, which is how the protocol keeps its initial "DCOM".
    if (settings.ValueExists(QStringLiteral("Sesion"), key))
      options.*kOptions[k].field = settings.ReadString(QStringLiteral("Sesion"), key, QString());
  }
  if (options.modulePath.isEmpty())
    options.modulePath = defaultModule();
  if (options.version.isEmpty())
    options.version = QStringLiteral(NM_HOST_VERSION ";") + DateToStr(Date());
  return options;
}

std::optional<QString> PasswordFromStdinOrEnvironment(const THostOptions &options, FILE *input) {
  if (options.passwordFromStdin) {
    QByteArray line;
    // Stops at the first line end, leaving later lines unread by this loop; an empty line yields
    // an empty password, not nullopt.
    for (int c = std::fgetc(input); c != EOF && c != '\n'; c = std::fgetc(input))
      line.append(static_cast<char>(c));
    if (line.endsWith('\r'))
      line.chop(1);
    return QString::fromUtf8(line);
  }
  // A variable that is set but empty still counts as a password, so the caller gets an empty text
  // and not nullopt.
  if (const char *fromEnvironment = std::getenv("NIVARA_PASSWORD"))
    return QString::fromUtf8(fromEnvironment);
  return std::nullopt;
}

} // namespace nm::host
