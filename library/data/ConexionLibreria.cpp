/*
 * Prepares a new connection for its dialect and reads two values from the settings file. Each
 * reader builds its own TIniFile per call, so no setting is kept here.
 */
#include "library/data/ConexionLibreria.h"

#include "platform/DateFormat.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/NumberFormat.h"
#include "platform/SuitePaths.h"

namespace nm::data {

QStringList SentenciasSesion(const QString &driverName) {
  const QString driver = driverName.toUpper();
  // Both dialects are set to read the day first, so '03/04/2024' means 3 April on either.
  if (driver == u"MSSQL")
    return {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")};
  if (driver == u"ORA")
    return {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")};
  return {};
}

void AplicarSentenciasSesion(SDatabase &db) {
  for (const QString &sql : SentenciasSesion(db.DriverName()))
    db.ExecSQL(sql);
}

int16_t VersionMSSQL() {
  const TIniFile ini(MapSuitePath(QStringLiteral("c:\\nivara\\version\\textos.ini")));
  const QString text =
      ini.ReadString(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), QStringLiteral("65"));
  // The default appears twice: "65" stands in for a missing entry, 65 for text that is not an
  // integer.
  return static_cast<int16_t>(StrToIntDef(text, 65));
}

QString FechaServidor(TDateTime pDTFecha) {
  const TIniFile ini(MapSuitePath(QStringLiteral("C:\\Nivara\\Version\\Textos.ini")));
  const QString pattern =
      ini.ReadString(QStringLiteral("FormatoFechaServidor"), QStringLiteral("Formato"), QString());
  if (pattern.isEmpty())
    throw Exception(QStringLiteral("No se ha configurado un formato para fecha de servidor"));
  return FormatDateTime(pattern, pDTFecha);
}

} // namespace nm::data
