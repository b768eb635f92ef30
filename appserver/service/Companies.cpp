/*
 * Writes the master rows the module depends on, its own program row and the companies, by looking
 * for the row first and inserting it when it is missing. An existing program row is left alone,
 * while an existing company is updated and marked active again.
 */
#include "appserver/service/Companies.h"

#include "framework/data/SDatabase.h"

#include <QSqlQuery>

namespace nm {

namespace {

TParams companyKey(int16_t code) {
  TParams p;
  p.CreateParam(TFieldType::ftSmallint, QStringLiteral("COD_EMPR")).SetAsSmallInt(code);
  return p;
}

} // namespace

void RegisterModuleProgram(SDatabase &db) {
  TParams p;
  p.CreateParam(TFieldType::ftString, QStringLiteral("COD_PROG"))
      .SetAsString(QString::fromUtf16(kModuleProgram));
  QSqlQuery q = db.Execute(QStringLiteral("SELECT 1 FROM GN_PROGR WHERE COD_PROG = :COD_PROG"), p);
  const bool exists = q.next();
  // Ends the read before the same database is used for the insert.
  q.finish();
  if (!exists)
    db.ExecSQL(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG, ACT_ESTA) VALUES "
                              "(:COD_PROG, 'Interfaz Contable Enterprise', 'A')"),
               p);
}

bool CompanyExists(SDatabase &db, int16_t code) {
  QSqlQuery q = db.Execute(QStringLiteral("SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = :COD_EMPR"),
                           companyKey(code));
  return q.next();
}

void SaveCompany(SDatabase &db, const TCompany &company) {
  // Both the update and the insert below use this same set of three parameters, so their
  // placeholders must match its names.
  TParams p = companyKey(company.code);
  p.CreateParam(TFieldType::ftString, QStringLiteral("NOM_EMPR")).SetAsString(company.name);
  p.CreateParam(TFieldType::ftFloat, QStringLiteral("NIT_EMPR")).SetAsFloat(company.nit);
  // The lookup and the writes share the transaction, so a failure while storing the division also
  // undoes the name and tax number.
  db.StartTransaction();
  try {
    if (CompanyExists(db, company.code)) {
      db.ExecSQL(QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = :NOM_EMPR, NIT_EMPR = :NIT_EMPR, "
                                "ACT_ESTA = 'A' WHERE COD_EMPR = :COD_EMPR"),
                 p);
    } else {
      db.ExecSQL(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, ACT_ESTA) "
                                "VALUES (:COD_EMPR, :NOM_EMPR, :NIT_EMPR, 'A')"),
                 p);
    }
    if (company.division) {
      // A separate statement, so that an unset division leaves the column untouched.
      TParams d = companyKey(company.code);
      d.CreateParam(TFieldType::ftSmallint, QStringLiteral("COD_DIFL"))
          .SetAsSmallInt(*company.division);
      db.ExecSQL(
          QStringLiteral("UPDATE GN_EMPRE SET COD_DIFL = :COD_DIFL WHERE COD_EMPR = :COD_EMPR"), d);
    }
    db.Commit();
  } catch (...) {
    db.Rollback();
    throw;
  }
}

} // namespace nm
