// The library's connection setup, settings readers, re-query helpers and ordering clause, through
// TDtmGnLibre, on a real database (an SQLite file, or the PostgreSQL test server when built as the
// PostgreSQL program) and real settings files.

#include "framework/data/SProvider.h"
#include "framework/data/schema/Schema.h"
#include "library/UGnLibre.h"
#include "library/data/ReConsulta.h"
#include "platform/Exception.h"
#include "tests/support/TestDatabase.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace nm {
namespace {

using test::Backend;

// Chosen when the program is built, so the test bodies hold no branch for the engine and their SQL
// has to run on both.
constexpr Backend kBackend = test::kProgramBackend;

// ---- session settings after connect ----

TEST(DBGnLibreAfterConnect, StatementsOfEachDialect) {
  struct Case {
    const char *driver;
    QStringList expected;
  };
  // Driver names are matched here without regard to letter case: mssql and Ora expect the same
  // statements as MSSQL and ORA. The last three names expect no statement.
  const Case cases[] = {
      {"MSSQL", {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")}},
      {"mssql", {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")}},
      {"ORA", {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")}},
      {"Ora", {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")}},
      {"SQLite", {}},
      {"PG", {}},
      {"ODBC", {}},
  };
  for (const Case &c : cases) {
    TDtmGnLibre lib;
    QStringList ran;
    // The statements are kept from any server: their texts are what this test checks.
    lib.DBGnLibre.SetStatementHook([&](const QString &sql) {
      ran << sql;
      return TStatementAction::Skip;
    });
    lib.DBGnLibre.SetDriverName(QString::fromLatin1(c.driver));
    SDatabase other;
    lib.DBGnLibreAfterConnect(other); // the sender is not used
    // Joining both lists makes a missing, extra or reordered statement fail in one comparison. An
    // empty list joins to an empty text, which is how the drivers without statements are checked.
    EXPECT_EQ(ran.join(u'|'), c.expected.join(u'|')) << c.driver;
  }
}

// One database serves the whole suite, while lib, qry and opens are new for each test. A query's
// state therefore cannot reach the next test, but a change to the shared rows would.
class LibDb : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    database_ = new test::TestDatabase(kBackend, QStringLiteral("nm_libdata"));
    // database_ stays set even when the server cannot be reached, because SetUp dereferences it
    // and leaves the decision to NM_REQUIRE_DB for each test.
    if (!database_->available())
      return;
    SDatabase db;
    database_->configure(db);
    ApplySchema(db);
    const char *paises[] = {"(1, 'ALEMANIA')", "(2, 'BRASIL')", "(3, 'COLOMBIA')",
                            "(4, 'DINAMARCA')"};
    for (const char *p : paises)
      db.ExecSQL(QStringLiteral("INSERT INTO GN_PAISE (COD_PAIS, NOM_PAIS) VALUES %1")
                     .arg(QLatin1String(p)));
    // A single movement at midnight of 2024-03-05, which the date parameter test counts or misses
    // according to its range.
    db.ExecSQL(QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, "
                              "FEC_PROC, COD_CUEN, VAL_TRAN) VALUES (1, 'D1', 1, 1, "
                              "'2024-03-05 00:00:00.000', '5105', 1)"));
  }
  static void TearDownTestSuite() {
    delete database_;
    database_ = nullptr;
  }
  void SetUp() override {
    NM_REQUIRE_DB(*database_);
    database_->configure(lib.DBGnLibre);
    qry.SetName(QStringLiteral("QryNmIcEnt"));
    qry.SetDatabase(&lib.DBGnLibre);
    // ReConsultar takes values by position, so the order of the parameters in this text is the
    // order of the lists below: from, to, excluded name.
    qry.SetSQL({QStringLiteral("SELECT COD_PAIS, NOM_PAIS FROM GN_PAISE"),
                QStringLiteral("WHERE COD_PAIS >= :P_DESDE AND COD_PAIS <= :P_HASTA"),
                QStringLiteral("AND NOM_PAIS <> :P_EXCEPTO"), QStringLiteral("ORDER BY COD_PAIS")});
    // The declared types steer how each value is converted when it is assigned. None of the
    // parameters has a value yet, which the test of the missing parameter relies on.
    qry.ParamByName(QStringLiteral("P_DESDE")).SetDataType(TFieldType::ftSmallint);
    qry.ParamByName(QStringLiteral("P_HASTA")).SetDataType(TFieldType::ftInteger);
    qry.ParamByName(QStringLiteral("P_EXCEPTO")).SetDataType(TFieldType::ftString);
    // The count tells a real re-query from a mere move to the first record, which would look the
    // same in the rows.
    qry.AfterOpen = [this](TDataSet &) { ++opens; };
  }

  // Walks the whole set and then puts the cursor back, so a check of RecNo after this call still
  // sees where the tested method left it.
  QStringList Names(TDataSet &ds) {
    QStringList out;
    const int keep = ds.RecNo();
    for (ds.First(); !ds.Eof(); ds.Next())
      out << ds.FieldByName(QStringLiteral("NOM_PAIS")).AsString();
    ds.SetRecNo(keep);
    return out;
  }

  static test::TestDatabase *database_;
  // Declared before qry, which points at its DBGnLibre. Members are destroyed in reverse order, so
  // the query goes before its connection.
  TDtmGnLibre lib;
  SQuery qry;
  int opens = 0;
};

test::TestDatabase *LibDb::database_ = nullptr;

TEST_F(LibDb, AfterConnectOfSQLiteAndPGRunsNothingAndConnects) {
  QStringList ran;
  // Run lets a statement go on to the database after it is noted. The connection is really opened
  // here, where the test of the dialects calls the handler by hand.
  lib.DBGnLibre.SetStatementHook([&](const QString &sql) {
    ran << sql;
    return TStatementAction::Run;
  });
  lib.DBGnLibre.Open();
  EXPECT_TRUE(lib.DBGnLibre.Connected());
  EXPECT_TRUE(ran.isEmpty()) << ran.join(u'|').toStdString();
  EXPECT_FALSE(lib.DBGnLibre.LoginPrompt());
}

// The steps share one query and one running count, so their order matters: opens goes 1, 1, 2, 2,
// 3, 4, 5, and each step starts from the parameter values the one before it left.
TEST_F(LibDb, ReConsultarDecisionTable) {
  // A Variant built without a value is empty, which is not the same state as Variant::Null(). One
  // step below passes both.
  const Variant none;
  // Closed, with values for every parameter: opened, on its first record.
  lib.ReConsultar(qry, {Variant(2), Variant(4), Variant(QStringLiteral("X"))});
  EXPECT_EQ(opens, 1);
  // Both limits are inclusive, so 2 to 4 gives three countries. X is no country's name and
  // excludes nothing.
  EXPECT_EQ(Names(qry).join(u','), QStringLiteral("BRASIL,COLOMBIA,DINAMARCA"));
  EXPECT_EQ(qry.RecNo(), 1);

  // Open with the same values: not reopened, back on the first record.
  qry.Last();
  lib.ReConsultar(qry, {Variant(2), Variant(4), Variant(QStringLiteral("X"))});
  EXPECT_EQ(opens, 1);
  // Last had left the cursor on record 3 of 3, so a 1 here can only come from the call.
  EXPECT_EQ(qry.RecNo(), 1);

  // The same with the force flag: reopened.
  lib.ReConsultar(qry, {Variant(2), Variant(4), Variant(QStringLiteral("X"))}, true);
  EXPECT_EQ(opens, 2);

  // Not forced: not reopened.
  lib.ReConsultar(qry, {Variant(2), Variant(4), Variant(QStringLiteral("X"))}, false);
  EXPECT_EQ(opens, 2);

  // An empty list always re-queries, with the parameters unchanged.
  lib.ReConsultar(qry, {});
  EXPECT_EQ(opens, 3);
  EXPECT_EQ(Names(qry).size(), 3);

  // A null or empty element re-queries and keeps that parameter's value.
  lib.ReConsultar(qry, {Variant(3), Variant::Null(), none});
  EXPECT_EQ(opens, 4);
  // P_DESDE became 3 while P_HASTA kept 4 and P_EXCEPTO kept X, so the countries with codes 3 and
  // 4 remain.
  EXPECT_EQ(Names(qry).join(u','), QStringLiteral("COLOMBIA,DINAMARCA"));
  EXPECT_EQ(qry.ParamByName(QStringLiteral("P_HASTA")).AsInteger(), 4);

  // A changed value re-queries.
  lib.ReConsultar(qry, {Variant(3), Variant(3), Variant(QStringLiteral("X"))});
  EXPECT_EQ(opens, 5);
  EXPECT_EQ(Names(qry).join(u','), QStringLiteral("COLOMBIA"));

  // No rows after the call: no move is attempted.
  lib.ReConsultar(qry, {Variant(3), Variant(3), Variant(QStringLiteral("COLOMBIA"))});
  // The range 3 to 3 leaves only COLOMBIA, and the third value now excludes it. The query is still
  // open, and RecNo 0 marks a set without rows.
  EXPECT_TRUE(qry.Active());
  EXPECT_TRUE(qry.IsEmpty());
  EXPECT_EQ(qry.RecNo(), 0);

  // A longer list than the parameters is refused before opening.
  EXPECT_THROW(
      lib.ReConsultar(qry, {Variant(1), Variant(2), Variant(QStringLiteral("X")), Variant(4)}),
      EDatabaseError);
  // The query was open before the refused call and is closed after it, so a caller that catches
  // the error has no earlier rows to go on reading.
  EXPECT_FALSE(qry.Active());
}

TEST_F(LibDb, ReConsultarNamesTheMissingParameter) {
  // A shorter list: the third parameter never had a value.
  try {
    // Two values for three parameters: 1 and 4 go to P_DESDE and P_HASTA, and P_EXCEPTO has a
    // declared type but no value.
    lib.ReConsultar(qry, {Variant(1), Variant(4)});
    ADD_FAILURE() << "opened with a parameter left without value";
  } catch (const EDatabaseError &e) {
    // The message counts parameters from 1 and names the query by its component name, so both are
    // part of what callers may show to a user.
    EXPECT_EQ(e.Message(),
              QString::fromUtf8("No se ha asignado el parámetro 3 de la consulta QryNmIcEnt"));
  }
  EXPECT_FALSE(qry.Active());
  EXPECT_EQ(qry.ParamByName(QStringLiteral("P_HASTA")).AsInteger(), 4)
      << "values assigned before the error stay";
  // AfterOpen never fired, so the check of the parameters comes before the opening.
  EXPECT_EQ(opens, 0);
  // Parameters of other kinds are not checked: the statement runs with a null there.
  qry.ParamByName(QStringLiteral("P_EXCEPTO")).SetParamType(TParamType::ptOutput);
  // The two values equal those the failed call left behind, yet the query opens, because equal
  // values only spare the work when it is already open.
  lib.ReConsultar(qry, {Variant(1), Variant(4)});
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(qry.IsEmpty()) << "NOM_PAIS <> NULL holds for no row";
}

TEST_F(LibDb, ReConsultarSetsDatesThroughTheDeclaredSetter) {
  SQuery mov;
  mov.SetName(QStringLiteral("QryMov"));
  mov.SetDatabase(&lib.DBGnLibre);
  mov.SetSQL({QStringLiteral("SELECT COUNT(*) AS N FROM NM_NCMOV"),
              QStringLiteral("WHERE FEC_PROC >= :P_DESDE AND FEC_PROC <= :P_HASTA")});
  // The two parameters are declared with different date types to show that each keeps its own
  // after the assignment.
  mov.ParamByName(QStringLiteral("P_DESDE")).SetDataType(TFieldType::ftDate);
  mov.ParamByName(QStringLiteral("P_HASTA")).SetDataType(TFieldType::ftDateTime);
  // Plain numbers are taken as date serials: 2024-03-05 and 2024-03-05 12:00.
  const double day = EncodeDate(2024, 3, 5);
  // The row lies exactly on the lower limit, midnight of 5 March, and the upper limit is noon of
  // that day, so the count is 1. COUNT(*) gives a row even when nothing matches, so Fields(0) can
  // be read in both calls.
  lib.ReConsultar(mov, {Variant(day), Variant(day + 0.5)});
  EXPECT_EQ(mov.ParamByName(QStringLiteral("P_DESDE")).DataType(), TFieldType::ftDate);
  EXPECT_EQ(mov.ParamByName(QStringLiteral("P_HASTA")).DataType(), TFieldType::ftDateTime);
  // The double was turned into a date value. With no declared type it would have been set as a
  // float, as the table for AsignarParametro shows.
  EXPECT_EQ(mov.ParamByName(QStringLiteral("P_DESDE")).Value().VarType(), varDate);
  EXPECT_EQ(mov.Fields(0).AsInteger(), 1);
  // From 6 to 7 March there is no movement. The count falling to 0 shows that the new limits
  // reached the statement.
  lib.ReConsultar(mov, {Variant(day + 1), Variant(day + 2)});
  EXPECT_EQ(mov.Fields(0).AsInteger(), 0);
}

TEST_F(LibDb, ReConsultarOnAClientDataSetFedByAProvider) {
  SProvider provider;
  // The client set reads through the provider from qry. Its own parameters are created by hand
  // below, with the names and types of those in qry.
  provider.SetDataSet(&qry);
  SClientDataSet cds;
  cds.SetName(QStringLiteral("CdsPaises"));
  cds.SetProvider(&provider);
  cds.Params().CreateParam(TFieldType::ftSmallint, QStringLiteral("P_DESDE"));
  cds.Params().CreateParam(TFieldType::ftInteger, QStringLiteral("P_HASTA"));
  cds.Params().CreateParam(TFieldType::ftString, QStringLiteral("P_EXCEPTO"));
  int cdsOpens = 0;
  // Counts the openings of the client set, apart from opens, which follows the query behind the
  // provider.
  cds.AfterOpen = [&](TDataSet &) { ++cdsOpens; };
  lib.ReConsultar(cds, {Variant(1), Variant(2), Variant(QStringLiteral("X"))});
  // Only the client set was given values, so these two names show that they travelled through the
  // provider into the WHERE of qry.
  EXPECT_EQ(Names(cds).join(u','), QStringLiteral("ALEMANIA,BRASIL"));
  lib.ReConsultar(cds, {Variant(1), Variant(2), Variant(QStringLiteral("X"))});
  EXPECT_EQ(cdsOpens, 1);
  lib.ReConsultar(cds, {Variant(1), Variant(2), Variant(QStringLiteral("X"))}, true);
  EXPECT_EQ(cdsOpens, 2);
  try {
    // This set has no provider and its only parameter has no value. The error expected is the one
    // about the parameter, so that check comes before any data is asked for, even with an empty
    // list.
    SClientDataSet empty;
    empty.SetName(QStringLiteral("CdsVacio"));
    empty.Params().CreateParam(TFieldType::ftString, QStringLiteral("P_A"));
    lib.ReConsultar(empty, {});
    ADD_FAILURE() << "opened without a value";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(),
              QString::fromUtf8("No se ha asignado el parámetro 1 de la consulta CdsVacio"));
  }
}

// Assignment by declared type, then by the value's own kind.
TEST(AsignarParametro, SetterChosenByDeclaredTypeThenByValueKind) {
  const TDateTime serial = EncodeDate(2024, 3, 5);
  // declared is the parameter's type before the call; type and expected are what it must hold
  // afterwards.
  struct Case {
    const char *what;
    TFieldType declared;
    Variant value;
    TFieldType type;
    Variant expected;
  };
  // A value too wide for 16 bits is cut without an error: 70000 - 65536 = 4464. The declared type
  // may change too: ftWord becomes ftInteger, ftCurrency becomes ftFloat, ftWideString with text
  // becomes ftString, and ftTime with a date becomes ftDateTime.
  const Case cases[] = {
      {"16-bit keeps the low 16 bits", TFieldType::ftSmallint, Variant(70000),
       TFieldType::ftSmallint, Variant(int16_t(4464))},
      {"16-bit from text", TFieldType::ftSmallint, Variant(QStringLiteral("12")),
       TFieldType::ftSmallint, Variant(int16_t(12))},
      {"word is set as 32-bit", TFieldType::ftWord, Variant(int16_t(7)), TFieldType::ftInteger,
       Variant(int32_t(7))},
      {"currency is set as float", TFieldType::ftCurrency, Variant(3), TFieldType::ftFloat,
       Variant(3.0)},
      {"text from a number", TFieldType::ftString, Variant(42), TFieldType::ftString,
       Variant(QStringLiteral("42"))},
      {"date from a plain number", TFieldType::ftDate, Variant(serial), TFieldType::ftDate,
       Variant::FromDate(serial)},
      {"date from a date-time keeps the time", TFieldType::ftDate, Variant::FromDate(serial + 0.5),
       TFieldType::ftDate, Variant::FromDate(serial + 0.5)},
      {"date-time from a plain number", TFieldType::ftDateTime, Variant(serial + 0.25),
       TFieldType::ftDateTime, Variant::FromDate(serial + 0.25)},
      {"wide text with a Unicode string: text", TFieldType::ftWideString,
       Variant(QString::fromUtf8("Ñandú")), TFieldType::ftString,
       Variant(QString::fromUtf8("Ñandú"))},
      {"wide text with a Boolean: unchanged", TFieldType::ftWideString, Variant(true),
       TFieldType::ftWideString, Variant(true)},
      {"unset type with a 16-bit value", TFieldType::ftUnknown, Variant(int16_t(5)),
       TFieldType::ftSmallint, Variant(int16_t(5))},
      {"unset type with a double", TFieldType::ftUnknown, Variant(2.5), TFieldType::ftFloat,
       Variant(2.5)},
      {"time with a date: date-time", TFieldType::ftTime, Variant::FromDate(serial),
       TFieldType::ftDateTime, Variant::FromDate(serial)},
      {"memo with a Boolean: unchanged", TFieldType::ftMemo, Variant(false), TFieldType::ftMemo,
       Variant(false)},
  };
  for (const Case &c : cases) {
    TParam p(QStringLiteral("P"), c.declared);
    data::AsignarParametro(p, c.value);
    EXPECT_EQ(p.DataType(), c.type) << c.what << ": " << FieldTypeName(p.DataType()).toStdString();
    // The kind is compared apart from the value, so 12 held as a 32-bit number fails where a
    // 16-bit one is expected.
    EXPECT_EQ(p.Value().VarType(), c.expected.VarType()) << c.what;
    EXPECT_TRUE(p.Value() == c.expected) << c.what << ": " << p.Value().AsString().toStdString();
  }
  TParam bad(QStringLiteral("P"), TFieldType::ftInteger);
  // Text that is no number raises an error for a numeric parameter instead of becoming 0.
  EXPECT_THROW(data::AsignarParametro(bad, Variant(QStringLiteral("doce"))), EVariantError);
}

// ---- VerOrden ----

TEST_F(LibDb, VerOrdenReplacesTheOrderingAndRunsAgain) {
  qry.SetSQL({QStringLiteral("SELECT COD_PAIS, NOM_PAIS FROM GN_PAISE"),
              QStringLiteral("ORDER BY COD_PAIS")});
  qry.Open();
  lib.VerOrden(qry, QStringLiteral("NOM_PAIS DESC"));
  // The lines are joined with CR LF and cut at ORDER BY. What stood before it becomes one item
  // that keeps its line end, and the new clause becomes a second item.
  EXPECT_EQ(qry.SQL(), (QStringList{QStringLiteral("SELECT COD_PAIS, NOM_PAIS FROM GN_PAISE\r\n"),
                                    QStringLiteral(" ORDER BY NOM_PAIS DESC")}));
  EXPECT_TRUE(qry.Active());
  EXPECT_EQ(Names(qry).join(u','), QStringLiteral("DINAMARCA,COLOMBIA,BRASIL,ALEMANIA"));

  // 2 is a column position, here NOM_PAIS. The names happen to sort in the same order as their
  // codes.
  lib.VerOrden(qry, QStringLiteral(" 2 asc, GN_PAISE.COD_PAIS "));
  EXPECT_EQ(Names(qry).join(u','), QStringLiteral("ALEMANIA,BRASIL,COLOMBIA,DINAMARCA"));
  EXPECT_EQ(qry.SQL().last(), QStringLiteral(" ORDER BY  2 asc, GN_PAISE.COD_PAIS "))
      << "the list goes in unchanged";

  // Everything before ORDER BY is kept, line ends included.
  lib.VerOrden(qry, QStringLiteral("   "));
  // A blank list removes the clause. Each call joins the items again, so the kept part grows: one
  // CR LF after the first call, two and a blank after the second, and a further CR LF and blank
  // after this one.
  EXPECT_EQ(qry.SQL(),
            QStringList{QStringLiteral("SELECT COD_PAIS, NOM_PAIS FROM GN_PAISE\r\n\r\n \r\n ")});
  EXPECT_EQ(qry.RecordCount(), 4);

  // Without ORDER BY and with a blank list: only closed and opened again.
  const QStringList before = qry.SQL();
  const int opened = opens;
  lib.VerOrden(qry, QString());
  EXPECT_EQ(qry.SQL(), before);
  EXPECT_EQ(opens, opened + 1);

  // A bad column reaches the caller; the query stays closed on its new SQL.
  EXPECT_THROW(lib.VerOrden(qry, QStringLiteral("NO_SUCH_COLUMN")), EDatabaseError);
  EXPECT_FALSE(qry.Active());
  // The name has the form of an ordering list, so only the database can refuse it. By then the SQL
  // is already replaced, and the former text is not put back.
  EXPECT_EQ(qry.SQL().last(), QStringLiteral(" ORDER BY NO_SUCH_COLUMN"));
}

TEST_F(LibDb, VerOrdenRefusesWhatIsNotAnOrderingList) {
  qry.SetSQL({QStringLiteral("SELECT COD_PAIS, NOM_PAIS FROM GN_PAISE ORDER BY COD_PAIS")});
  qry.Open();
  const QStringList sql = qry.SQL();
  // The lists accepted in the test above are plain or qualified column names and a column number,
  // with or without a direction. These add a second statement, a comment, parentheses, a trailing
  // comma, an unknown word, a literal or an expression.
  const char *refused[] = {
      "1; DELETE FROM GN_PAISE",
      "NOM_PAIS DESC -- ",
      "(SELECT 1)",
      "COD_PAIS,",
      "NOM_PAIS DESCENDING",
      "NOM_PAIS DESC, 'x'",
      "CASE WHEN 1 = 1 THEN 1 END",
      "COD_PAIS /* */",
  };
  for (const char *list : refused) {
    try {
      lib.VerOrden(qry, QString::fromLatin1(list));
      ADD_FAILURE() << "accepted: " << list;
    } catch (const EDatabaseError &e) {
      // An unknown column raises the same exception class, so the start of the message is what
      // proves that the list itself was refused.
      EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8("Lista de ordenamiento no válida")))
          << list << ": " << e.Message().toStdString();
    }
    // The list is checked before the query is closed or its SQL changed, unlike the unknown column
    // above, which leaves the query closed.
    EXPECT_TRUE(qry.Active()) << list << ": the query is not touched";
    EXPECT_EQ(qry.SQL(), sql) << list;
  }
  SQuery count;
  count.SetDatabase(&lib.DBGnLibre);
  count.SetSQL({QStringLiteral("SELECT COUNT(*) AS N FROM GN_PAISE")});
  count.Open();
  // The four rows are still there, so the DELETE in the first list never ran.
  EXPECT_EQ(count.Fields(0).AsInteger(), 4);
}

// ---- settings file ----

class SettingsFile : public ::testing::Test {
protected:
  void SetUp() override {
    // The variable belongs to the whole process, so its value is kept for TearDown to set again;
    // otherwise later tests would look in this test's folder.
    previous_ = qgetenv("NIVARA_ROOT");
    // lib is a member and was built before this line, so these tests hold only if the folder is
    // looked up after construction.
    qputenv("NIVARA_ROOT", root_.path().toLocal8Bit());
    // Stored in another letter case than the paths ask for, as a copy from Windows may be.
    ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("VERSION")));
  }
  void TearDown() override { qputenv("NIVARA_ROOT", previous_); }
  void Write(const QByteArray &text) {
    QFile f(root_.file(QStringLiteral("VERSION/TEXTOS.INI")));
    // Truncate makes each case replace the whole file, so no text of a longer earlier case
    // remains. A failed assertion here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }

  test::TempDir root_;
  QByteArray previous_;
  TDtmGnLibre lib;
};

TEST_F(SettingsFile, VersionMSSQL) {
  EXPECT_EQ(lib.VersionMSSQL(), 65) << "no file";
  // Section and key are found in any letter case and with blanks around the equals sign. A value
  // that is no whole number, an empty one, or a missing key or section gives 65, as a missing file
  // does.
  const struct {
    const char *file;
    int16_t expected;
  } cases[] = {
      {"[VERSION]\nMSSQL=90\n", 90},  {"[version]\nmssql = 110\n", 110},
      {"[VERSION]\nMSSQL=9.0\n", 65}, {"[VERSION]\nMSSQL=\n", 65},
      {"[VERSION]\nOTRA=90\n", 65},   {"[OTRA]\nMSSQL=90\n", 65},
  };
  for (const auto &c : cases) {
    Write(c.file);
    // The same lib sees each new file, so the setting is read again on every call.
    EXPECT_EQ(lib.VersionMSSQL(), c.expected) << c.file;
  }
}

TEST_F(SettingsFile, FechaServidor) {
  const TDateTime when = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  const char *missing = "No se ha configurado un formato para fecha de servidor";
  try {
    // There is no default format: without the file the call raises an error, where VersionMSSQL
    // falls back to 65.
    lib.FechaServidor(when);
    ADD_FAILURE() << "formatted without a settings file";
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message(), QString::fromUtf8(missing));
  }
  // In a pattern mm is the month and nn the minutes, so 14:07 on 5 March gives 03 and 07 in the
  // second case. An empty format counts as a missing one.
  const struct {
    const char *file;
    const char *expected; // nullptr: the missing-format error
  } cases[] = {
      {"[FormatoFechaServidor]\nFormato=yyyy-mm-dd\n", "2024-03-05"},
      {"[formatofechaservidor]\nFORMATO=dd/mm/yyyy hh:nn:ss\n", "05/03/2024 14:07:09"},
      {"[FormatoFechaServidor]\nFormato=\n", nullptr},
      {"[VERSION]\nMSSQL=90\n", nullptr},
  };
  for (const auto &c : cases) {
    Write(c.file);
    try {
      const QString got = lib.FechaServidor(when);
      // Returning is right only when a text was expected, and raising only when none was, so each
      // branch checks that it was the one due.
      EXPECT_TRUE(c.expected) << c.file << " gave " << got.toStdString();
      if (c.expected) {
        EXPECT_EQ(got, QString::fromLatin1(c.expected)) << c.file;
      }
    } catch (const Exception &e) {
      EXPECT_FALSE(c.expected) << c.file << " raised " << e.Message().toStdString();
      EXPECT_EQ(e.Message(), QString::fromUtf8(missing));
    }
  }
}

} // namespace
} // namespace nm
