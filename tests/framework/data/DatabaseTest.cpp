// SDatabase, SQuery and the schema on a real database: an SQLite file, or a fresh database on
// the PostgreSQL test server when built as the PostgreSQL program.

#include "framework/data/SClientDataSet.h"
#include "framework/data/SProvider.h"
#include "framework/data/SQuery.h"
#include "framework/data/schema/Migrations.h"
#include "framework/data/schema/Schema.h"
#include "platform/Exception.h"
#include "tests/support/TestDatabase.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <thread>

namespace nm {
namespace {

using test::Backend;

// The backend is a compile-time constant, so one build of the tests covers one kind of database.
// Tests compare against it to pick dialect names and column types, or to skip themselves.
constexpr Backend kBackend = test::kProgramBackend;

// One database with the schema for the whole program; each test works on its own rows or
// tables.
class Db : public ::testing::Test {
protected:
  // Runs once, before the first test of the suite. When the database is not available it returns
  // before any schema is applied, and SetUp then deals with that for each test. The local
  // SDatabase only applies the schema; the tests reach the same database through their own object.
  static void SetUpTestSuite() {
    database_ = new test::TestDatabase(kBackend, QStringLiteral("nm_data"));
    if (!database_->available())
      return;
    SDatabase db;
    database_->configure(db);
    ApplySchema(db);
  }
  static void TearDownTestSuite() {
    delete database_;
    database_ = nullptr;
  }
  void SetUp() override {
    // Must stay ahead of configure, because an unavailable database was never given its schema in
    // SetUpTestSuite.
    NM_REQUIRE_DB(*database_);
    database_->configure(db);
  }

  // Runs a statement and returns the first column of the first row.
  QVariant Scalar(const QString &sql) {
    // Without a row the result is an invalid QVariant, which also answers isNull() with true and
    // toInt() with 0. Checks for null or 0 therefore use statements that surely return one row,
    // such as COUNT(*) or a SELECT without FROM.
    QSqlQuery q = db.Execute(sql, TParams());
    return q.next() ? q.value(0) : QVariant();
  }

