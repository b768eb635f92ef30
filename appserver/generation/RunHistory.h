#pragma once

// The runs' history as a run sees it: whether a run identifier was used already, the fingerprint
// of the file taken as it is written, the three-way control of the totals, the run's record at
// its end and what changed since the company's last file of the document. The run knows the
// history through this interface only: appserver/history/ implements it (StoredRunHistory) and
// the server's commands hand that to the GenerationService.

#include "appserver/generation/FileLayout.h"
#include "platform/DateTime.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nm {
class SDatabase;
}

namespace nm::generation {

enum class RunOutcome { Success, Warnings, Errors, Cancelled, Failed };

// What the record of a finished run keeps.
struct FinishedRun {
  QString runId;
  int16_t company = 0;
  QString user;
  QString program;
  int32_t session = 0;
  QString document; // trimmed
  TDateTime firstDate = 0;
  TDateTime lastDate = 0;
  TDateTime startedAt = 0;
  TDateTime endedAt = 0;
  RunOutcome outcome = RunOutcome::Failed;
  int32_t movementsRead = 0;
  int32_t detailsWritten = 0;
  int32_t faults = 0;
  int32_t warnings = 0;
  // The three figures of the totals' control: the movements read, grouped (count = groups);
  // the built file's detail records and its control record. No file built: no file figures.
  FileTotals movements;
  std::optional<FileTotals> details;
  std::optional<FileTotals> control;
  QString encoding; // EncodingName
  // The file delivered (successful and warnings runs only): its suggested name, and for the
  // record to read the file from (from its start, one piece at a time, so the record never holds
  // it whole), the built file.
  bool hasFile = false;
  QString fileName;
  QIODevice *fileSource = nullptr;
  // The file's size and SHA-256 (64 lower-case hexadecimal digits; empty without a file), as a
  // reader gets them stored. For the insert, with a fileSource: when set, the writer's (taken
  // from the same bytes as they were written, fileSize their count), so the bytes read for the
  // pieces are counted against fileSize and not hashed again.
  int64_t fileSize = 0;
  QString sha256;
  // The file's fingerprint, kept with a delivered file for the next run's comparison; empty:
  // none (runs recorded before it was kept). Written, never read back with the rest.
  QByteArray fingerprint;
  // Why the run failed or was cancelled (empty otherwise).
  QString cause;
};

// The built file's figures for the control of its totals, and the fault when they differ.
struct FileFigures {
  FileTotals details;
  std::optional<FileTotals> control; // none: the file has no control record
  std::optional<QString> mismatch;
};

// What the record keeps of a file's bytes: its fingerprint and its SHA-256.
struct FileDigest {
  QByteArray fingerprint; // empty when a line was not a sound record
  QString sha256;         // 64 lower-case hexadecimal digits
};

// Takes a file's digest from its lines as they are written.
class FileFingerprinter {
public:
  virtual ~FileFingerprinter() = default;
  // One line as written, its CR LF included.
  virtual void Add(QByteArrayView line) = 0;
  // The digest of every line added.
  virtual FileDigest Finish() = 0;
};

class RunHistory {
public:
  virtual ~RunHistory() = default;

  // Whether a run with this identifier has been recorded.
  virtual bool IsRecorded(SDatabase &db, const QString &runId) const = 0;

  virtual std::unique_ptr<FileFingerprinter> Fingerprinter(FileEncoding encoding) const = 0;

  // The Spanish text of the fault when the movements read, the file's details and its control
  // record differ; nothing when they agree.
  virtual std::optional<QString> TotalsMismatch(const FileTotals &movements,
                                                const FileTotals &details,
                                                const FileTotals &control) const = 0;
  // The figures read from the built file's bytes, compared with the movements'. Exception when
  // the bytes are not an interface file.
  virtual FileFigures ReadFigures(const FileTotals &movements, const QByteArray &file,
                                  FileEncoding encoding) const = 0;

  // Records the run, in the caller's transaction, and returns the record's chain head after it
  // ("PLACE:VALUE", for the run's log line). Exception when it cannot.
  virtual QString Record(SDatabase &db, const FinishedRun &run) const = 0;

  // The text of what changed since the company's last successful file of the document, from the
  // built file's fingerprint and figures (`details`, none when unknown), or else from its bytes
  // (`readBuilt`). Nothing when there is no earlier file to compare with; Exception when the
  // comparison fails.
  virtual std::optional<QString>
  ChangesSinceLast(SDatabase &db, int16_t company, const QString &document,
                   const QByteArray &fingerprint, const std::optional<FileTotals> &details,
                   FileEncoding encoding, const std::function<QByteArray()> &readBuilt) const = 0;
};

} // namespace nm::generation
