#pragma once

// A fault sweep over a database's statement hook: the same piece of work runs again and again,
// the Nth run with its Nth statement failing (N = 1, 2, …), until a run makes fewer than N
// statements and so completes with no failure. Each run's check sees whether a failure was
// injected and which statement failed.
//
//   const int points = SweepStatements(db, [&](const TSweepRun &run) { ...work, then checks... });
//
// The hook is shared by every thread that uses the database object (and by the connections a
// run copies from it); the work must be done when the callback returns.

#include "framework/data/SDatabase.h"

#include <QString>

#include <functional>

namespace nm::test {

struct TSweepRun {
  int n = 0;             // the statement made to fail
  bool injected = false; // whether the work reached it
  QString failedSql;     // its text
  QString message;       // the error it raised
};

// Returns the number of injected points (the runs that failed). Fails the test when the work
// still reaches its Nth statement after `limit` runs.
int SweepStatements(SDatabase &db, const std::function<void(const TSweepRun &)> &work,
                    int limit = 5000);

} // namespace nm::test
