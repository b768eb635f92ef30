#include "library/data/SecuenciaTabla.h"

#include "platform/Exception.h"

#include <limits>

namespace nm::data {

QString SqlContadorRmt() {
  return QStringLiteral(" SELECT RMT_MAXI  FROM GN_CORMT  WHERE (COD_EMPR = :P_COD_EMPR) AND  "
                        "(UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) ");
}

QString SqlMaximoRmt(const QString &tabla, const QString &columna) {
  return QStringLiteral(" SELECT MAX (") + columna + QStringLiteral(") AS SECUENCIAL ") +
         QStringLiteral(" FROM ") + tabla + QStringLiteral(" WHERE (COD_EMPR = :P_COD_EMPR) ");
}

QString SqlActualizacionRmt() {
  return QStringLiteral(" UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = "
                        ":P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) ");
}

QString SqlInsercionRmt() {
  return QStringLiteral(" INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), "
                        ":P_RMT_MAXI) ");
}

bool EsIdentificadorSimple(const QString &nombre) {
  if (nombre.isEmpty())
    return false;
  for (const QChar c : nombre) {
    const char16_t u = c.unicode();
    const bool valido = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                        (u >= u'0' && u <= u'9') || u == u'_' || u == u'.';
    if (!valido)
      return false;
  }
  return true;
}

qint32 SiguienteRmt(std::optional<qint32> contador, qint32 maximo) {
  const qint32 mayor = contador && *contador >= maximo ? *contador : maximo;
  if (mayor == std::numeric_limits<qint32>::max())
    throw EConvertError(QStringLiteral("No quedan números para asignar: el último número emitido "
                                       "es %1.")
                            .arg(mayor));
  return mayor + 1;
}

qint16 EmpresaRmt(qint32 valor) {
  return static_cast<qint16>(static_cast<quint16>(valor & 0xFFFF));
}

} // namespace nm::data
