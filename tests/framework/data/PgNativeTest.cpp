// Statements on the libpq handle of a PostgreSQL connection: values and markers as SDatabase
// binds them, bytes in binary both ways, and a connection ready for the next statement however
// the last one ended (abandoned, failed while it streamed, skipped by the hook).

#include "framework/data/PgNative.h"
#include "framework/data/SDatabase.h"
#include "platform/Exception.h"
#include "tests/support/TestDatabase.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace nm {
namespace {

class PgNative : public ::testing::Test {
protected:
  void SetUp() override {
    tdb_ = std::make_unique<test::TestDatabase>(test::Backend::PG, QStringLiteral("pgnative"));
    NM_REQUIRE_DB(*tdb_);
    tdb_->configure(db_);
    db_.Open();
  }

  // The connection still answers a plain statement through Qt's driver.
  void ExpectReady() {
    {
      QSqlQuery q = db_.Execute(QStringLiteral("SELECT 41 + 1"), TParams());
      ASSERT_TRUE(q.next());
      EXPECT_EQ(q.value(0).toInt(), 42);
    }
    std::vector<QString> rows;
    PgRows again(db_, QStringLiteral("SELECT 'de nuevo'"), TParams());
    while (again.Next())
      rows.push_back(QString::fromUtf8(again.Bytes(0)));
    EXPECT_EQ(rows, std::vector<QString>{QStringLiteral("de nuevo")});
  }

  std::unique_ptr<test::TestDatabase> tdb_;
  SDatabase db_;
};

TEST_F(PgNative, OnlyAPostgreSqlConnectionHasAHandle) {
  EXPECT_NE(PgHandleOf(db_), nullptr);
  test::TestDatabase file(test::Backend::SQLite);
  SDatabase sqlite;
  file.configure(sqlite);
  EXPECT_EQ(PgHandleOf(sqlite), nullptr);
}

TEST_F(PgNative, ParametersAreBoundByNameOutsideQuotesAndComments) {
  TParams p;
  p.CreateParam(TFieldType::ftString, QStringLiteral("T")).SetAsString(QStringLiteral("año ? 'x'"));
  p.CreateParam(TFieldType::ftSmallint, QStringLiteral("N")).SetAsSmallInt(-7);
  p.CreateParam(TFieldType::ftFloat, QStringLiteral("F")).SetAsFloat(0.1 + 0.2);
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("D"))
      .SetAsDateTime(EncodeDateTime(2027, 1, 31, 23, 59, 58, 125));
  p.CreateParam(TFieldType::ftString, QStringLiteral("NULO"));
  // A marker used twice, a question mark and a colon inside a literal, a cast, a comment.
  PgRows rows(db_,
              QStringLiteral("SELECT :T::text, :N::smallint + :N::smallint, :F::float8, "
                             "CAST(:D AS TIMESTAMP), :NULO::text IS NULL, 'a?b :T' -- :N ?\n"),
              p);
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(QString::fromUtf8(rows.Bytes(0)), QStringLiteral("año ? 'x'"));
  EXPECT_STREQ(rows.Text(1), "-14");
  EXPECT_EQ(QByteArray(rows.Text(2)).toDouble(), 0.1 + 0.2) << rows.Text(2);
  EXPECT_STREQ(rows.Text(3), "2027-01-31 23:59:58.125");
  EXPECT_STREQ(rows.Text(4), "t");
  EXPECT_STREQ(rows.Text(5), "a?b :T");
  EXPECT_FALSE(rows.Next());
  ExpectReady();
  // An operator of the statement's own written as a question mark is refused, not renumbered.
  EXPECT_THROW(PgRows(db_, QStringLiteral("SELECT '{\"a\": 1}'::jsonb ? 'a'"), TParams()),
               EDatabaseError);
  ExpectReady();
}