  // Shared by the whole suite and owned by it: created in SetUpTestSuite, deleted in
  // TearDownTestSuite.
  static test::TestDatabase *database_;
  // Built anew for each test along with the fixture, so a hook or handler that one test sets on it
  // is not there for the next.
  SDatabase db;
};

test::TestDatabase *Db::database_ = nullptr;

// Throws with the database's message; the test prints it.
#define EXPECT_NO_DB_THROW(statement)                                                              \
  try {                                                                                            \
    statement;                                                                                     \
  } catch (const Exception &e) {                                                                   \
    ADD_FAILURE() << #statement << " raised: " << e.Message().toStdString();                       \
  }

TEST_F(Db, SchemaIsAppliedOnceAndAgainWithoutEffect) {
  QStringList embedded;
  // AllMigrations carries the scripts of both dialects, so the expected list keeps just those of
  // this build's backend.
  for (const schema::Migration &m : schema::AllMigrations())
    if (QLatin1String(m.dialect) == (kBackend == Backend::PG ? "pg" : "sqlite"))
      embedded << QString::fromLatin1(m.name);
  ASSERT_FALSE(embedded.isEmpty());
  EXPECT_EQ(embedded.first(), QStringLiteral("001_base"));
  // Joining the names compares their order as well as their presence, and a failure prints both
  // lists in full. The same comparison after the second ApplySchema shows that nothing was
  // recorded twice.
  EXPECT_EQ(AppliedMigrations(db).join(u' '), embedded.join(u' '));
  EXPECT_NO_DB_THROW(ApplySchema(db));
  EXPECT_EQ(AppliedMigrations(db).join(u' '), embedded.join(u' '));
  const char *tables[] = {"NM_NCMOV", "NM_NCMCO", "NM_NCRCO", "NM_NCIPR", "NM_BEPRO", "GN_EMPRE",
                          "NM_PARCO", "GN_DLOGE", "GN_LOGPR", "GN_PROGR", "GN_RGPRO", "GN_CORMT",
                          "GN_DLOGF", "GN_PAISE", "GN_DIVIP", "GN_USUAR", "GN_USUEM"};
  // The condition 1 = 0 returns no rows but still makes the database resolve the table and its
  // columns, so a missing table fails here without any data being needed.
  for (const char *t : tables) {
    SQuery q;
    q.SetDatabase(&db);
    q.SetSQL({QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(QLatin1String(t))});
    EXPECT_NO_DB_THROW(q.Open());
    EXPECT_TRUE(q.Active()) << t;
  }
  // The allocator inserts into GN_CORMT without a column list.
  SQuery cormt;
  cormt.SetDatabase(&db);
  cormt.SetSQL({QStringLiteral("SELECT * FROM GN_CORMT")});
  cormt.Open();
  // An assertion that ends the test, since the lines below index fields 0 to 2. With an insert
  // that names no columns, their order decides which value lands where, so the positions are
  // checked along with the types.
  ASSERT_EQ(cormt.FieldCount(), 3);
  EXPECT_EQ(cormt.Fields(0).FieldName(), QStringLiteral("COD_EMPR"));
  EXPECT_EQ(cormt.Fields(0).DataType(), TFieldType::ftSmallint);
  EXPECT_EQ(cormt.Fields(1).FieldName(), QStringLiteral("NOM_TABL"));
  EXPECT_EQ(cormt.Fields(2).FieldName(), QStringLiteral("RMT_MAXI"));
  EXPECT_EQ(cormt.Fields(2).DataType(), TFieldType::ftInteger);
}

// Two runs at once each switched the file's journal on their own connection and one of them
// failed with "database is locked"; the schema switches it once.
TEST_F(Db, SchemaLeavesSqliteFilesWithAWriteAheadLog) {
  if (kBackend != Backend::SQLite)
    GTEST_SKIP() << "journal modes are SQLite's";
  // SQLite stores write-ahead mode in the file itself, so this connection sees it although another
  // SDatabase applied the schema.
  EXPECT_EQ(Scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
}

// Writes each case in three ways, reads it back by its ID, and compares the field type, the kind
// of variant and the value. The table belongs to this test alone and is dropped at the end.
TEST_F(Db, EveryParameterTypeRoundTrips) {
  db.ExecSQL(
      QStringLiteral(
          "CREATE TABLE T_TIPOS (ID INTEGER NOT NULL PRIMARY KEY, V_SMALL SMALLINT, V_INT INTEGER, "
          "V_DOUBLE DOUBLE PRECISION, V_FECHA TIMESTAMP, V_TEXTO VARCHAR(40), V_FIJO CHAR(5), "
          "V_MEMO TEXT, V_BOOL BOOLEAN, V_BLOB %1)")
          .arg(kBackend == Backend::PG ? QStringLiteral("BYTEA") : QStringLiteral("BLOB")));
  // One value to carry through the database. The setter is used twice, to write the value and to
  // search for it; type is what the column must report when read, which may differ from the type
  // the setter gave the parameter.
  struct Case {
    const char *column;
    std::function<void(TParam &)> set;
    TFieldType type;
    Variant expected;
  };
  // A leap day with a fraction of 125 milliseconds, so that a date column losing either the day or
  // the fraction shows up.
  const TDateTime when = EncodeDateTime(2024, 2, 29, 23, 59, 58, 125);
  const QString accents = QString::fromUtf8("Ñandú Árbol ü");
  // The values sit on edges. 70000 does not fit 16 bits and wraps to 70000 - 65536 = 4464. The
  // fraction .015625 is 1/64, exact in binary, so the double can be compared without a tolerance.
  // 1899-12-30 is day 0 of TDateTime, which must not be taken for null. The blob starts with a
  // zero byte, so its length is passed explicitly rather than found by a terminator.
  const Case cases[] = {
      {"V_SMALL", [](TParam &p) { p.SetAsSmallInt(-32768); }, TFieldType::ftSmallint,
       Variant(int16_t(-32768))},
      {"V_SMALL", [](TParam &p) { p.SetAsSmallInt(70000); }, TFieldType::ftSmallint,
       Variant(int16_t(4464))},
      {"V_INT", [](TParam &p) { p.SetAsInteger(2147483647); }, TFieldType::ftInteger,
       Variant(int32_t(2147483647))},
      {"V_DOUBLE", [](TParam &p) { p.SetAsFloat(-1234567.015625); }, TFieldType::ftFloat,
       Variant(-1234567.015625)},
      {"V_FECHA", [&](TParam &p) { p.SetAsDateTime(when); }, TFieldType::ftDateTime,
       Variant::FromDate(when)},
      {"V_FECHA", [](TParam &p) { p.SetAsDate(EncodeDate(1899, 12, 30)); }, TFieldType::ftDateTime,
       Variant::FromDate(0)},
      {"V_TEXTO", [&](TParam &p) { p.SetAsString(accents); }, TFieldType::ftString,
       Variant(accents)},
      {"V_TEXTO", [](TParam &p) { p.SetAsString(QStringLiteral("O'Brien; --")); },
       TFieldType::ftString, Variant(QStringLiteral("O'Brien; --"))},
      {"V_MEMO", [](TParam &p) { p.SetAsString(QString(5000, u'x')); }, TFieldType::ftMemo,
       Variant(QString(5000, u'x'))},
      {"V_BOOL", [](TParam &p) { p.SetAsBoolean(true); }, TFieldType::ftBoolean, Variant(true)},
      {"V_BLOB", [](TParam &p) { p.SetAsBlob(QByteArray("\0\x01\xfe", 3)); }, TFieldType::ftBlob,
       Variant(QByteArray("\0\x01\xfe", 3))},
      {"V_INT", [](TParam &p) { p.Clear(); }, TFieldType::ftInteger, Variant::Null()},
      {"V_TEXTO", [](TParam &p) { p.SetAsString(QString()); }, TFieldType::ftString,
       Variant(QString())},
      {"V_BOOL", [](TParam &p) { p.SetAsBoolean(false); }, TFieldType::ftBoolean, Variant(false)},
      {"V_FECHA", [](TParam &p) { p.Clear(); }, TFieldType::ftDateTime, Variant::Null()},
  };
  // Runs on through all three ways, so IDs never repeat. With 15 cases, (id - 1) / 15 gives the
  // way and (id - 1) % 15 the case: a failure at #17 is way 1, Prepared, and case 1, the small
  // integer 70000.
  int id = 0;
  // Each value goes in once through a statement run as it is, once through one prepared for
  // many runs (on SQLite that one binds through the library directly), and once through that
  // one from a row kept by column, as a dataset's cached inserts are written.
  enum class Way { Direct, Prepared, StoredRow };
  for (const Way way : {Way::Direct, Way::Prepared, Way::StoredRow})
    for (const Case &c : cases) {
      ++id;
      SQuery ins;
      ins.SetDatabase(&db);
      ins.SetSQL({QStringLiteral("INSERT INTO T_TIPOS (ID, %1) VALUES (:P_ID, :P_VALOR)")
                      .arg(QLatin1String(c.column))});
      ins.ParamByName(QStringLiteral("P_ID")).SetAsInteger(id);
      c.set(ins.ParamByName(QStringLiteral("P_VALOR")));
      if (way == Way::Direct) {
        EXPECT_NO_DB_THROW(ins.ExecSQL());
        EXPECT_EQ(ins.RowsAffected(), 1) << c.column;
      } else if (way == Way::Prepared) {
        // The query serves here only as a source of the SQL text and of the parameters; it is
        // never executed itself.
        SDatabase::Prepared statement = db.Prepare(ins.SQLText());
        EXPECT_NO_DB_THROW(statement.Run(ins.Params()));
      } else {
        // The stored row takes its column type from the case, not from the parameter. The memo
        // case thus passes a value set as a string through an ftMemo column.
        TFieldDefs defs;
        defs.Add(QStringLiteral("ID"), TFieldType::ftInteger);
        defs.Add(QString::fromLatin1(c.column), c.type);
        TRowStore rows(defs);
        rows.AppendRow({Variant(0), Variant(0)}); // a row before it, so its offsets are not 0
        rows.AppendRow({Variant(id), ins.ParamByName(QStringLiteral("P_VALOR")).Value()});
        SDatabase::Prepared statement = db.Prepare(ins.SQLText());
        // Writes row 1, the second one appended, with {0, 1} naming the store columns for the two
        // parameters in order: ID from column 0 and the value from column 1.
        EXPECT_NO_DB_THROW(statement.Run(rows, 1, {0, 1}));
      }

      // Read back, and find the row again by the same value bound as a parameter.
      SQuery sel;
      sel.SetDatabase(&db);
      const bool isNull = c.expected.IsNull();
      // Long text and bytes are only read back, not searched for. Nulls are left out of the search
      // as well, because in SQL a comparison with NULL is never true and would find no row.
      const bool comparable = c.type != TFieldType::ftMemo && c.type != TFieldType::ftBlob;
      // The second line of the statement is empty when there is no search by value, and then
      // P_VALOR does not occur in it. That is why the parameter is set below under the same
      // condition.
      sel.SetSQL(
          {QStringLiteral("SELECT %1 FROM T_TIPOS WHERE ID = :P_ID").arg(c.column),
           comparable && !isNull ? QStringLiteral("AND %1 = :P_VALOR").arg(c.column) : QString()});
      sel.ParamByName(QStringLiteral("P_ID")).SetAsInteger(id);
      if (comparable && !isNull)
        c.set(sel.ParamByName(QStringLiteral("P_VALOR")));
      EXPECT_NO_DB_THROW(sel.Open());
      // Ends the test if the row was not found, since the field checks below need a current row.
      // For the searchable cases it also proves that the bound value equals the stored one inside
      // the database.
      ASSERT_EQ(sel.RecordCount(), 1) << c.column << " #" << id;
      const TField &f = sel.Fields(0);
      EXPECT_EQ(f.DataType(), c.type)
          << c.column << " read as " << FieldTypeName(f.DataType()).toStdString();
      const Variant got = f.Value();
      // Checked apart from the value, so that a number coming back as another kind of variant is
      // reported even if it compares equal.
      EXPECT_EQ(got.VarType(), c.expected.VarType()) << c.column << " #" << id;
      EXPECT_TRUE(SameValue(got, c.expected))
          << c.column << " #" << id << ": got "
          << (got.IsNull()        ? "null"
              : got.IsByteArray() ? "bytes"
                                  : got.AsString().toStdString());
    }
  db.ExecSQL(QStringLiteral("DROP TABLE T_TIPOS"));
}

// No row is fetched, so types and sizes can come only from the column descriptions. The two tables
// are joined without a condition, which costs nothing with 1 = 0, and the unqualified names must
// each exist in just one of them.
TEST_F(Db, FixedTextFieldsReportTheirSize) {
  SQuery q;
  q.SetDatabase(&db);
  q.SetSQL(
      {QStringLiteral("SELECT COD_CUEN, NRO_DOCU, TXT_ERRO FROM NM_NCMOV, GN_DLOGE WHERE 1 = 0")});
  q.Open();
  EXPECT_EQ(q.Fields(0).DataType(), TFieldType::ftFixedChar);
  EXPECT_EQ(q.Fields(0).Size(), 30);
  EXPECT_EQ(q.Fields(1).DataType(), TFieldType::ftString);
  EXPECT_EQ(q.Fields(1).Size(), 20);
  EXPECT_EQ(q.Fields(2).DataType(), TFieldType::ftMemo);
}

// The preview's statement: both date bounds are inclusive, for the document and company only.
TEST_F(Db, PreviewQueryFindsMovementsOnBothBounds) {
  SQuery ins;
  ins.SetDatabase(&db);
  ins.SetSQL(
      {QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC,"
                      " COD_CUEN, VAL_TRAN) VALUES (1, :P_NRO_DOCU, 1, 2, :P_FEC, '5105', 10)")});
  // Against the range 2024-03-01 to 2024-03-31 only the second and third values match. The fourth
  // lies one millisecond past the upper bound, which is midnight at the start of the 31st, and so
  // stays out; the first and last miss by a day.
  const TDateTime days[] = {EncodeDate(2024, 2, 29), EncodeDate(2024, 3, 1),
                            EncodeDate(2024, 3, 31), EncodeDateTime(2024, 3, 31, 0, 0, 0, 1),
                            EncodeDate(2024, 4, 1)};
  for (TDateTime d : days) {
    ins.ParamByName(QStringLiteral("P_NRO_DOCU")).SetAsString(QStringLiteral("DOC-PREV"));
    ins.ParamByName(QStringLiteral("P_FEC")).SetAsDateTime(d);
    ins.ExecSQL();
  }
  SQuery q;
  q.SetDatabase(&db);
  q.SetName(QStringLiteral("QryNmIcEnt"));
  q.SetSQL({QStringLiteral("SELECT COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT,"),
            QStringLiteral("NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN"),
            QStringLiteral("FROM NM_NCMOV"), QStringLiteral("WHERE (FEC_PROC >= :P_FEC_INIC) AND"),
            QStringLiteral("(FEC_PROC <= :P_FEC_FINA) AND"),
            QStringLiteral("(NRO_DOCU = :P_NRO_DOCU)")});
  // SetSQL alone has to find the parameters, in the order they appear in the text and without
  // their colons.
  ASSERT_EQ(q.Params().Names(),
            (QStringList{QStringLiteral("P_FEC_INIC"), QStringLiteral("P_FEC_FINA"),
                         QStringLiteral("P_NRO_DOCU")}));
  q.ParamByName(QStringLiteral("P_FEC_INIC")).SetAsDateTime(EncodeDate(2024, 3, 1));
  q.ParamByName(QStringLiteral("P_FEC_FINA")).SetAsDateTime(EncodeDate(2024, 3, 31));
  q.ParamByName(QStringLiteral("P_NRO_DOCU")).SetAsString(QStringLiteral("DOC-PREV"));
  // Starts at -1 so that a handler that never ran cannot be mistaken for one that saw no rows. The
  // handler reads the record count, so the rows must be loaded before AfterOpen is called.
  int opened = -1;
  q.AfterOpen = [&](TDataSet &ds) { opened = ds.RecordCount(); };
  q.Open();
  EXPECT_EQ(opened, 2);
  ASSERT_EQ(q.RecordCount(), 2);
  EXPECT_EQ(q.FieldByName(QStringLiteral("FEC_PROC")).AsDateTime(), EncodeDate(2024, 3, 1));
  EXPECT_EQ(q.FieldByName(QStringLiteral("FEC_PROC")).DataType(), TFieldType::ftDateTime);
  EXPECT_EQ(q.FieldByName(QStringLiteral("COD_CONT")).DataType(), TFieldType::ftSmallint);
  EXPECT_EQ(q.FieldByName(QStringLiteral("COD_TERC")).DataType(), TFieldType::ftFloat);
  q.Next();
  EXPECT_EQ(q.FieldByName(QStringLiteral("FEC_PROC")).AsDateTime(), EncodeDate(2024, 3, 31));
}

// A batch of cached inserts is refused because of one row, corrected and applied again. RMT_ERRO
// is never set here; the database numbers it, and the numbers must come back into the dataset.
TEST_F(Db, CachedInsertsNumberAutoIncrementColumnsAndFailTogether) {
  SQuery q;
  q.SetDatabase(&db);
  q.SetName(QStringLiteral("QryInsGnDlogeCache"));
  // The query opens empty and supplies just the columns, so the rows appended below are the only
  // ones it holds.
  q.SetSQL({QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA,"),
            QStringLiteral("COD_EMPR, RMT_LOGP, COD_USUA,"),
            QStringLiteral("COD_PROG, FEC_PROC, RMT_ERRO,"), QStringLiteral("RMT_THRD, TXT_ERRO"),
            QStringLiteral("FROM GN_DLOGE"), QStringLiteral("WHERE 1 = 0")});
  q.SetCachedUpdates(true);
  q.Open();
  // Posts one row into the cache; nothing reaches the database before ApplyUpdates. A null user
  // clears COD_USUA, which is what makes the database refuse the row.
  const auto append = [&](int logp, const QVariant &user, const QString &text) {
    q.Append();
    q.FieldByName(QStringLiteral("ACT_USUA")).SetAsString(QStringLiteral("ana"));
    q.FieldByName(QStringLiteral("ACT_HORA")).SetAsDateTime(EncodeDateTime(2024, 3, 5, 8, 0, 0, 0));
    q.FieldByName(QStringLiteral("ACT_ESTA")).SetAsString(QStringLiteral("A"));
    q.FieldByName(QStringLiteral("COD_EMPR")).SetAsInteger(1);
    q.FieldByName(QStringLiteral("RMT_LOGP")).SetAsInteger(logp);
    if (user.isNull())
      q.FieldByName(QStringLiteral("COD_USUA")).Clear();
    else
      q.FieldByName(QStringLiteral("COD_USUA")).SetAsString(user.toString());
    q.FieldByName(QStringLiteral("COD_PROG")).SetAsString(QStringLiteral("QNMICENT"));
    q.FieldByName(QStringLiteral("FEC_PROC")).SetAsDateTime(EncodeDate(2024, 3, 5));
    q.FieldByName(QStringLiteral("RMT_THRD")).SetAsInteger(0);
    q.FieldByName(QStringLiteral("TXT_ERRO")).SetAsString(text);
    q.Post();
  };
  append(900, QStringLiteral("ana"), QStringLiteral("uno"));
  // The refused row stands in the middle on purpose: the one before it has already been inserted
  // when the failure comes, so a count of 0 afterwards proves a real rollback.
  append(900, QVariant(), QStringLiteral("dos: sin usuario, la base lo rechaza"));
  append(900, QStringLiteral("ana"), QStringLiteral("tres"));
  EXPECT_EQ(q.ChangeCount(), 3);
  EXPECT_THROW(q.ApplyUpdates(), EDatabaseError);
  EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = 900")).toInt(), 0)
      << "a failing row rolls the whole batch back";
  EXPECT_EQ(q.ChangeCount(), 3) << "and leaves it pending";
  // A number given out during the undone attempt must not linger in the cached row.
  EXPECT_TRUE(q.FieldByName(QStringLiteral("RMT_ERRO")).IsNull());

  // Mend the refused row and apply again: every row lands, numbered by the database.
  q.SetRecNo(2);
  q.Edit();
  q.FieldByName(QStringLiteral("COD_USUA")).SetAsString(QStringLiteral("ana"));
  q.Post();
  EXPECT_NO_DB_THROW(q.ApplyUpdates());
  EXPECT_EQ(q.ChangeCount(), 0);
  EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = 900")).toInt(),
            3);
  // Reads the numbers from the dataset without reopening it, so ApplyUpdates itself must have
  // written them back. Rising values show that the rows were inserted in the order they were
  // appended.
  std::vector<int> numbers;
  for (q.First(); !q.Eof(); q.Next())
    numbers.push_back(q.FieldByName(QStringLiteral("RMT_ERRO")).AsInteger());
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_GT(numbers[0], 0);
  EXPECT_LT(numbers[0], numbers[1]);
  EXPECT_LT(numbers[1], numbers[2]);
  // Looks the last number up in the table, which ties it to the right row; three rising numbers
  // alone would not show that each belongs to its own text.
  EXPECT_EQ(
      Scalar(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_ERRO = %1").arg(numbers[2]))
          .toString(),
      QStringLiteral("tres"));
}

// Applying cached rows inside a transaction the caller began must undo its own work on failure and
// nothing more.
TEST_F(Db, CachedUpdatesInsideAnOpenTransactionUseASavepoint) {
  SQuery q;
  q.SetDatabase(&db);
  q.SetSQL(
      {QStringLiteral("SELECT COD_EMPR, NOM_TABL, RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 77")});
  q.SetCachedUpdates(true);
  q.Open();
  q.Append();
  q.FieldByName(QStringLiteral("COD_EMPR")).SetAsInteger(77);
  q.FieldByName(QStringLiteral("NOM_TABL")).SetAsString(QStringLiteral("GN_DLOGF"));
  q.FieldByName(QStringLiteral("RMT_MAXI")).SetAsInteger(5);
  q.Post();
  db.StartTransaction();
  // Written directly in the transaction, with the same key as the row appended next. The first
  // pending row can go in, and the second then collides with this one.
  db.ExecSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (77, 'OTRA', 1)"));
  q.Append();
  q.FieldByName(QStringLiteral("COD_EMPR")).SetAsInteger(77);
  q.FieldByName(QStringLiteral("NOM_TABL")).SetAsString(QStringLiteral("OTRA")); // duplicate key
  q.Post();
  EXPECT_THROW(q.ApplyUpdates(), EDatabaseError);
  EXPECT_TRUE(db.InTransaction()) << "the caller's transaction is still the caller's";
  // The one row left is 'OTRA' from the direct insert; the pending 'GN_DLOGF' row was undone with
  // the batch. On PostgreSQL an error blocks every later statement until a rollback, so this query
  // can run only because the savepoint was rolled back to.
  EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORMT WHERE COD_EMPR = 77")).toInt(), 1);
  db.Commit();
  // Both rows are still pending although the caller's transaction has committed, because the
  // commit did not include them.
  EXPECT_EQ(q.ChangeCount(), 2);
  q.Last();
  q.Delete(); // drop the duplicate: the first row goes in
  EXPECT_NO_DB_THROW(q.ApplyUpdates());
  // The direct row plus the first cached one. Deleting the duplicate removed only a pending
  // insert, so the 'OTRA' row in the table is untouched.
  EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORMT WHERE COD_EMPR = 77")).toInt(), 2);
}

// Without cached updates each Post and Delete goes to the database by itself, which the test
// confirms through separate statements rather than through the dataset.
TEST_F(Db, PostAndDeleteWriteAtOnceWithoutCachedUpdates) {
  db.ExecSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (78, 'NM_NCMOV', 10)"));
  db.ExecSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (78, 'GN_DLOGF', 20)"));
  SQuery q;
  q.SetDatabase(&db);
  // The order puts 'GN_DLOGF' before 'NM_NCMOV', so the edit below changes the first from 20 to 21
  // and the delete after Next removes the second.
  q.SetSQL({QStringLiteral("SELECT * FROM GN_CORMT WHERE COD_EMPR = 78 ORDER BY NOM_TABL")});
  q.Open();
  ASSERT_EQ(q.RecordCount(), 2);
  q.Edit();
  q.FieldByName(QStringLiteral("RMT_MAXI")).SetAsInteger(21);
  q.Post();
  EXPECT_EQ(
      Scalar(QStringLiteral(
                 "SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 78 AND NOM_TABL = 'GN_DLOGF'"))
          .toInt(),
      21);
  q.Next();
  q.Delete();
  EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORMT WHERE COD_EMPR = 78")).toInt(), 1);

  // A row changed by someone else since it was read is not overwritten silently.
  db.ExecSQL(QStringLiteral("DELETE FROM GN_CORMT WHERE COD_EMPR = 78"));
  q.First();
  q.Edit();
  q.FieldByName(QStringLiteral("RMT_MAXI")).SetAsInteger(22);
  EXPECT_THROW(q.Post(), EDatabaseError);
  EXPECT_EQ(q.State(), TDataSetState::dsEdit) << "the refused change can still be corrected";
  q.Cancel();
}

// SQLite's own UPPER changes only ASCII letters and its character function is called CHAR, so on
// that backend CHR and the accented case depend on functions registered on the connection.
TEST_F(Db, SqlFunctionsTheStatementsExpect) {
  struct Case {
    const char *expr;
    QString expected;
  };
  const Case cases[] = {
      {"CHR(65) || CHR(13) || CHR(10)", QStringLiteral("A\r\n")},
      {"UPPER('ñandú')", QString::fromUtf8("ÑANDÚ")},
      {"UPPER(RTRIM('ana   '))", QStringLiteral("ANA")},
      {"RTRIM('  a b  ')", QStringLiteral("  a b")},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Scalar(QStringLiteral("SELECT %1").arg(QString::fromUtf8(c.expr))).toString(),
              c.expected)
        << c.expr;
  // Null has to stay null and not turn into an empty string.
  EXPECT_TRUE(Scalar(QStringLiteral("SELECT UPPER(NULL)")).isNull());
}

TEST_F(Db, UserAndProgramMatchIgnoringCaseAndTrailingBlanks) {
  // Lower and mixed case are stored here, while the parameters below are all upper case, accent
  // included. The log number 901 keeps this row apart from those of other tests.
  db.ExecSQL(QStringLiteral(
      "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
      "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('josé', '2024-03-05 00:00:00.000', 'A', 1, "
      "901, 'josé', 'QNmIcEnt', '2024-03-05 00:00:00.000', 3, 'x')"));
  TParams p;
  p.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_USUA"))
      .SetAsString(QString::fromUtf8("JOSÉ"));
  p.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_PROG"))
      .SetAsString(QStringLiteral("QNMICENT"));
  // RTRIM is applied to the columns, where fixed-width text may be padded with blanks, and UPPER
  // to both sides.
  QSqlQuery q = db.Execute(
      QStringLiteral("SELECT COUNT(COD_EMPR) AS CONTEO FROM GN_DLOGE WHERE RMT_LOGP = 901 "
                     "AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) "
                     "AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG)"),
      p);
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 1);
}

TEST_F(Db, AfterConnectRunsOnEveryConnectAndItsFailureReachesTheCaller) {
  int connects = 0;
  // The handler runs with the connection already up, so it can execute statements on the sender.
  db.AfterConnect = [&](SDatabase &sender) {
    ++connects;
    EXPECT_EQ(&sender, &db);
    EXPECT_TRUE(sender.Connected());
  };
  db.Open();
  db.Open();
  // The second Open finds the connection open and does not run the handler again.
  EXPECT_EQ(connects, 1);
  db.Close();
  EXPECT_FALSE(db.Connected());
  SQuery q;
  q.SetDatabase(&db);
  q.SetSQL({QStringLiteral("SELECT COUNT(*) FROM GN_PAISE")});
  q.Open(); // connects on first need
  EXPECT_EQ(connects, 2);

  db.Close();
  // Replaces the counting handler with one whose statement fails. The error must come out of Open,
  // and the connection that was just made must be closed again.
  db.AfterConnect = [](SDatabase &sender) {
    sender.ExecSQL(QStringLiteral("SELECT * FROM NO_SUCH_TABLE"));
  };
  EXPECT_THROW(db.Open(), EDatabaseError);
  EXPECT_FALSE(db.Connected()) << "no connection stays without its session settings";
}

TEST_F(Db, StatementHookSeesSkipsAndFailsStatements) {
  QStringList seen;
  // The hook receives the statement text complete with its trailing comment, which lets the two
  // markers choose the outcome: skip, fail or run.
  db.SetStatementHook([&](const QString &sql) {
    seen << sql;
    if (sql.contains(u"FALLAR"))
      throw EDatabaseError(QStringLiteral("falla provocada"));
    return sql.contains(u"OMITIR") ? TStatementAction::Skip : TStatementAction::Run;
  });
  // A skipped statement reports 0 affected rows. The condition 1 = 0 keeps the table intact even
  // if the delete were to run.
  EXPECT_EQ(db.ExecSQL(QStringLiteral("DELETE FROM GN_PAISE WHERE 1 = 0 -- OMITIR")), 0);
  EXPECT_THROW(db.ExecSQL(QStringLiteral("SELECT 1 -- FALLAR")), EDatabaseError);
  // Both statements passed through the hook exactly once, the skipped one and the failing one.
  EXPECT_EQ(seen.size(), 2);
}

// On PostgreSQL a statement with parameters is prepared once on its connection and then only
// executed: through a failed transaction, a table changed under it and a connection the server
// dropped, with a bounded number kept.
TEST_F(Db, StatementsWithParametersArePreparedOncePerConnection) {
  if (kBackend != Backend::PG)
    GTEST_SKIP() << "SQLite prepares in the process itself";
  db.ExecSQL(QStringLiteral("DROP TABLE IF EXISTS NM_KEPT"));
  db.ExecSQL(QStringLiteral("CREATE TABLE NM_KEPT (A INTEGER)"));
  db.ExecSQL(QStringLiteral("INSERT INTO NM_KEPT VALUES (1), (2), (3)"));
  const QString counting = QStringLiteral("SELECT COUNT(*) FROM NM_KEPT WHERE A >= :P");
  // Runs a one-parameter statement with a fresh parameter list and returns its first column, or an
  // invalid QVariant without a row. Reuse of a prepared statement can therefore depend only on the
  // SQL text and the connection.
  const auto run = [&](const QString &sql, const Variant &value) {
    TParams p;
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("P")).SetValue(value);
    QSqlQuery q = db.Execute(sql, p);
    return q.next() ? q.value(0) : QVariant();
  };
  // This connection's prepared statements of that text: how many, and how often executed.
  const auto kept = [&](const QString &text) {
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("T"))
        .SetAsString(QStringLiteral("% AS ") + text);
    QSqlQuery q = db.Execute(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(generic_plans + "
                                            "custom_plans), 0) FROM pg_prepared_statements "
                                            "WHERE statement LIKE :T"),
                             p);
    return q.next() ? std::pair(q.value(0).toInt(), q.value(1).toInt()) : std::pair(-1, -1);
  };
  // The server sees numbered parameters, so the name :P in the text sent by the test appears here
  // as $1.
  const QString keptText = QStringLiteral("SELECT COUNT(*) FROM NM_KEPT WHERE A >= $1");
  const int all = 3, some = 2;

  EXPECT_EQ(run(counting, Variant(int32_t(0))).toInt(), all);
  EXPECT_EQ(run(counting, Variant(int32_t(2))).toInt(), some);
  EXPECT_EQ(run(counting, Variant(int32_t(0))).toInt(), all);
  // Three runs with differing values, yet one statement executed three times.
  EXPECT_EQ(kept(keptText), std::pair(1, 3));

  // A transaction that failed, with a statement prepared inside it: both stay usable after it.
  const QString dividing = QStringLiteral("SELECT 10 / :P");
  db.StartTransaction();
  EXPECT_EQ(run(counting, Variant(int32_t(0))).toInt(), all);
  // Dividing by zero fails when the statement executes, after it has been prepared. PostgreSQL
  // keeps prepared statements through a rollback, so the run with 5 afterwards must work and give
  // 10 / 5 = 2.
  EXPECT_THROW(run(dividing, Variant(int32_t(0))), ESqlError);
  EXPECT_THROW(run(counting, Variant(int32_t(0))), ESqlError) << "the transaction is aborted";
  db.Rollback();
  EXPECT_EQ(run(dividing, Variant(int32_t(5))).toInt(), 2);
  EXPECT_EQ(run(counting, Variant(int32_t(0))).toInt(), all);
  EXPECT_EQ(kept(keptText).first, 1);

  // A table changed under a kept statement: its rows come with the new columns.
  const QString reading = QStringLiteral("SELECT * FROM NM_KEPT WHERE A = :P");
  TParams one;
  one.CreateParam(TFieldType::ftInteger, QStringLiteral("P")).SetAsInteger(1);
  // Prepares and keeps the statement while the table has a single column. After the ALTER,
  // PostgreSQL refuses to execute a prepared statement whose result columns have changed, so it
  // has to be prepared anew for the second column to appear.
  EXPECT_EQ(db.Execute(reading, one).record().count(), 1);
  db.ExecSQL(QStringLiteral("ALTER TABLE NM_KEPT ADD COLUMN B INTEGER DEFAULT 7"));
  try {
    QSqlQuery q = db.Execute(reading, one);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.record().count(), 2);
    EXPECT_EQ(q.value(1).toInt(), 7);
  } catch (const Exception &e) {
    ADD_FAILURE() << "a changed table broke its kept statement: " << e.Message().toStdString();
  }

  // The server drops the connection: the next connection prepares the statement again.
  const qint64 backend = Scalar(QStringLiteral("SELECT pg_backend_pid()")).toLongLong();
  {
    // A second SDatabase gives a separate session from which to end the first. The call waits up
    // to 10000 milliseconds for the process to be gone, so the next run does not race with it.
    SDatabase other;
    database_->configure(other);
    TParams p;
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("P")).SetAsInteger(int32_t(backend));
    other.Execute(QStringLiteral("SELECT pg_terminate_backend(:P, 10000)"), p);
  }
  QVariant after;
  // A failed attempt leaves the result invalid and the loop goes round once more; a success ends
  // it. Two attempts are enough, because only the call that meets the dead connection may fail.
  for (int attempt = 0; attempt < 2 && !after.isValid(); ++attempt) {
    try {
      after = run(counting, Variant(int32_t(0)));
    } catch (const ESqlError &) {
      // the call that finds the connection gone fails; the next connects again
    }
  }
  EXPECT_EQ(after.toInt(), all);
  EXPECT_NE(Scalar(QStringLiteral("SELECT pg_backend_pid()")).toLongLong(), backend);
  // The new session began with no prepared statements: one was made and executed once, and the old
  // session's count did not carry over.
  EXPECT_EQ(kept(keptText), std::pair(1, 1));

  // Texts built with their values in them do not pile up on the connection.
  for (int i = 0; i < 300; ++i)
    run(QStringLiteral("SELECT :P + %1").arg(i), Variant(int32_t(i)));
  EXPECT_LE(Scalar(QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements")).toInt(), 260);
  // Repeats the text of the last round with another value, 1 + 299 = 300, to show that statements
  // still give right results once the limit has been passed.
  EXPECT_EQ(run(QStringLiteral("SELECT :P + 299"), Variant(int32_t(1))).toInt(), 300);
  db.ExecSQL(QStringLiteral("DROP TABLE NM_KEPT"));
}

TEST_F(Db, ConnectionErrorsAreClearAndMissingParametersNamed) {
  SDatabase bad;
  bad.SetDriverName(QStringLiteral("NOPE"));
  // Reaching ADD_FAILURE means Open did not throw. It records the failure without throwing, so the
  // handler below sees only real database errors.
  try {
    bad.Open();
    ADD_FAILURE() << "unknown driver accepted";
  } catch (const EDatabaseError &e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("NOPE"))) << e.Message().toStdString();
  }
  // A database that cannot be reached says so on every attempt of the same thread, never that
  // its driver is missing.
  SDatabase unreachable;
  unreachable.SetDriverName(QStringLiteral("SQLite"));
  // SQLite creates a missing file but not a missing folder, so this path cannot be opened.
  unreachable.SetParam(QStringLiteral("Database"), QStringLiteral("/no-existe/nomina.db"));
  // The second attempt matters as much as the first: state left by a failed connection must not
  // change the message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      unreachable.Open();
      ADD_FAILURE() << "opened a file in a folder that does not exist";
    } catch (const EDatabaseError &e) {
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("No se pudo conectar a la base de datos")))
          << "attempt " << attempt << ": " << e.Message().toStdString();
    }
  }
  SQuery q;
  q.SetDatabase(&db);
  q.SetSQL({QStringLiteral("SELECT * FROM GN_PAISE WHERE COD_PAIS = :P_COD_PAIS")});
  // SetSQL has filled the list from the text; emptying it leaves :P_COD_PAIS in the statement with
  // nothing to bind, and the error has to name it.
  q.Params().Clear();
  try {
    q.Open();
    ADD_FAILURE() << "ran without its parameter";
  } catch (const EDatabaseError &e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("P_COD_PAIS"))) << e.Message().toStdString();
  }
}

