#pragma once

// The check of the run record's chain (RunChain.h): every row's content against its SHA-256, its
// link with the row before, its place (none missing between two neighbours), every stored file
// against its size and SHA-256 recomputed from its pieces, and the head. It reads the record in
// batches and each file one piece at a time, so memory stays flat however large the record.
//
//   VerifyResult r = VerifyChain(db, {}, [](const QString &line) { print(line); });
//   if (!r.Holds()) ...

#include "appserver/history/RunChain.h"
#include "platform/DateTime.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace nm {
class SDatabase;
}

namespace nm::history {

struct VerifyOptions {
  // Only this company's files are recomputed; content and links are checked on every row, as
  // the chain runs through all of them.
  std::optional<int16_t> company;
  // The walk starts at the first row (in the chain's order) of a run started on or after it,
  // taking that row's link as given.
  std::optional<TDateTime> since;
  // A head kept earlier ("PLACE:VALUE" or the VALUE alone): it must still be on the chain.
  QString expect;
  // Called after each page of rows with the rows walked so far (for a progress line).
  std::function<void(int64_t rows)> progress;
};

struct VerifyResult {
  int64_t rows = 0;       // rows walked
  int64_t files = 0;      // files recomputed
  int64_t bytes = 0;      // their bytes
  int64_t sealedLate = 0; // rows sealed by the migration, not at their run
  int64_t problems = 0;
  int64_t firstPosition = 0; // where the walk started
  ChainHead head;            // the last row's place and chain value, as stored
  std::optional<int64_t> expectedAt;
  bool Holds() const { return problems == 0; }
};

// `problem` gets one line per broken link, in Spanish: the run, what differs, and where the chain
// starts to disagree. EDatabaseError when the record cannot be read; Exception for a malformed
// `expect`.
VerifyResult VerifyChain(SDatabase &db, const VerifyOptions &options,
                         const std::function<void(const QString &)> &problem);

// The summary line of a check ("Comprobadas N filas y B bytes de F archivos: ...").
QString VerifySummary(const VerifyResult &result);

} // namespace nm::history