TEST_F(PgNative, BytesGoAndComeBackInBinaryAsTheyAre) {
  db_.ExecSQL(QStringLiteral("CREATE TABLE PIEZAS (N INTEGER PRIMARY KEY, B BYTEA)"), TParams());
  QByteArray every(3 * 256 + 1, '\0');
  for (int i = 0; i < every.size(); ++i)
    every[i] = char(i % 256);
  const QByteArray empty("");
  for (const auto &[n, bytes] : {std::pair{1, every}, std::pair{2, empty}}) {
    TParams p;
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("N")).SetAsInteger(n);
    p.CreateParam(TFieldType::ftBlob, QStringLiteral("B")).SetAsBlob(bytes);
    EXPECT_EQ(PgExec(db_, QStringLiteral("INSERT INTO PIEZAS (N, B) VALUES (:N, :B)"), p), 1);
  }
  // Read back by Qt's driver (text) and natively (binary): the same bytes.
  QSqlQuery q =
      db_.Execute(QStringLiteral("SELECT B, LENGTH(B) FROM PIEZAS ORDER BY N"), TParams());
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toByteArray(), every);
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(1).toInt(), 0);
  q.finish();
  PgRows rows(db_, QStringLiteral("SELECT B FROM PIEZAS ORDER BY N"), TParams(), true);
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.Bytes(0).toByteArray(), every);
  ASSERT_TRUE(rows.Next());
  EXPECT_FALSE(rows.IsNull(0));
  EXPECT_TRUE(rows.Bytes(0).isEmpty());
  EXPECT_FALSE(rows.Next());
}

TEST_F(PgNative, TheConnectionIsReadyHoweverAStatementEnds) {
  {
    // Abandoned after two rows of a million.
    PgRows rows(db_, QStringLiteral("SELECT i FROM generate_series(1, 1000000) i"), TParams());
    ASSERT_TRUE(rows.Next());
    ASSERT_TRUE(rows.Next());
    EXPECT_STREQ(rows.Text(0), "2");
  }
  ExpectReady();
  {
    // Failing while it streams, after some rows: the server's own message.
    PgRows rows(db_, QStringLiteral("SELECT 1 / (5000 - i) FROM generate_series(1, 10000) i"),
                TParams());
    int read = 0;
    try {
      while (rows.Next())
        ++read;
      ADD_FAILURE() << "no failure";
    } catch (const ESqlError &e) {
      EXPECT_TRUE(e.Message().contains(QStringLiteral("division by zero")) ||
                  e.Message().contains(QStringLiteral("22012")))
          << e.Message().toStdString();
    }
    EXPECT_LT(read, 5000);
  }
  ExpectReady();
  // Refused at once: an unknown table, through both ways.
  EXPECT_THROW(PgRows(db_, QStringLiteral("SELECT * FROM NO_EXISTE"), TParams()).Next(), ESqlError);
  EXPECT_THROW(PgExec(db_, QStringLiteral("DELETE FROM NO_EXISTE"), TParams()), ESqlError);
  ExpectReady();
  // A missing parameter is the caller's fault, said before anything is sent.
  EXPECT_THROW(PgRows(db_, QStringLiteral("SELECT :FALTA::int"), TParams()), EDatabaseError);
  ExpectReady();
}

TEST_F(PgNative, TheHookSeesEveryStatementAndCanSkipOrFailIt) {
  QStringList seen;
  db_.SetStatementHook([&](const QString &sql) {
    seen << sql;
    if (sql.contains(QStringLiteral("FALLA")))
      throw ESqlError(QStringLiteral("inyectada"));
    return sql.contains(QStringLiteral("OMITE")) ? TStatementAction::Skip : TStatementAction::Run;
  });
  PgRows skipped(db_, QStringLiteral("SELECT 'OMITE'"), TParams());
  EXPECT_FALSE(skipped.Next());
  EXPECT_EQ(PgExec(db_, QStringLiteral("SELECT 'OMITE'"), TParams()), 0);
  EXPECT_THROW(PgRows(db_, QStringLiteral("SELECT 'FALLA'"), TParams()), ESqlError);
  EXPECT_EQ(seen.size(), 3);
  db_.SetStatementHook({});
  ExpectReady();
}

} // namespace
} // namespace nm
