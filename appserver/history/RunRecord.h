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

#include "appserver/history/RunChain.h"
#include "platform/DateTime.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>

struct evp_md_ctx_st; // OpenSSL's digest context

namespace nm {
class SDatabase;
}

namespace nm::history {

enum class Outcome { Success, Warnings, Errors, Cancelled, Failed };

// Stored code ("EXITO", "AVISOS", "ERRORES", "CANCELADA", "FALLIDA") and the Spanish word shown
// ("éxito", "avisos", "errores", "cancelada", "fallida").
QString OutcomeCode(Outcome outcome);
std::optional<Outcome> OutcomeFromCode(const QString &code);
QString OutcomeText(Outcome outcome);

// A count of records with their debit and credit totals.
struct Totals {
  int32_t count = 0;
  int64_t debitCents = 0;
  int64_t creditCents = 0;
  friend bool operator==(const Totals &, const Totals &) = default;
};

struct RunRecord {
  QString runId; // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case
  int16_t company = 0;
  QString user;
  QString program;
  int32_t session = 0;
  QString document; // trimmed
  TDateTime firstDate = 0;
  TDateTime lastDate = 0;
  TDateTime startedAt = 0;
  TDateTime endedAt = 0;
  Outcome outcome = Outcome::Failed;
  int32_t movementsRead = 0;
  int32_t detailsWritten = 0;
  int32_t faults = 0;
  int32_t warnings = 0;
  // The three figures of the totals' control: the movements read, grouped (count = groups);
  // the detail records of the built file; its control record. No file built: no file figures.
  Totals movements;
  std::optional<Totals> details;
  std::optional<Totals> control;
  QString encoding; // "windows-1252" or "utf-8"
  // The delivered file (successful and warnings runs only): its suggested name and bytes. The
  // size and SHA-256 are the bytes' own; a reader gets them as stored.
  QString fileName;
  QByteArray file;
  // For the insert only: the file is read from here, from its start, one piece at a time,
  // instead of from `file`, so the record never holds it whole (a run's temporary file).
  QIODevice *fileSource = nullptr;
  int64_t fileSize = 0;
  // 64 lower-case hexadecimal digits; empty without a file. For the insert, with a fileSource:
  // when set, the writer's (a Sha256 fed the same bytes as they were written, fileSize their
  // count), so the bytes read for the pieces are counted against fileSize and not hashed again.
  QString sha256;
  bool hasFile = false;
  // The file's fingerprint (FileFingerprint.h), kept with a delivered file for the next run's
  // comparison; empty: none (runs recorded before it was kept). Written, never read with the rest.
  QByteArray fingerprint;
  // Why a run failed or was cancelled (empty otherwise).
  QString cause;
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
