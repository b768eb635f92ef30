/*
 * Gives the generation code its access to the run record by forwarding each question to the
 * history functions, holding no state of its own. While a file is built, the Fingerprinter it
 * hands out takes in each line for both the fingerprint and the SHA-256. ChangesSinceLast later
 * compares that fingerprint with the last successful run's and falls back to parsing both files
 * when it cannot.
 */
#include "appserver/history/StoredRunHistory.h"

#include "appserver/history/FileComparison.h"
#include "appserver/history/FileFingerprint.h"
#include "appserver/history/RunRecord.h"
#include "appserver/history/TotalsControl.h"

namespace nm::history {

namespace {

using generation::FileEncoding;
using generation::FileFigures;
using generation::FileTotals;

// Feeds each line to both builders, so one pass yields the two results and the file need not be
// read again for its hash.
class Fingerprinter final : public generation::FileFingerprinter {
public:
  explicit Fingerprinter(FileEncoding encoding) : builder_(encoding) {}
  void Add(QByteArrayView line) override {
    builder_.Add(line);
    sha_.Add(line);
  }
  generation::FileDigest Finish() override { return {builder_.Finish(), sha_.Hex()}; }

private:
  FingerprintBuilder builder_;
  Sha256 sha_;
};

} // namespace

bool StoredRunHistory::IsRecorded(SDatabase &db, const QString &runId) const {
  return FindRun(db, runId, std::nullopt, WithFile::No).has_value();
}

std::unique_ptr<generation::FileFingerprinter>
StoredRunHistory::Fingerprinter(FileEncoding encoding) const {
  // The word class is needed: inside this member function the plain name means the function
  // itself, which hides the type.
  return std::make_unique<class Fingerprinter>(encoding);
}

std::optional<QString> StoredRunHistory::TotalsMismatch(const FileTotals &movements,
                                                        const FileTotals &details,
                                                        const FileTotals &control) const {
  return ControlMismatch(movements, details, control);
}

// Parses the built file's bytes, whereas TotalsMismatch compares totals that the caller already
// holds.
FileFigures StoredRunHistory::ReadFigures(const FileTotals &movements, const QByteArray &file,
                                          FileEncoding encoding) const {
  return ControlFile(movements, file, encoding);
}

QString StoredRunHistory::Record(SDatabase &db, const generation::FinishedRun &run) const {
  RunRecord r;
  // Copies only the FinishedRun part of the record; the members that RunRecord adds keep their
  // defaults.
  static_cast<generation::FinishedRun &>(r) = run;
  return InsertRunRecord(db, r).Text();
}

std::optional<QString>
StoredRunHistory::ChangesSinceLast(SDatabase &db, int16_t company, const QString &document,
                                   const QByteArray &fingerprint,
                                   const std::optional<FileTotals> &details, FileEncoding encoding,
                                   const std::function<QByteArray()> &readBuilt) const {
  const std::optional<RunRecord> last = LastSuccessfulRun(db, company, document, WithFile::No);
  if (!last)
    return std::nullopt;
  // From the two fingerprints: neither file is read again nor parsed.
  std::optional<FileChanges> changes;
  // The fingerprints need totals on both sides, because the summary's before and after figures are
  // filled in from them.
  if (last->details && details && !fingerprint.isEmpty()) {
    if (const std::optional<QByteArray> stored = RunFingerprint(db, last->runId))
      changes = CompareFingerprints(*stored, fingerprint);
    // Tested again because the stored fingerprint may be absent; changes then stays empty and the
    // files are compared below.
    if (changes) {
      changes->before = *last->details;
      changes->after = *details;
    }
  }
  if (!changes) {
    // A run recorded before fingerprints were kept: from both files' bytes.
    const std::optional<RunRecord> withFile = FindRun(db, last->runId, std::nullopt, WithFile::Yes);
    if (!withFile)
      return std::nullopt;
    // readBuilt is called only on this path, so the caller's file is not loaded when the
    // fingerprints suffice.
    changes = CompareFiles(
        ReadInterfaceFile(withFile->file, generation::ParseEncoding(withFile->encoding)),
        ReadInterfaceFile(readBuilt(), encoding));
  }
  return ChangeSummary(*changes, LastSuccessfulText(*last));
}

} // namespace nm::history
