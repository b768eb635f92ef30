/*
 * Loads a small demonstration data set in two independent steps, the generation's data and the
 * geography. Each step first probes one table and is skipped when that table has any row, so a
 * database holding only one of the two sets gets the other.
 */
#include "appserver/commands/DemoDatabase.h"

#include "framework/data/SDatabase.h"

#include "appserver/generation/DemoData.h"

namespace nm {

namespace {

bool exists(SDatabase &db, const QString &sql) {
  QSqlQuery q = db.Execute(sql, TParams());
  return q.next();
}

} // namespace

void FillServerDemoData(SDatabase &db) {
  // Companies, parameters and movements of the generation; once only.
  if (!exists(db, QStringLiteral("SELECT 1 FROM GN_EMPRE")))
    generation::FillDemoData(db);
  FillDemoGeography(db);
}

void FillDemoGeography(SDatabase &db) {
  if (exists(db, QStringLiteral("SELECT 1 FROM GN_PAISE")))
    return;
  // The geography of the lookups: two countries, two departments, municipalities, a locality.
  db.StartTransaction();
  // Both tables are filled in one transaction, so the probe of GN_PAISE alone can stand for
  // GN_DIVIP too: a failure leaves neither filled and the next run tries again.
  try {
    db.ExecSQL(QStringLiteral("INSERT INTO GN_PAISE (COD_PAIS, NOM_PAIS, ABR_PAIS, IND_PAIS, "
                              "COD_MONE, ACT_ESTA) VALUES (169, 'COLOMBIA', 'COL', 57, 1, 'A')"));
    db.ExecSQL(QStringLiteral("INSERT INTO GN_PAISE (COD_PAIS, NOM_PAIS, ABR_PAIS, IND_PAIS, "
                              "COD_MONE, ACT_ESTA) VALUES (218, 'ECUADOR', 'ECU', 593, 2, 'A')"));
    // Zeros mark the level of a row: (169, 5, 0, 0) is a department, (169, 5, 1, 0) a municipality
    // in it and (169, 5, 1, 7) a locality of that municipality.
    const char *const divip[] = {
        "(169, 5, 0, 0, 'ANTIOQUIA')",
        "(169, 5, 1, 0, 'MEDELLIN')",
        "(169, 5, 1, 7, 'SAN ANTONIO DE PRADO')",
        "(169, 5, 88, 0, 'BELLO')",
        "(169, 11, 0, 0, 'BOGOTA D.C.')",
        "(169, 11, 1, 0, 'BOGOTA')",
    };
    for (const char *row : divip)
      db.ExecSQL(QStringLiteral("INSERT INTO GN_DIVIP (COD_PAIS, COD_DPTO, COD_MPIO, COD_LOCA, "
                                "NOM_MPIO) VALUES ") +
                 QString::fromLatin1(row));
    db.Commit();
  } catch (...) {
    db.Rollback();
    throw;
  }
}

} // namespace nm
