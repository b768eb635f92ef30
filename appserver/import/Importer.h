#pragma once

// The import of one CSV file into one of the company's tables (ImportKinds.h): every row is
// checked first, then the whole file is written in one transaction, or nothing is.
//   - faults are Spanish lines naming the file, the line, the column and the value;
//   - movements of a document the company already has, and parameters whose key exists, are
//     refused unless `replace`, which replaces them in the same transaction;
//   - a dry run checks everything and writes nothing;
//   - SQLite gets one prepared insert on the library's own handle, PostgreSQL a COPY FROM STDIN.
// One nm.server log line per import says what happened.

#include "appserver/import/ImportKinds.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace nm {
class SDatabase;
}

namespace nm::import {

struct ImportRequest {
  const KindDef *kind = nullptr;
  QString file;
  int16_t company = 0;
  bool replace = false;
  bool dryRun = false;
};

struct ImportFeedback {
  // Called now and then on long files with a progress line (rows read, rows per second), and
  // with an empty line when a phase that showed one ends; null for none.
  std::function<void(const QString &line)> progress;
  // Called once every row is written, right before the commit; null for none. A seam for tests
  // that look at the database from elsewhere meanwhile.
  std::function<void()> beforeCommit;
};

// At most this many fault lines are listed; the rest are counted.
constexpr int kMaxFaultLines = 100;

struct ImportOutcome {
  bool ok = false;     // false: faults (nothing written)
  QStringList faults;  // at most kMaxFaultLines, then one line counting the rest
  QStringList summary; // one line per document (movements) or one for the table
  int64_t rows = 0;    // data rows in the file
};

// Runs the import. Faults in the file or against the database are in the outcome; a database or
// file that cannot be used raises Exception (nothing written).
ImportOutcome RunImport(SDatabase &db, const ImportRequest &request,
                        const ImportFeedback &feedback = {});

} // namespace nm::import
