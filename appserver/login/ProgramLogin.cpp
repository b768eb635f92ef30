#include "appserver/login/ProgramLogin.h"

#include "appserver/login/Passwords.h"
#include "framework/data/SDatabase.h"
#include "framework/remote/ServerErrors.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSqlQuery>

#include <initializer_list>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace nm {

TProgramLogin::TProgramLogin(SDatabase &db, int delayMs, int delayMaxMs)
    : db_(db), throttle_(delayMs, delayMaxMs) {}

namespace {

// A text of the login and its bound: a client could otherwise grow the instances' table, and the
// log, by megabytes at each login.
struct TBoundedText {
  const QString &text;
  int bound;
  const char *field; // as the log names it
  QString what;      // as the client is told
};

// EInvalidRequest for the first text longer than its bound; the log keeps only an excerpt of it.
void checkLengths(std::initializer_list<TBoundedText> texts, const QString &from) {
  for (const TBoundedText &t : texts) {
    if (t.text.size() <= t.bound)
      continue;
    qCWarning(lcServer) << "login refused from" << from << ":" << t.field << "of" << t.text.size()
                        << "characters:" << LogExcerpt(t.text, 40);
    throw EInvalidRequest(QStringLiteral("ProgramLogin: %1 tiene %2 caracteres; admite hasta %3.")
                              .arg(t.what)
                              .arg(t.text.size())
                              .arg(t.bound));
  }
}

} // namespace

TLoginCheck TProgramLogin::Check(const LoginData &data, const QString &peer,
                                 const std::function<bool()> &cancelled,
                                 const TOnDatabase &onDatabase) {
  const int32_t companyCode = data.company;
  const QString userCode = data.user.trimmed();
  const QString from = PeerAddress(peer);
  const QString alias = data.alias.trimmed(), program = data.program.trimmed(),
                clientIp = data.clientIp.trimmed(), protocol = data.protocol.trimmed();
  checkLengths({{alias, kLoginAliasLength, "alias", QStringLiteral("el alias de la conexión")},
                {userCode, kLoginUserLength, "user code", QStringLiteral("el código de usuario")},
                {program, kLoginProgramLength, "program", QStringLiteral("el programa")},
                {clientIp, kLoginAddressLength, "client address",
                 QStringLiteral("la dirección del cliente")},
                {protocol, kLoginProtocolLength, "protocol", QStringLiteral("el protocolo")}},
               from);
  auto refuse = [](int32_t code, const QString &message) {
    TLoginCheck check;
    check.code = code;
    check.message = message;
    return check;
  };
  // The user code is logged as typed (quoted, on one line), the password never.
  const QString shownUser = LogExcerpt(userCode, kLoginUserLength);
  struct {
    QString code, name, type, hash, state;
    int32_t passwordVersion = 0;
    bool company = false; // has the company asked for (or none was)
    TLoginThrottle::Seen failures;
  } user;
  bool found = false;
  OnDatabase(onDatabase, [&] {
    // In the same read: the row's failed logins and the user's access to the company.
    TParams params;
    params.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(userCode);
    params.CreateParam(TFieldType::ftInteger, QStringLiteral("P_CON_EMPR"))
        .SetAsInteger(companyCode != 0 ? 1 : 0);
    params.CreateParam(TFieldType::ftSmallint, QStringLiteral("COD_EMPR"))
        .SetAsSmallInt(companyCode);
    QSqlQuery q = db_.Execute(
        QStringLiteral(
            "SELECT COD_USUA, NOM_USUA, TIP_USUA, PAS_HASH, ACT_ESTA, VER_CLAV, "
            "NUM_FALL, FEC_ESPE, FEC_CHEQ, CASE WHEN :P_CON_EMPR = 0 OR EXISTS (SELECT 1 "
            "FROM GN_USUEM E WHERE UPPER(E.COD_USUA) = UPPER(:COD_USUA) AND "
            "E.COD_EMPR = :COD_EMPR) THEN 1 ELSE 0 END FROM GN_USUAR WHERE "
            "UPPER(COD_USUA) = UPPER(:COD_USUA)"),
        params);
    found = !userCode.isEmpty() && q.next();
    if (found)
      user = {q.value(0).toString(),   q.value(1).toString(),
              q.value(2).toString(),   q.value(3).toString(),
              q.value(4).toString(),   q.value(5).toInt(),
              q.value(9).toInt() != 0, {q.value(6), q.value(7), q.value(8)}};
  });
  // The failures of a user of the table are counted on its row, which every server shares; those
  // of a code that is no user, and of the peer, in this process.
  TLoginThrottle::Claim claim;
  claim.wait = throttle_.Wait(found ? QString() : userCode, from);
  if (claim.wait.count() == 0 && found)
    claim = throttle_.ClaimCheck(db_, user.code, cancelled, &user.failures, onDatabase);
  const std::chrono::milliseconds wait = claim.wait;
  // A claimed check that ends in any other way than a right password ends as a wrong one.
  auto endCheck = qScopeGuard([&] {
    try {
      OnDatabase(onDatabase, [&] { throttle_.EndCheck(db_, user.code, claim, false); });
    } catch (const Exception &e) {
      qCWarning(lcServer) << "failed login of" << user.code << "not recorded:" << e.Message();
    }
  });
  if (claim.count == 0)
    endCheck.dismiss();
  if (wait.count() > 0) {
    qCWarning(lcServer) << "login refused for user" << shownUser << "from" << from
                        << ": too many failed attempts";
    return refuse(1, QStringLiteral("Demasiados intentos fallidos: espere %1 s y vuelva a "
                                    "intentarlo")
                         .arg((wait.count() + 999) / 1000));
  }
  const QString hash = found ? user.hash : DummyPasswordHash();
  const bool valid = VerifyPassword(data.password, hash, cancelled) && found;
  ThrowIfCancelled(cancelled);
  if (!valid) {
    throttle_.Failed(found ? QString() : userCode, from);
    qCWarning(lcServer) << "login refused for user" << shownUser << "from" << from
                        << ": wrong user or password";
    return refuse(1, QStringLiteral("Usuario o contraseña incorrectos"));
  }
  // The password is right: this attempt was no guess.
  endCheck.dismiss();
  OnDatabase(onDatabase, [&] { throttle_.EndCheck(db_, user.code, claim, true); });
  if (user.state.trimmed().compare(QLatin1String("I"), Qt::CaseInsensitive) == 0) {
    qCWarning(lcServer) << "login refused for user" << shownUser << "from" << from
                        << ": inactive user";
    return refuse(1, QStringLiteral("El usuario %1 está inactivo; no puede iniciar sesión")
                         .arg(user.code.trimmed()));
  }
  TLoginContext login;
  login.user = user.code.trimmed();
  login.userName = user.name.trimmed();
  login.userType = user.type.trimmed();
  login.company = static_cast<int16_t>(companyCode);
  login.alias = alias;
  login.program = program;
  login.clientIp = clientIp;
  login.protocol = protocol;
  login.passwordVersion = user.passwordVersion;
  if (!user.company) {
    qCWarning(lcServer) << "login refused for user" << login.user << "from" << from
                        << ": no access to company" << companyCode;
    return refuse(2, QStringLiteral("El usuario %1 no tiene acceso a la empresa %2")
                         .arg(login.user)
                         .arg(companyCode));
  }
  if (NeedsRehash(hash))
    login.passwordVersion =
        rehash(user.code, hash, login.passwordVersion, data.password, onDatabase);
  // The client may have left while the password was checked: then no session is opened for it.
  ThrowIfCancelled(cancelled);
  TLoginCheck passed;
  passed.login = login;
  return passed;
}