// Needs no shared database, so it is a plain test with its own temporary folder, and it opens an
// SQLite file whichever backend the program was built for.
TEST(DbSettings, ConnectionParametersComeFromASettingsFile) {
  test::TempDir dir;
  const QString ini = dir.file(QStringLiteral("conexion.ini"));
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The section and keys are written in a different case from the one used to load them, so the
  // lookup must ignore case.
  f.write(QStringLiteral("[conexion]\ndriverid = SQLite\nDATABASE = %1\n")
              .arg(dir.file(QStringLiteral("suite.sqlite")))
              .toUtf8());
  f.close();
  SDatabase db;
  // Set beforehand so that the SQLite dialect seen after loading can come only from the file.
  db.SetDriverName(QStringLiteral("PG"));
  db.LoadParams(ini, QStringLiteral("CONEXION"));
  EXPECT_EQ(db.Dialect(), TSqlDialect::SQLite);
  EXPECT_NO_DB_THROW(db.Open());
  // Opening creates the file, which proves that the path from the settings reached the driver.
  EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("suite.sqlite"))));
  EXPECT_THROW(db.LoadParams(ini, QStringLiteral("OTRA")), EInOutError);
  EXPECT_THROW(db.LoadParams(dir.file(QStringLiteral("no.ini")), QStringLiteral("CONEXION")),
               EInOutError);
}

