/*
 * Keeps server instances as GN_INSRV rows, so all state but the sweep time lives in the database.
 * Create inserts a row with no login, SetLogin fills the login columns, and Use reads them back,
 * checks them against the user's row and refreshes FEC_ULTI. That timestamp drives expiry
 * everywhere: Use, RequireRoom, Count and DropExpired compare it with the same idle cutoff. A null
 * COD_USUA marks an instance without a login, which is the state Create and clearLogin leave
 * behind.
 */
#include "appserver/service/Instances.h"

#include "appserver/login/Sessions.h"
#include "framework/data/SDatabase.h"
#include "framework/remote/ServerErrors.h"
#include "platform/DateTime.h"

#include <QLoggingCategory>
#include <QSqlQuery>

#include <sodium.h>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace nm {

namespace {

constexpr double kMsPerDay = 86400000.0;

// Use raises this for both an unknown and an expired token, so the caller gets one message for
// either. Being noreturn, it lets callers go on as if the row exists.
[[noreturn]] void Gone() {
  throw EUnauthenticated(QStringLiteral("La instancia del servidor no existe o ha caducado; "
                                        "vuelva a conectarse"));
}

// Needed before any other libsodium call. Repeating it is harmless: sodium_init returns 1 when the
// library is already initialised, so only a negative result is a failure.
void InitSodium() {
  if (sodium_init() < 0)
    throw EInOutError(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
}

// Starts the parameter list of each statement that addresses one instance. Callers add their own
// parameters to it, and the SQL must name the key :P_HAS_TOKE.
TParams KeyParam(const QString &token) {
  TParams p;
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_HAS_TOKE")).SetAsString(InstanceKey(token));
  return p;
}

// TDateTime counts in days, so the span is converted first: 8 hours is 28800000 ms / 86400000 =
// 0.333 days before now.
TDateTime Before(std::chrono::milliseconds span) {
  return Now() - static_cast<double>(span.count()) / kMsPerDay;
}

} // namespace

// The digest has no salt, so the same token gives the same 64 lowercase digits in every server
// process, and rows can be found by equality. Changing the hash or the encoding would make
// existing rows unreachable.
QString InstanceKey(const QString &token) {
  InitSodium();
  const QByteArray text = token.toUtf8();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(text.constData()),
                     static_cast<unsigned long long>(text.size()));
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

TInstanceStore::TInstanceStore(SDatabase &db, TSessionStore &sessions, TInstanceLimits limits)
    : db_(db), sessions_(sessions), limits_(limits) {}

QString NewInstanceToken() {
  InitSodium();
  unsigned char bytes[16];
  // Whoever presents the token is taken for the instance, so its bytes come from libsodium's
  // cryptographic generator.
  randombytes_buf(bytes, sizeof bytes);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

QString TInstanceStore::Create() {
  QString token = NewInstanceToken();
  TParams p = KeyParam(token);
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_AHORA")).SetAsDateTime(Now());
  db_.ExecSQL(QStringLiteral("INSERT INTO GN_INSRV (HAS_TOKE, FEC_CREA, FEC_ULTI) VALUES "
                             "(:P_HAS_TOKE, :P_AHORA, :P_AHORA)"),
              p);
  return token;
}

void TInstanceStore::Release(const QString &token) {
  db_.ExecSQL(QStringLiteral("DELETE FROM GN_INSRV WHERE HAS_TOKE = :P_HAS_TOKE"), KeyParam(token));
}

TInstanceUse TInstanceStore::Use(const QString &token) {
  // With the default 8 hours a tenth is 48 minutes, so the minute wins; with an idle limit of 5
  // minutes the interval is 30 seconds.
  const auto touchEvery =
      std::min<std::chrono::milliseconds>(limits_.idle / 10, std::chrono::minutes(1));
  TParams p = KeyParam(token);
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_CADUCA"))
      .SetAsDateTime(Before(limits_.idle));
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_TOCAR"))
      .SetAsDateTime(Before(touchEvery));
  bool expired = false, touch = false;
  TInstanceUse use;
  {
    // The login's user comes along in the same read: whether it still exists (U.COD_USUA), is
    // active, has the same password and still has the login's company.
    QSqlQuery q = db_.Execute(
        QStringLiteral(
            "SELECT I.COD_USUA, I.NOM_USUA, I.TIP_USUA, I.COD_EMPR, I.RMT_SESI, I.COD_PROG, "
            "I.NOM_ALIA, I.DIR_CLIE, I.NOM_PROT, CASE WHEN I.FEC_ULTI < :P_CADUCA THEN 1 ELSE 0 "
            "END, CASE WHEN I.FEC_ULTI < :P_TOCAR THEN 1 ELSE 0 END, I.VER_CLAV, U.COD_USUA, "
            "U.ACT_ESTA, U.VER_CLAV, CASE WHEN I.COD_EMPR = 0 OR EXISTS (SELECT 1 FROM GN_USUEM E "
            "WHERE UPPER(E.COD_USUA) = UPPER(I.COD_USUA) AND E.COD_EMPR = I.COD_EMPR) THEN 1 ELSE "
            "0 END FROM GN_INSRV I LEFT JOIN GN_USUAR U ON UPPER(U.COD_USUA) = UPPER(I.COD_USUA) "
            "WHERE I.HAS_TOKE = :P_HAS_TOKE"),
        p);
    // The LEFT JOIN keeps the instance's row even when there is no matching user, so no row at all
    // can only mean an unknown token.
    if (!q.next())
      Gone();
    // Only noted here: the writes that follow from both flags wait until the block has ended and
    // the query is destroyed.
    expired = q.value(9).toInt() != 0;
    touch = q.value(10).toInt() != 0;
    if (!q.value(0).isNull()) {
      TLoginContext l;
      l.user = q.value(0).toString();
      l.userName = q.value(1).toString();
      l.userType = q.value(2).toString();
      l.company = static_cast<int16_t>(q.value(3).toInt());
      l.sessionId = q.value(4).toInt();
      l.program = q.value(5).toString();
      l.alias = q.value(6).toString();
      l.clientIp = q.value(7).toString();
      l.protocol = q.value(8).toString();
      // Column 11, because 9 and 10 are the two time flags. This is the version stored at login,
      // compared below with the user's present one in column 14.
      l.passwordVersion = q.value(11).toInt();
      // The same refusals, in the same order, as a login of that user would meet now.
      if (q.value(12).isNull())
        use.revoked =
            QStringLiteral("El usuario %1 ya no existe; no puede continuar la sesión").arg(l.user);
      else if (q.value(13).toString().trimmed().compare(QLatin1String("I"), Qt::CaseInsensitive) ==
               0)
        use.revoked =
            QStringLiteral("El usuario %1 está inactivo; no puede iniciar sesión").arg(l.user);
      else if (q.value(14).toInt() != l.passwordVersion)
        use.revoked = QStringLiteral("La contraseña del usuario %1 cambió después de iniciar "
                                     "sesión; vuelva a iniciar sesión")
                          .arg(l.user);
      else if (q.value(15).toInt() == 0)
        use.revoked = QStringLiteral("El usuario %1 no tiene acceso a la empresa %2")
                          .arg(l.user)
                          .arg(l.company);
      // Login and revoked are never both set. Both stay empty for an instance that has not logged
      // in.
      if (use.revoked.isEmpty())
        use.login = l;
    }
  }
  // Expiry comes before revocation: an expired row is deleted whatever its login's state.
  if (expired) {
    Release(token);
    Gone();
  }
  if (!use.revoked.isEmpty()) {
    // Logged out at once: the instance no longer counts as the user's, and its next calls find
    // no login to check.
    qCWarning(lcServer) << "login of an instance revoked:" << use.revoked;
    // Returns before the touch below, so a revoked call does not extend the instance's life.
    clearLogin(token);
    return use;
  }
  if (touch) {
    TParams t = KeyParam(token);
    t.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_AHORA")).SetAsDateTime(Now());
    db_.ExecSQL(QStringLiteral("UPDATE GN_INSRV SET FEC_ULTI = :P_AHORA WHERE HAS_TOKE = "
                               ":P_HAS_TOKE"),
                t);
  }
  return use;
}

// The row and its FEC_ULTI stay, so the token can log in again until it expires. VER_CLAV also
// stays, but Use ignores it while COD_USUA is null and SetLogin overwrites it.
void TInstanceStore::clearLogin(const QString &token) {
  db_.ExecSQL(QStringLiteral("UPDATE GN_INSRV SET COD_USUA = NULL, NOM_USUA = NULL, TIP_USUA = "
                             "NULL, COD_EMPR = NULL, RMT_SESI = NULL, COD_PROG = NULL, NOM_ALIA = "
                             "NULL, DIR_CLIE = NULL, NOM_PROT = NULL WHERE HAS_TOKE = "
                             ":P_HAS_TOKE"),
              KeyParam(token));
}

// Leaves out the instance's own row, so logging in again on it takes no extra place, and expired
// rows not yet swept. With perUser 64, 63 others pass and 64 are refused.
void TInstanceStore::RequireRoom(const QString &token, const QString &user) {
  {
    TParams p = KeyParam(token);
    p.CreateParam(TFieldType::ftString, QStringLiteral("P_COD_USUA")).SetAsString(user);
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_CADUCA"))
        .SetAsDateTime(Before(limits_.idle));
    QSqlQuery q = db_.Execute(
        QStringLiteral("SELECT COUNT(*) FROM GN_INSRV WHERE UPPER(COD_USUA) = UPPER(:P_COD_USUA) "
                       "AND HAS_TOKE <> :P_HAS_TOKE AND FEC_ULTI >= :P_CADUCA"),
        p);
    const int held = q.next() ? q.value(0).toInt() : 0;
    if (held >= limits_.perUser)
      throw EInstanceLimit(
          QStringLiteral("El usuario %1 ya tiene abiertas %2 instancias del servidor, el máximo "
                         "permitido ([Server] MaxInstancesPerUser); cierre alguna o espere a que "
                         "caduquen")
              .arg(user)
              .arg(held));
  }
}

void TInstanceStore::SetLogin(const QString &token, const TLoginContext &login) {
  TParams p = KeyParam(token);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_COD_USUA")).SetAsString(login.user);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_NOM_USUA")).SetAsString(login.userName);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_TIP_USUA")).SetAsString(login.userType);
  p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(login.company);
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_RMT_SESI")).SetAsInteger(login.sessionId);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_COD_PROG")).SetAsString(login.program);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_NOM_ALIA")).SetAsString(login.alias);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_DIR_CLIE")).SetAsString(login.clientIp);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_NOM_PROT")).SetAsString(login.protocol);
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_VER_CLAV"))
      .SetAsInteger(login.passwordVersion);
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_AHORA")).SetAsDateTime(Now());
  // No row updated means the instance was removed in the meantime.
  if (db_.ExecSQL(QStringLiteral("UPDATE GN_INSRV SET COD_USUA = :P_COD_USUA, NOM_USUA = "
                                 ":P_NOM_USUA, TIP_USUA = :P_TIP_USUA, COD_EMPR = :P_COD_EMPR, "
                                 "RMT_SESI = :P_RMT_SESI, COD_PROG = :P_COD_PROG, NOM_ALIA = "
                                 ":P_NOM_ALIA, DIR_CLIE = :P_DIR_CLIE, NOM_PROT = :P_NOM_PROT, "
                                 "VER_CLAV = :P_VER_CLAV, FEC_ULTI = :P_AHORA WHERE HAS_TOKE = "
                                 ":P_HAS_TOKE"),
                  p) == 0)
    Gone();
  // The count must follow the update, so that simultaneous logins see each other. With 63 held and
  // a limit of 64, two that both write first each count 64 others, and both are refused.
  try {
    RequireRoom(token, login.user);
  } catch (const EInstanceLimit &) {
    // Also drops any earlier login of this instance, since the update has already replaced it.
    clearLogin(token);
    throw;
  }
}

