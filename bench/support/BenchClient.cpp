/*
 * Prepares a server for a benchmark through one-shot server commands, then builds what a client
 * sends to it: the names for the connection, the login data and the run request. The month bounds
 * read the current date on each call, so the requested period moves with the calendar. The hash
 * lets two result files be compared although their first lines differ.
 */
#include "bench/support/BenchClient.h"

#include "framework/remote/SDCOMConnection.h"
#include "framework/remote/ServerIdentity.h"
#include "tests/support/PreviewText.h"

#include <QCryptographicHash>
#include <QDate>
#include <QUuid>

namespace nm::bench {

bool PrepareDemoServer(ServerProcess &server,
                       const std::vector<std::pair<QString, QString>> &users) {
  if (!server.Ready() || !server.Command({QStringLiteral("init"), QStringLiteral("--demo")}))
    return false;
  // The password goes in on standard input, ended by a newline, and so stays out of the command's
  // arguments. The first failure ends the loop; users added before it stay.
  for (const auto &[user, password] : users)
    if (!server.Command(
            {QStringLiteral("adduser"), user, QStringLiteral("--company"), QStringLiteral("1")},
            password.toUtf8() + '\n'))
      return false;
  return true;
}

void NameServer(SDCOMConnection &cnx) {
  cnx.SetServerGUID(kServerClassId);
  cnx.SetServerName(kServerProgId);
}

Variant LoginDataOf(const QString &user, const QString &password) {
  return LoginData{QStringLiteral("NOMINA"),
                   user,
                   password,
                   QStringLiteral("U"),
                   1,
                   QStringLiteral("QNmIcEnt"),
                   QStringLiteral("127.0.0.1"),
                   QStringLiteral("DCOM")}
      .ToVariant();
}

TDateTime FirstDayOfMonth() {
  const QDate t = QDate::currentDate();
  return EncodeDate(t.year(), t.month(), 1);
}

TDateTime LastDayOfMonth() {
  const QDate t = QDate::currentDate();
  // daysInMonth knows leap years: 29 for February 2024, 28 for February 2023.
  return EncodeDate(t.year(), t.month(), t.daysInMonth());
}

ProcesarRequest MonthRun(int32_t session, const QString &document) {
  return {session,
          QUuid::createUuid().toString(QUuid::WithBraces).toUpper(),
          test::ClientPreviewText(),
          FirstDayOfMonth(),
          LastDayOfMonth(),
          document};
}

QString BodySha256(const QByteArray &file) {
  // Only the first CRLF counts: for "H\r\nA\r\nB" the hash covers "A\r\nB". A file without one is
  // hashed whole.
  const qsizetype firstLine = file.indexOf("\r\n");
  const QByteArray body = firstLine < 0 ? file : file.mid(firstLine + 2);
  return QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
}

} // namespace nm::bench
