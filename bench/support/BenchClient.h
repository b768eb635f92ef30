#pragma once

// What the soak and the load test share as clients of a real server (ServerProcess): the
// server's preparation (schema, demo data, users of company 1), the connection's naming of the
// server, the login data, a "Procesar" of a demo document over this month, and a run's file
// reduced to what stays the same from one run to the next.

#include "bench/support/ServerProcess.h"
#include "framework/remote/RunMessages.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace nm {
class SDCOMConnection;
}

namespace nm::bench {

// `init --demo`, then `adduser` of each user (code, password) with access to company 1; false
// (the server's output printed) when a command fails.
bool PrepareDemoServer(ServerProcess &server,
                       const std::vector<std::pair<QString, QString>> &users);

// Points the connection at the server's class (found through the registry the server set).
void NameServer(SDCOMConnection &cnx);

// ProgramLogin's data for a user of company 1 from this machine.
Variant LoginDataOf(const QString &user, const QString &password);

// The month of the demo movements: this one.
TDateTime FirstDayOfMonth();
TDateTime LastDayOfMonth();

// "Procesar" of the document over this month, with the preview's text and a new run id.
ProcesarRequest MonthRun(int32_t session, const QString &document);

// The SHA-256 (hexadecimal) of a run's file without its header, whose generation moment differs
// from run to run.
QString BodySha256(const QByteArray &file);

} // namespace nm::bench