int TInstanceStore::Count() {
  TParams p;
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_CADUCA"))
      .SetAsDateTime(Before(limits_.idle));
  QSqlQuery q =
      db_.Execute(QStringLiteral("SELECT COUNT(*) FROM GN_INSRV WHERE FEC_ULTI >= :P_CADUCA"), p);
  return q.next() ? q.value(0).toInt() : 0;
}

void TInstanceStore::DropExpired(bool now) {
  const auto every =
      std::min<std::chrono::milliseconds>(limits_.idle / 10, std::chrono::minutes(1));
  // A steady clock, so changes to the system time neither hold back nor hasten the sweep.
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  int64_t last = lastSweepMs_.load();
  // When several threads find the sweep due, the exchange succeeds for one and the rest return.
  if (!now && (nowMs - last < every.count() || !lastSweepMs_.compare_exchange_strong(last, nowMs)))
    return;
  // Needed for a forced sweep, which skips the exchange, so that it too postpones the next regular
  // one.
  lastSweepMs_ = nowMs;
  const TDateTime cutoff = Before(limits_.idle);
  TParams p;
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_CADUCA")).SetAsDateTime(cutoff);
  // Instances go first, so the sessions they held already count as unheld when RemoveUnheld runs
  // with the same cutoff.
  db_.ExecSQL(QStringLiteral("DELETE FROM GN_INSRV WHERE FEC_ULTI < :P_CADUCA"), p);
  sessions_.RemoveUnheld(cutoff);
}

} // namespace nm