void TProgramLogin::Succeeded(const LoginData &data, const QString &peer) {
  throttle_.Succeeded(data.user.trimmed(), PeerAddress(peer));
}

int32_t TProgramLogin::rehash(const QString &storedUser, const QString &oldHash, int32_t version,
                              const QString &password, const TOnDatabase &onDatabase) {
  // Hashes made with other work factors move to the current ones; the login goes on whatever
  // happens here, and a hash changed meanwhile (by adduser) is left as it is. The password is the
  // same, so the user's other logins follow its version instead of ending.
  try {
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("PAS_HASH"))
        .SetAsString(HashPassword(password));
    p.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(storedUser);
    p.CreateParam(TFieldType::ftString, QStringLiteral("PAS_VIEJ")).SetAsString(oldHash);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("VER_VIEJ")).SetAsInteger(version);
    int32_t now = version;
    OnDatabase(onDatabase, [&] {
      db_.StartTransaction();
      try {
        if (db_.ExecSQL(QStringLiteral("UPDATE GN_USUAR SET PAS_HASH = :PAS_HASH WHERE COD_USUA "
                                       "= :COD_USUA AND PAS_HASH = :PAS_VIEJ AND VER_CLAV = "
                                       ":VER_VIEJ"),
                        p) == 1) {
          QSqlQuery v = db_.Execute(
              QStringLiteral("SELECT VER_CLAV FROM GN_USUAR WHERE COD_USUA = :COD_USUA"), p);
          now = v.next() ? v.value(0).toInt() : version;
          v.finish();
          p.CreateParam(TFieldType::ftInteger, QStringLiteral("VER_NUEV")).SetAsInteger(now);
          db_.ExecSQL(QStringLiteral("UPDATE GN_INSRV SET VER_CLAV = :VER_NUEV WHERE "
                                     "UPPER(COD_USUA) = UPPER(:COD_USUA) AND VER_CLAV = :VER_VIEJ"),
                      p);
        }
        db_.Commit();
      } catch (...) {
        db_.Rollback();
        throw;
      }
    });
    qCInfo(lcServer) << "password hash of" << storedUser << "moved to the current work factors";
    return now;
  } catch (const Exception &e) {
    qCWarning(lcServer) << "password hash of" << storedUser << "not renewed:" << e.Message();
  }
  return version;
}

} // namespace nm