TEST_F(Db, EachThreadGetsItsOwnConnectionRemovedWhenItEnds) {
  // Opened first so that this thread's own connection is already part of the count taken next.
  db.Open();
  const int before = QSqlDatabase::connectionNames().size();
  int inThread = -1;
  QString error;
  std::thread worker([&] {
    // An exception leaving a thread's function would end the whole program, so its message is
    // carried out and checked after the join.
    try {
      SQuery q;
      q.SetDatabase(&db);
      q.SetSQL({QStringLiteral("SELECT COUNT(*) AS N FROM GN_PAISE")});
      q.Open();
      inThread = QSqlDatabase::connectionNames().size();
    } catch (const Exception &e) {
      error = e.Message();
    }
  });
  // Both variables are written by the worker without a lock, so they may be read only after the
  // join. It also ensures the thread has ended, which is when its connection is removed.
  worker.join();
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(inThread, before + 1);
  EXPECT_EQ(QSqlDatabase::connectionNames().size(), before);
  EXPECT_TRUE(db.Connected()) << "this thread's connection is untouched";
}

TEST_F(Db, ClientDataSetFedByAQueryProvider) {
  db.ExecSQL(QStringLiteral("INSERT INTO GN_PAISE (COD_PAIS, NOM_PAIS) VALUES (169, 'COLOMBIA')"));
  db.ExecSQL(QStringLiteral("INSERT INTO GN_PAISE (COD_PAIS, NOM_PAIS) VALUES (170, 'OTRO')"));
  SQuery qry;
  qry.SetDatabase(&db);
  qry.SetSQL(
      {QStringLiteral("SELECT COD_PAIS, NOM_PAIS FROM GN_PAISE WHERE COD_PAIS >= :P_COD_PAIS"),
       QStringLiteral("ORDER BY COD_PAIS")});
  SProvider provider;
  provider.SetDataSet(&qry);
  SClientDataSet cds;
  cds.SetProvider(&provider);
  // The value is set on the client dataset and must travel through the provider to the query's
  // parameter. With 170 as the lower bound, the row 169 is left out and one remains.
  cds.Params().CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_PAIS")).SetAsSmallInt(170);
  cds.Open();
  ASSERT_EQ(cds.RecordCount(), 1);
  EXPECT_EQ(cds.FieldByName(QStringLiteral("NOM_PAIS")).AsString(), QStringLiteral("OTRO"));
  EXPECT_FALSE(qry.Active()) << "the provider leaves its query as it found it";

  cds.Close();
  cds.SetCommandText(QStringLiteral("DELETE FROM GN_PAISE"));
  EXPECT_THROW(cds.Open(), EDatabaseError) << "a provider runs only its own statement";
  // Both rows are still there, so the refused command never reached the database.
  EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM GN_PAISE WHERE COD_PAIS >= 169")).toInt(),
            2);
  // The same statement as the query's, differing only in spaces and line breaks, is accepted. The
  // single row shows that the parameter value 170 still applies.
  cds.SetCommandText(QStringLiteral("SELECT COD_PAIS,   NOM_PAIS FROM GN_PAISE\nWHERE COD_PAIS >= "
                                    ":P_COD_PAIS ORDER BY COD_PAIS"));
  EXPECT_NO_DB_THROW(cds.Open());
  EXPECT_EQ(cds.RecordCount(), 1);
}

} // namespace
} // namespace nm
