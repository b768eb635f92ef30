#pragma once

// Settings of nmicent-server: an INI file, then the environment over it, then the command line
// over both (by the caller). The database password is never a command-line option: it comes from
// the environment or from a file only its owner reads.
//
//   [Database]
//   DriverID=SQLite            ; SQLite or PG
//   Database=/var/lib/nivara/nmicent.db
//   Server= Port= User_Name=   ; PostgreSQL
//   PasswordFile=              ; file whose first line is the database password
//   Options=                   ; extra connect options of the Qt driver
//
//   [Server]
//   Listen=127.0.0.1:7311      ; TCP address; empty: none. Plain TCP only on loopback
//   Socket=                    ; local socket path; empty: none
//   TLSCert= TLSKey=           ; PEM files; required to listen on an address other than loopback
//   MaxMessageBytes=4194304    ; largest request accepted
//   PacketRows=8192            ; rows per record packet (at most about 1 MB a packet)
//   InstanceIdleMinutes=480    ; an instance unused this long is dropped
//   MaxInstancesPerUser=64     ; logged-in instances one user may hold at once
//   LoginDelayMs=500           ; wait after a failed login, doubled per failure (0: none)
//   LoginDelayMaxMs=30000      ; the longest such wait
//   StreamStallSeconds=60      ; a record stream whose client reads nothing this long is cut
//   MaxStreamsPerInstance=4    ; record streams one instance may have open at once
//   MaxStreamsPerUser=8        ; record streams one user may have open at once, all instances
//   DatabaseThreads=0          ; threads doing the calls' database work, and as many for the
//                              ; record streams; 0: the cores, at least 8. A call's thread
//                              ; holds up to two database connections, a stream's one
//   PasswordChecks=0           ; password checks at once on this machine, all the servers of
//                              ; this user together (their runtime folder), and the helper
//                              ; processes each server starts; 0: half the cores, at least 1
//
//   [Bridge]
//   Socket=nivara/qnmicentbd.sock   ; relative: under $XDG_RUNTIME_DIR
//   Registry=                  ; class registry used to reach application servers
//
// Environment: NMICENT_CONFIG (the file), NMICENT_DB_DRIVER, NMICENT_DB, NMICENT_DB_SERVER,
// NMICENT_DB_PORT, NMICENT_DB_USER, NMICENT_DB_PASSWORD, NMICENT_LISTEN, NMICENT_SOCKET,
// NMICENT_TLS_CERT, NMICENT_TLS_KEY, NMICENT_BRIDGE_SOCKET, NIVARA_CLASS_REGISTRY.

#include "framework/remote/ServerIdentity.h"

#include <QString>

namespace nm {

class SDatabase;

struct TServerSettings {
  QString configFile;

  QString dbDriver = QStringLiteral("SQLite");
  QString dbDatabase;
  QString dbServer;
  QString dbPort;
  QString dbUser;
  QString dbPassword; // never logged
  QString dbOptions;

  QString listen;
  QString socket;
  QString tlsCert;
  QString tlsKey;
  int maxMessageBytes = 4 * 1024 * 1024;
  int packetRows = 8192;
  int instanceIdleMinutes = 480;
  // Logged-in instances one user may hold at once (on all the servers of the database).
  int maxInstancesPerUser = 64;
  // The same limit in milliseconds when above 0 (not read from the file; for tests).
  int instanceIdleMs = 0;
  int loginDelayMs = 500;
  int loginDelayMaxMs = 30000;
  // The stall limit in milliseconds (StreamStallSeconds × 1000; tests set it directly).
  int streamStallMs = 60000;
  int maxStreamsPerInstance = 4;
  int maxStreamsPerUser = 8;
  // How often the health service checks that the database answers ([Server] HealthCheckMs).
  int healthCheckMs = 5000;
  // Threads doing the calls' database work ([Server] DatabaseThreads); 0: DatabaseThreadCount's
  // default.
  int databaseThreads = 0;
  // Password checks at once on the machine, shared by the servers of its user, and each server's
  // helpers ([Server] PasswordChecks); 0: PasswordCheckCount's default.
  int passwordChecks = 0;

  QString bridgeSocket = QStringLiteral("nivara/qnmicentbd.sock");
  QString bridgeRegistry;
};

// NMICENT_CONFIG, or <suite root>/Version/nmicent-server.ini.
QString DefaultServerConfigFile();
// Reads the file (missing: defaults) and the environment. EInOutError for a password file that
// cannot be read or that others may read.
TServerSettings LoadServerSettings(const QString &configFile);
// Points the database at the settings (driver, parameters, password).
void ConfigureDatabase(SDatabase &db, const TServerSettings &settings);
// How many threads do the calls' database work: DatabaseThreads, or by default the machine's
// cores and at least 8.
int DatabaseThreadCount(const TServerSettings &settings);
// How many password checks run at once on the machine: PasswordChecks, or by default half the
// cores (rounded up), so that a burst of logins leaves the other half to the runs of those
// already in.
int PasswordCheckCount(const TServerSettings &settings);

} // namespace nm
