#pragma once

// The run record: one row of NM_ICHIS per finished "Procesar" run, whatever its outcome. The
// table is append-only (its triggers refuse UPDATE and DELETE on both databases); the server
// inserts the row in the transaction that ends the run, and everything else only reads it.
//
//   nm::history::RunRecord r = ...;            // filled by the run
//   nm::history::InsertRunRecord(db, r);       // inside the caller's transaction
//   auto last = nm::history::LastSuccessfulRun(db, company, document, nm::history::WithFile::Yes);
//
// Amounts are whole cents. Dates are the server's local time.

#include "appserver/generation/RunHistory.h"
#include "appserver/history/RunChain.h"
#include "platform/DateTime.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <optional>

struct evp_md_ctx_st; // OpenSSL's digest context

namespace nm {
class SDatabase;
}

namespace nm::history {

using Outcome = generation::RunOutcome;

// Stored code ("EXITO", "AVISOS", "ERRORES", "CANCELADA", "FALLIDA") and the Spanish word shown
// ("éxito", "avisos", "errores", "cancelada", "fallida").
QString OutcomeCode(Outcome outcome);
std::optional<Outcome> OutcomeFromCode(const QString &code);
QString OutcomeText(Outcome outcome);

// A count of records with their debit and credit totals.
using Totals = generation::FileTotals;

// A finished run as the run gives it, and the file's bytes when it is read back.
struct RunRecord : generation::FinishedRun {
  QByteArray file;
  // The columns whose stored value could not be read (a date no calendar holds, written by an
  // older server), each as "COLUMN: why"; their fields stay at zero. Empty for a sound row.
  QStringList unreadable;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
QString Sha256Hex(QByteArrayView bytes);

// SHA-256 fed piece by piece, as the bytes are written (OpenSSL's EVP interface).
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256 &) = delete;
  Sha256 &operator=(const Sha256 &) = delete;
  void Add(QByteArrayView bytes);
  // The digest of everything added, as 64 lower-case hexadecimal digits; the hash starts anew.
  QString Hex();

private:
  ::evp_md_ctx_st *context_;
};

// The run identifier as stored: trimmed, in upper case, with braces ("3f25...-..." without
// braces is accepted too). EInvalidArgument-style Exception with a Spanish message when it is not
// a GUID.
QString NormalizeRunId(const QString &runId);

// Inserts the record at the end of the record's chain (RunChain.h) and returns the chain's new
// head; when it has a file (record.hasFile), the file goes into NM_ICHAR in pieces of at most
// 1 MiB and its size and SHA-256 are computed from the bytes stored. Runs in the caller's
// transaction, if any: the chain's head stays locked until it ends. EDatabaseError when it fails
// (for example a run identifier already recorded), EInOutError when record.fileSource cannot be
// read.
ChainHead InsertRunRecord(SDatabase &db, const RunRecord &record);

enum class WithFile { No, Yes };

// The fingerprint kept with a run's file; nothing when the run has none.
std::optional<QByteArray> RunFingerprint(SDatabase &db, const QString &runId);

// One run by its identifier; with a company, only when it belongs to that company.
std::optional<RunRecord> FindRun(SDatabase &db, const QString &runId,
                                 std::optional<int16_t> company, WithFile withFile);

struct RunFilter {
  std::optional<int16_t> company;
  std::optional<QString> document; // compared trimmed
  std::optional<TDateTime> since;  // runs started at or after it
};

// Runs newest first (by start time, then by the order they were recorded), without their bytes.
QVector<RunRecord> ListRuns(SDatabase &db, const RunFilter &filter);

// The company's last successful run of the document recorded before `before` (a run identifier;
// empty: the last of all).
std::optional<RunRecord> LastSuccessfulRun(SDatabase &db, int16_t company, const QString &document,
                                           WithFile withFile, const QString &before = {});

} // namespace nm::history
