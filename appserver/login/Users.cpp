/*
 * Saves a user and the companies it may enter in one transaction, so a failure part way leaves
 * neither half behind. The stored spelling of the code is looked up first, because the later
 * statements and the returned value depend on it. The user row is then updated, or inserted if
 * there was none, and the missing company rows are added.
 */
#include "appserver/login/Users.h"

#include "framework/data/SDatabase.h"
#include "platform/Exception.h"

namespace nm {

QString SaveUser(SDatabase &db, const QString &given, const QString &name, const QString &type,
                 const QString &passwordHash, const QList<int16_t> &companies) {
  QString user = given;
  TParams p;
  p.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(user);
  p.CreateParam(TFieldType::ftString, QStringLiteral("NOM_USUA")).SetAsString(name);
  p.CreateParam(TFieldType::ftString, QStringLiteral("TIP_USUA")).SetAsString(type);
  p.CreateParam(TFieldType::ftString, QStringLiteral("PAS_HASH")).SetAsString(passwordHash);
  // The update writes this too, so saving an existing user sets ACT_ESTA to 'A' whatever it held
  // before.
  p.CreateParam(TFieldType::ftString, QStringLiteral("ACT_ESTA")).SetAsString(QStringLiteral("A"));
  db.StartTransaction();
  try {
    // The login finds users without regard to case; so does this, or `ana` beside `ANA` would be
    // a second user sharing ANA's logins.
    {
      QSqlQuery q = db.Execute(QStringLiteral("SELECT COD_USUA FROM GN_USUAR WHERE UPPER(COD_USUA) "
                                              "= UPPER(:COD_USUA)"),
                               p);
      if (q.next())
        user = q.value(0).toString();
      q.finish();
    }
    // The UPDATE below compares the code exactly. Given `ana` with `ANA` stored, it must be sent
    // `ANA`, or it would match no row and the INSERT would add a second user.
    p.ParamByName(QStringLiteral("COD_USUA")).SetAsString(user);
    const int updated =
        db.ExecSQL(QStringLiteral("UPDATE GN_USUAR SET NOM_USUA = :NOM_USUA, "
                                  "TIP_USUA = :TIP_USUA, PAS_HASH = :PAS_HASH, "
                                  "ACT_ESTA = :ACT_ESTA WHERE COD_USUA = :COD_USUA"),
                   p);
    // The count of updated rows tells whether the user exists: 0 means the code is new.
    if (updated == 0)
      db.ExecSQL(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, TIP_USUA, PAS_HASH, "
                                "ACT_ESTA) VALUES (:COD_USUA, :NOM_USUA, :TIP_USUA, :PAS_HASH, "
                                ":ACT_ESTA)"),
                 p);
    for (const int16_t company : companies) {
      TParams c;
      c.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(user);
      c.CreateParam(TFieldType::ftSmallint, QStringLiteral("COD_EMPR")).SetAsSmallInt(company);
      // Checked one company at a time inside the transaction, so a company listed twice finds the
      // row its first pass added and is not inserted again.
      QSqlQuery q = db.Execute(QStringLiteral("SELECT 1 FROM GN_USUEM WHERE UPPER(COD_USUA) = "
                                              "UPPER(:COD_USUA) AND COD_EMPR = :COD_EMPR"),
                               c);
      const bool exists = q.next();
      q.finish();
      if (!exists)
        db.ExecSQL(QStringLiteral("INSERT INTO GN_USUEM (COD_USUA, COD_EMPR) VALUES (:COD_USUA, "
                                  ":COD_EMPR)"),
                   c);
    }
    db.Commit();
  } catch (...) {
    // Undoes the user row as well when a company row fails; the caller gets the original error.
    db.Rollback();
    throw;
  }
  return user;
}

} // namespace nm
