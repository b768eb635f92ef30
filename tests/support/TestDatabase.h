#pragma once

// A fresh, empty database for one test program or fixture: an SQLite file in a private folder,
// or a new database on the PostgreSQL test server (NMICENT_TEST_PG), dropped again at the end.

#include "framework/data/SDatabase.h"
#include "tests/support/TestSupport.h"

#include <QString>

#include <functional>
#include <memory>

namespace nm::test {

enum class Backend { SQLite, PG };

// The backend of a test program built twice from the same cases: PG where its target defines
// NM_TEST_BACKEND_PG, SQLite otherwise (internal to each file that includes this, as the
// definition differs between programs).
#ifdef NM_TEST_BACKEND_PG
constexpr Backend kProgramBackend = Backend::PG;
#else
constexpr Backend kProgramBackend = Backend::SQLite;
#endif

class TestDatabase {
public:
  // For PG without a configured server, available() is false (skip with NM_REQUIRE_DB).
  explicit TestDatabase(Backend backend, const QString &prefix = QStringLiteral("nm"));
  ~TestDatabase();
  TestDatabase(const TestDatabase &) = delete;
  TestDatabase &operator=(const TestDatabase &) = delete;

  Backend backend() const { return backend_; }
  bool available() const { return available_; }
  // Driver identifier ("SQLite" or "PG") and connection parameters of the database.
  void configure(SDatabase &db) const;
  // SQLite: the database file; PG: the database name.
  QString database() const { return database_; }

private:
  Backend backend_;
  bool available_ = false;
  QString database_;
  QString host_, port_, user_;
  std::unique_ptr<TempDir> dir_;
};

QString backendName(Backend backend);

// What `work` sent to the databases (statements, and of them prepared: SDatabase::Sent), printed
// under `what` so that a test keeping a count in sight shows it.
SDatabase::TSent SentDuring(const char *what, const std::function<void()> &work);

} // namespace nm::test

// Skips a case with a visible reason when the backend's server is not configured.
#define NM_REQUIRE_DB(testDatabase)                                                                \
  do {                                                                                             \
    if (!(testDatabase).available())                                                               \
      GTEST_SKIP() << "NMICENT_TEST_PG is not set: no PostgreSQL server to test against";          \
  } while (0)
