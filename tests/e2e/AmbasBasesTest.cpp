// The same server on a SQLite file and on PostgreSQL must generate the same interface files: for
// every demo document of both companies, the same result, counters and file bytes (the header's
// moment of generation aside, which is the only part that may differ from run to run).

#include "appserver/generation/DemoData.h"
#include "platform/Guid.h"
#include "tests/e2e/E2eServer.h"
#include "tests/e2e/SendProcesar.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

struct Salida {
  int32_t result = -1;
  QString contadores;
  QByteArray archivo;
};

// Positions 99-112 of the header (1-based) hold the moment of generation.
QByteArray SinMomento(QByteArray archivo) {
  if (archivo.size() >= 112)
    archivo.replace(98, 14, QByteArray(14, '*'));
  return archivo;
}

Salida Generar(const test::E2eServer &servidor, int empresa, const QString &documento) {
  const test::ProcesarOutcome proceso =
      test::SendProcesar(servidor, empresa, documento, CreateGuidText());
  const ProcesarReply &salida = proceso.reply;
  Salida s;
  if (proceso.result < 0)
    return s;
  s.result = proceso.result;
  s.contadores = QStringLiteral("avisos %1, nombre %2, detalles %3, movimientos %4, fallas %5")
                     .arg(salida.warnings)
                     .arg(salida.fileName)
                     .arg(salida.detailsWritten)
                     .arg(salida.movementsRead)
                     .arg(salida.faults);
  s.archivo = salida.bytes;
  return s;
}

TEST(AmbasBases, SQLiteAndPostgresGenerateTheSameFiles) {
  NM_REQUIRE_PG();
  test::E2eServer sqlite(test::E2eServer::Database::SQLite);
  test::E2eServer pg(test::E2eServer::Database::PG);
  ASSERT_TRUE(sqlite.Ready());
  ASSERT_TRUE(pg.Ready());
  ASSERT_TRUE(pg.OnPostgres());
  int conArchivo = 0;
  for (const generation::DemoDocument &doc : generation::DemoDocuments()) {
    SCOPED_TRACE(doc.document.toStdString());
    const Salida a = Generar(sqlite, doc.company, doc.document);
    const Salida b = Generar(pg, doc.company, doc.document);
    EXPECT_EQ(b.result, a.result);
    EXPECT_EQ(b.contadores, a.contadores);
    EXPECT_EQ(SinMomento(b.archivo), SinMomento(a.archivo))
        << "PostgreSQL:\n"
        << b.archivo.toStdString() << "\nSQLite:\n"
        << a.archivo.toStdString();
    // Clean and unbalanced documents give their file; the ones with faults give none.
    EXPECT_EQ(a.archivo.isEmpty(), doc.outcome == generation::DemoOutcome::Faults)
        << a.result << ", " << a.contadores.toStdString();
    conArchivo += a.archivo.isEmpty() ? 0 : 1;
  }
  EXPECT_GT(conArchivo, 0) << "no document gave a file to compare";
}

} // namespace
} // namespace nm
