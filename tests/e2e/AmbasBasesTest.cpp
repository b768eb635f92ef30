// The same server on a SQLite file and on PostgreSQL must generate the same interface files: for
// every demo document of both companies, the same result, counters and file bytes (the header's
// moment of generation aside, which is the only part that may differ from run to run).

#include "appserver/generation/DemoData.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/DateTime.h"
#include "screen/ConsultasNmIcEnt.h"
#include "tests/e2e/ServidorE2e.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

struct Salida {
  int32_t resultado = -1;
  QString contadores;
  QByteArray archivo;
};

// Positions 99-112 of the header (1-based) hold the moment of generation.
QByteArray SinMomento(QByteArray archivo) {
  if (archivo.size() >= 112)
    archivo.replace(98, 14, QByteArray(14, '*'));
  return archivo;
}

Salida Generar(const test::TServidorE2e &servidor, int empresa, const QString &documento) {
  servidor.Activar();
  SDCOMConnection cnx;
  cnx.SetServerGUID(QStringLiteral("{CA57A568-E356-4074-B9F3-6773DE263E7A}"));
  cnx.SetServerName(QStringLiteral("QNmIcEnt.QNmIcEntDmr"));
  Variant datos =
      VarArrayOf({Variant(QStringLiteral("NOMINA")), Variant(servidor.Usuario()),
                  Variant(servidor.Clave()), Variant(QStringLiteral("U")),
                  Variant(QString::number(empresa)), Variant(QStringLiteral("QNmIcEnt")),
                  Variant(QString()), Variant(QStringLiteral("DCOM")), Variant(QString())});
  Variant respuesta;
  QString mensaje;
  Salida s;
  if (cnx.AppServer().ProgramLogin(datos, respuesta, mensaje).AsInteger() != 0) {
    ADD_FAILURE() << "login to company " << empresa << ": " << mensaje.toStdString();
    return s;
  }
  QString sql;
  for (const QString &linea : nmicent::ConsultaNmIcEnt().Sql)
    sql += linea + QStringLiteral("\r\n");
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  Variant pedido = VarArrayOf({Variant(QStringLiteral("Procesar")), respuesta.At(0),
                               Variant(QStringLiteral("{00000000-0000-0000-0000-000000000002}")),
                               Variant(sql), Variant::FromDate(EncodeDate(y, m, 1)),
                               Variant::FromDate(EncodeDate(y, m, DaysInAMonth(y, m))),
                               Variant(documento), Variant(false)});
  Variant salida;
  s.resultado = cnx.AppServer().Generic(pedido, salida).AsInteger();
  s.contadores = QStringLiteral("avisos %1, nombre %2, detalles %3, movimientos %4, fallas %5")
                     .arg(salida.At(1).AsInteger())
                     .arg(salida.At(2).AsString())
                     .arg(salida.At(4).AsInteger())
                     .arg(salida.At(5).AsInteger())
                     .arg(salida.At(6).AsInteger());
  s.archivo = salida.At(3).AsBytes();
  return s;
}

TEST(AmbasBases, SQLiteAndPostgresGenerateTheSameFiles) {
  NM_REQUIRE_PG();
  test::TServidorE2e sqlite(test::TServidorE2e::TBase::SQLite);
  test::TServidorE2e pg(test::TServidorE2e::TBase::PG);
  ASSERT_TRUE(sqlite.Listo());
  ASSERT_TRUE(pg.Listo());
  ASSERT_TRUE(pg.EnPostgres());
  int conArchivo = 0;
  for (const generation::DemoDocument &doc : generation::DemoDocuments()) {
    SCOPED_TRACE(doc.document.toStdString());
    const Salida a = Generar(sqlite, doc.company, doc.document);
    const Salida b = Generar(pg, doc.company, doc.document);
    EXPECT_EQ(b.resultado, a.resultado);
    EXPECT_EQ(b.contadores, a.contadores);
    EXPECT_EQ(SinMomento(b.archivo), SinMomento(a.archivo))
        << "PostgreSQL:\n"
        << b.archivo.toStdString() << "\nSQLite:\n"
        << a.archivo.toStdString();
    // Clean and unbalanced documents give their file; the ones with faults give none.
    EXPECT_EQ(a.archivo.isEmpty(), doc.outcome == generation::DemoOutcome::Faults)
        << a.resultado << ", " << a.contadores.toStdString();
    conArchivo += a.archivo.isEmpty() ? 0 : 1;
  }
  EXPECT_GT(conArchivo, 0) << "no document gave a file to compare";
}

} // namespace
} // namespace nm
