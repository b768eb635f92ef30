#pragma once

// The class registry: a settings file that tells which endpoint serves a server class. A class
// is found by its class id (the section name) or by its ProgID; its entry gives either a TCP
// port, reached on the connection's computer, or a local socket of this machine.
//
//   ; <suite root>/Version/Clases.ini, or the file named by NIVARA_CLASS_REGISTRY
//   [{CA57A568-E356-4074-B9F3-6773DE263E7A}]
//   ProgID=QNmIcEnt.QNmIcEntDmr
//   Port=7311
//   ; TLS=1 asks for TLS on this machine too (it is always used towards another computer)
//   ; Endpoints=srv-a:7311, srv-b:7311   several servers of one database, instead of Port: the
//   ;   calls are spread over them and go on through the others when one is down (an entry that
//   ;   is only a port is on the connection's computer)
//
//   [{5C683EE4-3015-4673-AB74-873AB64E9A48}]
//   ProgID=QNmIcEntBD.QNmIcEnt
//   Socket=nivara/qnmicentbd.sock        ; relative: under $XDG_RUNTIME_DIR
//
//   [TLS]
//   CAFile=/etc/nivara/ca.pem            ; authority that signs the servers' certificates
//   ServerNameOverride=                  ; certificate name to expect, when not the computer's
//
//   [Timeouts]
//   CallMs=30000                         ; every call but Generic
//   GenericMs=3600000                    ; Generic (a generation run)
//   FetchMs=600000                       ; a whole provider fetch
//
// The environment overrides the timeouts (NIVARA_CALL_TIMEOUT_MS, NIVARA_GENERIC_TIMEOUT_MS,
// NIVARA_FETCH_TIMEOUT_MS) and the authority (NIVARA_TLS_CA).

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace nm {

struct TClassEntry {
  QString classId;
  QString progId;
  int port = 0; // TCP port, when the class is served over TCP
  // Several TCP endpoints ("host:port", or "port" on the connection's computer) of the servers
  // of one database; when given, they replace `port`.
  QStringList endpoints;
  QString socketPath; // absolute path of the local socket, when served on one
  bool tls = false;   // TLS asked for even on this machine
};

struct TTlsSettings {
  QString caFile;
  QString serverNameOverride;
};

class ClassRegistry {
public:
  // Reads the file; a missing file is an empty registry.
  explicit ClassRegistry(const QString &fileName);

  // NIVARA_CLASS_REGISTRY, or <suite root>/Version/Clases.ini.
  static QString DefaultFile();
  // Folder of relative socket paths: $XDG_RUNTIME_DIR, or /tmp/nivara-<uid> when it is unset.
  static QString RuntimeDir();

  const QString &FileName() const { return fileName_; }

  // The entry of a class id (compared without regard to case), or else of a ProgID (likewise).
  std::optional<TClassEntry> Find(const QString &classId, const QString &progId) const;

  TTlsSettings Tls() const { return tls_; }
  int CallTimeoutMs() const { return callTimeoutMs_; }
  int GenericTimeoutMs() const { return genericTimeoutMs_; }
  int FetchTimeoutMs() const { return fetchTimeoutMs_; }

private:
  QString fileName_;
  std::vector<TClassEntry> entries_;
  TTlsSettings tls_;
  int callTimeoutMs_ = 30000;
  int genericTimeoutMs_ = 3600000;
  int fetchTimeoutMs_ = 600000;
};

} // namespace nm
