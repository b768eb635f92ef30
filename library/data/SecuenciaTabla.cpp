#include "library/data/SecuenciaTabla.h"

#include "framework/data/SDatabase.h"
#include "framework/data/SQuery.h"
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

QString SqlBloqueoRmt(TSqlDialect dialecto) {
  switch (dialecto) {
  case TSqlDialect::PG:
  case TSqlDialect::ORA:
    return SqlContadorRmt() + QStringLiteral(" FOR UPDATE");
  case TSqlDialect::MSSQL:
    // The range lock also keeps a missing counter row missing until this allocation ends.
    return QStringLiteral(
        " SELECT RMT_MAXI  FROM GN_CORMT WITH (UPDLOCK, HOLDLOCK)  WHERE "
        "(COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) ");
  default:
    return QString();
  }
}

namespace {

void Parametros(SQuery &q, qint16 empresa, const QString &tabla) {
  q.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
  if (TParam *nombre = q.Params().FindParam(QStringLiteral("P_NOM_TABL")))
    nombre->SetAsString(tabla);
}

// Counter query, maximum query and the one write, on the calling transaction. insercion tells
// whether the write is the first insert of the counter row.
qint32 Asignar(SQuery &q, TSqlDialect dialecto, qint16 empresa, const QString &tabla,
               const QString &columna, bool &insercion) {
  std::optional<qint32> contador;
  for (int lectura = 1;; ++lectura) {
    bool bloqueada = false;
    const QString bloqueo = SqlBloqueoRmt(dialecto);
    if (!bloqueo.isEmpty()) {
      q.SetSQL({bloqueo});
      Parametros(q, empresa, tabla);
      q.Open();
      bloqueada = !q.IsEmpty();
      q.Close();
    }
    q.SetSQL({SqlContadorRmt()});
    Parametros(q, empresa, tabla);
    q.Open();
    contador.reset();
    if (!q.IsEmpty()) {
      // A counter row without a number counts as 0: it is rewritten, never duplicated.
      const Variant valor = q.FieldByName(QStringLiteral("RMT_MAXI")).Value();
      contador = valor.IsNull() ? 0 : valor.AsInteger();
    }
    q.Close();
    // A counter row committed by another allocator between the lock and the read was not locked:
    // lock it now that it is visible.
    if (bloqueo.isEmpty() || bloqueada || !contador)
      break;
    if (lectura == 3)
      throw EDatabaseError(QStringLiteral("GenerarRMT: no se pudo bloquear el contador de la tabla "
                                          "%1 en GN_CORMT.")
                               .arg(tabla));
  }

  q.SetSQL({SqlMaximoRmt(tabla, columna)});
  Parametros(q, empresa, tabla);
  q.Open();
  const Variant maximo = q.FieldByName(QStringLiteral("SECUENCIAL")).Value();
  const qint32 mayor = maximo.IsNull() ? 0 : maximo.AsInteger();
  q.Close();

  const qint32 numero = SiguienteRmt(contador, mayor);
  insercion = !contador;
  q.SetSQL({contador ? SqlActualizacionRmt() : SqlInsercionRmt()});
  Parametros(q, empresa, tabla);
  q.ParamByName(QStringLiteral("P_RMT_MAXI")).SetAsInteger(numero);
  q.ExecSQL();
  return numero;
}

} // namespace

int32_t GenerarRMT(SDatabase &database, const Variant &pDataIn) {
  const qint16 empresa = EmpresaRmt(pDataIn[0].AsInteger());
  const QString tabla = pDataIn[1].AsString();
  const QString columna = pDataIn[2].AsString();
  if (!EsIdentificadorSimple(tabla) || !EsIdentificadorSimple(columna))
    throw EDatabaseError(QStringLiteral("GenerarRMT: la tabla '%1' o la columna '%2' no es un "
                                        "nombre válido (solo letras, dígitos, '_' y '.').")
                             .arg(tabla, columna));
  database.Open();
  const TSqlDialect dialecto = database.Dialect();
  SQuery q;
  q.SetDatabase(&database);
  bool insercion = false;
  if (database.InTransaction())
    return Asignar(q, dialecto, empresa, tabla, columna, insercion);

  // Two allocators must never read the same counter: the whole allocation is one transaction
  // that holds the counter row. On PostgreSQL a first counter row inserted by two allocators at
  // once is refused for one of them by the table's key; that one tries again once, and then finds
  // the row.
  for (int intento = 1;; ++intento) {
    insercion = false;
    if (dialecto == TSqlDialect::SQLite)
      database.ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
    else
      database.StartTransaction();
    try {
      const qint32 numero = Asignar(q, dialecto, empresa, tabla, columna, insercion);
      if (dialecto == TSqlDialect::SQLite)
        database.ExecSQL(QStringLiteral("COMMIT"));
      else
        database.Commit();
      return numero;
    } catch (const Exception &) {
      q.Close();
      try {
        if (dialecto == TSqlDialect::SQLite)
          database.ExecSQL(QStringLiteral("ROLLBACK"));
        else
          database.Rollback();
      } catch (const Exception &) {
        // The allocation's own error is the one to report.
      }
      if (!(dialecto != TSqlDialect::SQLite && insercion && intento == 1))
        throw;
    }
  }
}

qint16 EmpresaRmt(qint32 valor) {
  return static_cast<qint16>(static_cast<quint16>(valor & 0xFFFF));
}

} // namespace nm::data
