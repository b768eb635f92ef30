/*
 * Runs TLogErrores through its three kinds of session and checks what each leaves behind. A direct
 * session writes to GN_DLOGE at once, a batch session holds rows until 50 are pending or
 * AplicarLogCache is called, and a client session fills an in-memory list. The tests on the
 * LogErroresDb fixture run once per backend against a fresh schema database, and statement hooks
 * on its connection stand in for database failures. A session has to be begun before messages are
 * logged, and beginning another on the same object changes its mode or thread. The plain tests at
 * the end need no database.
 */
#include "library/errorlog/LogErrores.h"
#include "library/errorlog/TextoLog.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "tests/library/SchemaTestDatabase.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include <functional>

namespace nm::errorlog {
namespace {

using test::Backend;
using test::SchemaTestDatabase;

class LogErroresDb : public ::testing::TestWithParam<Backend> {
protected:
  // The inserted row is the program master entry that Iniciar's "nmproc" is matched against.
  // Without it every session of this fixture would run with an empty program code.
  void SetUp() override {
    if (GetParam() == Backend::PG)
      NM_REQUIRE_PG();
    base_ = std::make_unique<SchemaTestDatabase>(GetParam());
    base_->Ejecutar(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG) VALUES ('NMPROC')"));
  }

  // Begins a session with the same arguments in either mode, so a difference between two tests
  // comes from the mode alone. The thread number ends up in RMT_THRD and is what Texto looks rows
  // up by.
  void Iniciar(TLogErrores &log, int32_t hilo = 3, bool cache = false) {
    const TDateTime fecha = EncodeDate(2024, 3, 5);
    if (cache)
      log.InicLogCache(QStringLiteral("nmproc"), 1, 500, &base_->Db(), QStringLiteral("ana"), fecha,
                       QString(), hilo);
    else
      log.InicLog(QStringLiteral("nmproc"), 1, 500, &base_->Db(), QStringLiteral("ana"), fecha,
                  QString(), hilo);
  }

  int Filas() { return base_->Entero(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")); }
  // Reads the first row only, so it relies on a thread having one row, as in direct mode. With no
  // row the invalid value turns into an empty string.
  QString Texto(int32_t hilo) {
    return base_
        ->Valor(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_THRD = %1").arg(hilo))
        .toString();
  }

  // Built anew for each test. The logs keep working on this connection after Iniciar returns, so
  // the database has to outlive them; they are locals of the test bodies and go first.
  std::unique_ptr<SchemaTestDatabase> base_;
};

TEST_P(LogErroresDb, SessionTakesTheProgramMastersFormAndKeepsTheFirstUser) {
  TLogErrores log;
  Iniciar(log);
  EXPECT_EQ(log.Identidad().gStCodProg, QStringLiteral("NMPROC"));
  EXPECT_EQ(log.Identidad().gStCodUsua, QStringLiteral("ana"));
  EXPECT_EQ(log.Identidad().gSmCodigoEmpresa, 1);
  EXPECT_EQ(log.Identidad().gInRmtLogP, 500);
  EXPECT_EQ(log.gInRmtThrd, 3);
  EXPECT_FALSE(log.gBoIndErro);

  // Same object, second session: company 2 replaces 1, but "pedro" does not replace "ana". The
  // program is spelled in another case again and must still be found in the master.
  log.InicLog(QStringLiteral("NmProc"), 2, 600, &base_->Db(), QStringLiteral("pedro"), 0, QString(),
              4);
  EXPECT_EQ(log.Identidad().gStCodUsua, QStringLiteral("ana")) << "a user code once set stays";
  EXPECT_EQ(log.Identidad().gSmCodigoEmpresa, 2);

  // A program missing from the master leaves the code empty and the session goes on.
  log.InicLog(QStringLiteral("OTRO"), 1, 500, &base_->Db(), QString(), 0, QString(), 3);
  EXPECT_EQ(log.Identidad().gStCodProg, QString());
}

TEST_P(LogErroresDb, DirectModeInsertsThenAppendsAndANewThreadInsertsAnotherRow) {
  TLogErrores log;
  Iniciar(log, 3);
  // The 1500 letters alone exceed the 1024 characters kept from a first entry, so the cut is
  // certain to happen whatever the code in front adds.
  const QString primero = TextoEntrada(QStringLiteral("1"), QString(1500, QLatin1Char('a')));
  const QString segundo = TextoEntrada(QStringLiteral("2"), QString(1500, QLatin1Char('b')));
  log.GrabarLog(1, QString(1500, QLatin1Char('a')));
  EXPECT_TRUE(log.gBoIndErro);
  ASSERT_EQ(Filas(), 1);
  EXPECT_EQ(Texto(3).toStdString(), primero.left(1024).toStdString())
      << "a first entry is cut on insert";
  EXPECT_EQ(base_->Valor(QStringLiteral("SELECT ACT_ESTA FROM GN_DLOGE")).toString(),
            QStringLiteral("A"));
  EXPECT_EQ(base_->Valor(QStringLiteral("SELECT RTRIM(ACT_USUA) FROM GN_DLOGE")).toString(),
            QStringLiteral("ana"));

  // The limit applies to the insert and not to the row: afterwards the text holds the 1024
  // characters of the first entry, two for the line break and the second entry in full.
  log.GrabarLog(2, QString(1500, QLatin1Char('b')));
  ASSERT_EQ(Filas(), 1) << "the same run keeps one row";
  EXPECT_EQ(Texto(3).toStdString(),
            (primero.left(1024) + QStringLiteral("\r\n") + segundo).toStdString())
      << "a later entry is appended whole";

  // The "[ODBC]dbo." part is taken out of the message, while the blank before it and the one after
  // X stay, which leaves " X " in front of the long text.
  log.GrabarLogQ2(QStringLiteral(" [ODBC]dbo.X ") + QString(1500, QLatin1Char('c')));
  EXPECT_TRUE(Texto(3).endsWith(QStringLiteral("\r\n X ") + QString(1500, QLatin1Char('c'))))
      << "a message alone keeps its blanks and is never cut";

  // The same log object with thread 4 has to start a row of its own. Here the first message comes
  // from GrabarLogQ2, so its 1500 characters go into the insert uncut, unlike the first entry of
  // thread 3. The null code that follows gives an empty place before the colon.
  Iniciar(log, 4);
  log.GrabarLogQ2(QString(1500, QLatin1Char('d')));
  log.GrabarLog(Variant::Null(), QStringLiteral("otro"));
  EXPECT_EQ(Filas(), 2);
  EXPECT_EQ(Texto(4).toStdString(),
            (QString(1500, QLatin1Char('d')) + QStringLiteral("\r\n<b>:</b>  otro")).toStdString());
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT COUNT(DISTINCT RMT_ERRO) FROM GN_DLOGE")), 2)
      << "the database numbers every row";
}

TEST_P(LogErroresDb, DirectModeFailureCarriesThePrefix) {
  TLogErrores log;
  Iniciar(log);
  // Throws in place of the log's insert and lets every other statement run, so the failure is met
  // inside GrabarLog itself.
  base_->Db().SetStatementHook([](const QString &sql) {
    if (sql.contains(QStringLiteral("INSERT INTO GN_DLOGE")))
      throw EDatabaseError(QStringLiteral("X"));
    return TStatementAction::Run;
  });
  try {
    log.GrabarLog(1, QStringLiteral("m"));
    FAIL() << "the failed insert was not reported";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Error GrabarLog: X"));
  }
  // The error flag is raised even though no row was written, so it tells that an error was logged,
  // not that it was stored.
  EXPECT_TRUE(log.gBoIndErro);
  base_->Db().SetStatementHook({});
  EXPECT_EQ(Filas(), 0);
}

// The prefix goes on the error as it was raised: its class stays, so a caller's handler for it
// still catches it.
TEST_P(LogErroresDb, DirectModeFailureKeepsTheErrorsClass) {
  // Each case pairs a throw with the exact type expected back. The throws are wrapped in functions
  // because the static type has to be known where the exception is raised; throwing through a base
  // reference would slice it.
  const struct {
    const char *clase;
    std::function<void()> lanzar;
    const std::type_info &tipo;
  } casos[] = {
      {"EDatabaseError", [] { throw EDatabaseError(QStringLiteral("X")); }, typeid(EDatabaseError)},
      {"EVariantOverflowError", [] { throw EVariantOverflowError(QStringLiteral("X")); },
       typeid(EVariantOverflowError)},
      {"EVariantBadIndexError", [] { throw EVariantBadIndexError(QStringLiteral("X")); },
       typeid(EVariantBadIndexError)},
      {"ERemoteError", [] { throw ERemoteError(QStringLiteral("X")); }, typeid(ERemoteError)},
      {"EStringListError", [] { throw EStringListError(QStringLiteral("X")); },
       typeid(EStringListError)},
      {"EInOutError", [] { throw EInOutError(QStringLiteral("X")); }, typeid(EInOutError)},
  };
  for (const auto &c : casos) {
    // A new log for each class makes its message a first entry, which takes the insert path that
    // the hook watches. The session is begun before the hook is set.
    TLogErrores log;
    Iniciar(log);
    base_->Db().SetStatementHook([&](const QString &sql) {
      if (sql.contains(QStringLiteral("INSERT INTO GN_DLOGE")))
        c.lanzar();
      return TStatementAction::Run;
    });
    // Catching the base class by reference lets any of the classes arrive here, and typeid then
    // gives the real one. ADD_FAILURE is used above instead of FAIL because it does not leave the
    // test, so the remaining classes are still tried.
    try {
      log.GrabarLog(1, QStringLiteral("m"));
      ADD_FAILURE() << c.clase << ": the failed insert was not reported";
    } catch (const Exception &e) {
      EXPECT_EQ(typeid(e), c.tipo) << c.clase << " became " << typeid(e).name();
      EXPECT_EQ(e.Message(), QStringLiteral("Error GrabarLog: X")) << c.clase;
    }
    base_->Db().SetStatementHook({});
  }
}

TEST_P(LogErroresDb, BatchModeAppliesAtFiftyPendingRows) {
  TLogErrores log;
  Iniciar(log, 3, true);
  // Stops one short of the limit. The 50th message comes from GrabarLog, so one call shows both
  // that the batch is applied and that an entry with a code is cut.
  for (int i = 1; i <= 49; ++i)
    log.GrabarLogQ2(QStringLiteral("mensaje %1").arg(i));
  EXPECT_EQ(log.PendientesCache(), 49);
  EXPECT_EQ(Filas(), 0) << "nothing reaches the database before the 50th row";
  log.GrabarLog(7, QString(1500, QLatin1Char('z')));
  EXPECT_EQ(log.PendientesCache(), 0);
  ASSERT_EQ(Filas(), 50);
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT COUNT(DISTINCT RMT_ERRO) FROM GN_DLOGE")), 50);
  // The other 49 texts are short, so the maximum is the length of the coded entry: 1500 letters
  // and its code, cut to 1024.
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT MAX(LENGTH(TXT_ERRO)) FROM GN_DLOGE")), 1024)
      << "an entry with a code is cut in the cache";

  // GrabarLogQ2 is never cut; AplicarLogCache writes what is left.
  log.GrabarLogQ2(QString(1500, QLatin1Char('q')));
  // One pending row is far below 50 and would stay in memory without this call. It brings the
  // table to 50 + 1 = 51 rows.
  log.AplicarLogCache();
  EXPECT_EQ(log.PendientesCache(), 0);
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT MAX(LENGTH(TXT_ERRO)) FROM GN_DLOGE")), 1500);
  EXPECT_EQ(Filas(), 51);
}

TEST_P(LogErroresDb, FailingApplyWritesNothingAndStaysPending) {
  TLogErrores log;
  Iniciar(log, 3, true);
  // Counts inserts only, since the counter is raised after the text has matched. The 30th fails
  // when 29 rows have already been written in the same apply, so finding 0 rows afterwards proves
  // that those 29 were rolled back.
  int inserciones = 0;
  base_->Db().SetStatementHook([&inserciones](const QString &sql) {
    if (sql.contains(QStringLiteral("INSERT")) && ++inserciones == 30)
      throw EDatabaseError(QStringLiteral("fila 30 rechazada"));
    return TStatementAction::Run;
  });
  // The 50th message sets off the failing apply, yet nothing may be thrown: in batch mode a
  // failure shows in PendientesCache and MotivoFalloCache, and the caller has to look there.
  for (int i = 1; i <= 50; ++i)
    ASSERT_NO_THROW(log.GrabarLogQ2(QStringLiteral("m%1").arg(i))) << "message " << i;
  // The hook refers to a local counter while the connection belongs to the fixture, so it is taken
  // off before the counter goes out of scope.
  base_->Db().SetStatementHook({});
  EXPECT_EQ(Filas(), 0) << "a failed apply writes none of the rows";
  EXPECT_EQ(log.PendientesCache(), 50);
  EXPECT_FALSE(base_->Db().InTransaction());
  EXPECT_EQ(log.MotivoFalloCache(), QStringLiteral("fila 30 rechazada"))
      << "the database's reason is kept for the caller";

  // The trigger is 50 or more, not exactly 50. With 50 rows left over, the 51st message makes the
  // retry, and the rows are written once each.
  log.GrabarLogQ2(QStringLiteral("m51"));
  EXPECT_EQ(log.PendientesCache(), 0);
  EXPECT_EQ(Filas(), 51) << "the next message with 50 or more pending applies them all";
  EXPECT_EQ(log.MotivoFalloCache(), QString()) << "an apply that wrote the rows clears it";
}

// A batch log waits for the disk less only where that cannot cost the file: on a SQLite file in
// WAL mode it commits with synchronous=NORMAL; in a rollback journal (where NORMAL could corrupt
// the file at a power cut) the connection keeps its full sync; a direct log changes nothing.
TEST_P(LogErroresDb, OnlyABatchLogOnAWalFileCommitsWithoutWaitingForTheDisk) {
  if (GetParam() != Backend::SQLite)
    GTEST_SKIP() << "a setting of SQLite files";
  // Asks on the connection that the log is given, since SQLite keeps synchronous per connection
  // and another one would not show the change.
  const auto sincronizacion = [&] { return base_->Entero(QStringLiteral("PRAGMA synchronous")); };
  const struct {
    const char *modo;
    bool cache;
    int esperada; // 1 NORMAL, 2 FULL
  } casos[] = {{"WAL", false, 2}, {"WAL", true, 1}, {"DELETE", true, 2}};
  for (const auto &c : casos) {
    SCOPED_TRACE(c.modo);
    // Closing also drops the NORMAL left by the second case; without it the third would start at 1
    // and fail its check for 2. The journal mode is set again for each case because WAL is stored
    // in the file and survives the close.
    base_->Db().Close(); // a fresh connection starts with the default, FULL
    base_->Ejecutar(QStringLiteral("PRAGMA journal_mode=%1").arg(QString::fromLatin1(c.modo)));
    ASSERT_EQ(sincronizacion(), 2);
    TLogErrores log;
    Iniciar(log, 3, c.cache);
    EXPECT_EQ(sincronizacion(), c.esperada);
  }
}

TEST_P(LogErroresDb, AProgramMissingFromTheMasterIsWrittenAsAnEmptyCodeNeverNull) {
  for (const bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "batch" : "direct");
    // The direct pass leaves a row behind that the batch pass would otherwise count as its own.
    base_->Ejecutar(QStringLiteral("DELETE FROM GN_DLOGE"));
    TLogErrores log;
    const TDateTime fecha = EncodeDate(2024, 3, 5);
    if (cache)
      log.InicLogCache(QStringLiteral("OTRO"), 1, 500, &base_->Db(), QStringLiteral("ana"), fecha,
                       QString(), 3);
    else
      log.InicLog(QStringLiteral("OTRO"), 1, 500, &base_->Db(), QStringLiteral("ana"), fecha,
                  QString(), 3);
    // This comparison cannot tell a null QString from an empty one, as Qt treats them as equal.
    // That is why the query below asks for IS NOT NULL as well.
    ASSERT_EQ(log.Identidad().gStCodProg, QString());
    ASSERT_NO_THROW(log.GrabarLog(101, QStringLiteral("primero")));
    ASSERT_NO_THROW(log.GrabarLog(102, QStringLiteral("segundo")));
    // Needed for the batch pass, where two rows are below the limit. In the direct pass nothing is
    // pending.
    log.AplicarLogCache();
    EXPECT_EQ(log.PendientesCache(), 0) << log.MotivoFalloCache().toStdString();
    // RTRIM lets a code padded with blanks count as empty. The batch pass writes a row per
    // message, which gives 2; the direct pass appends the second message to the first row, which
    // gives 1.
    EXPECT_EQ(base_->Entero(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE COD_PROG IS NOT "
                                           "NULL AND RTRIM(COD_PROG) = ''")),
              cache ? 2 : 1)
        << "every message is kept under the empty program code";
  }
}

TEST_P(LogErroresDb, ApplyRollsBackAnOpenTransactionFirst) {
  TLogErrores log;
  Iniciar(log, 3, true);
  log.GrabarLogQ2(QStringLiteral("m"));
  // The caller's unfinished work is lost: the apply rolls back this transaction, DESHECHO with it,
  // and then commits the log row in one of its own. Code with open changes has to commit them
  // before it applies the batch.
  base_->Db().StartTransaction();
  base_->Ejecutar(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG) VALUES ('DESHECHO')"));
  log.AplicarLogCache();
  EXPECT_FALSE(base_->Db().InTransaction());
  EXPECT_EQ(Filas(), 1);
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT COUNT(*) FROM GN_PROGR WHERE COD_PROG = "
                                         "'DESHECHO'")),
            0);
}

TEST_P(LogErroresDb, ClientListSessionKeepsTheIdentityAndTurnsBatchOff) {
  TLogErrores log;
  Iniciar(log, 3, true);
  log.GrabarLogCli(QStringLiteral("0015"), QStringLiteral("  con blancos  "));
  ASSERT_EQ(log.CdsRptErrores.RecordCount(), 1);
  // The form without arguments starts a client session. It empties the list, clears the error flag
  // and leaves batch mode, but keeps the program, process and thread from the earlier session.
  log.InicLog();
  EXPECT_FALSE(log.CacheActiva());
  EXPECT_FALSE(log.gBoIndErro);
  EXPECT_EQ(log.CdsRptErrores.RecordCount(), 0);
  EXPECT_EQ(log.Identidad().gStCodProg, QStringLiteral("NMPROC"));
  EXPECT_EQ(log.Identidad().gInRmtLogP, 500);
  EXPECT_EQ(log.gInRmtThrd, 3);
  // InicLogCache followed by InicLog with parameters is direct again.
  Iniciar(log, 3, true);
  // A leftover batch mode would keep the message below in memory and the row count at 0, as
  // nothing here applies the cache.
  Iniciar(log, 3, false);
  EXPECT_FALSE(log.CacheActiva());
  log.GrabarLog(1, QStringLiteral("directo"));
  EXPECT_EQ(Filas(), 1);
}

INSTANTIATE_TEST_SUITE_P(Motores, LogErroresDb, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto &info) {
                           // The backend name becomes the suffix of each test's name, so it has to
                           // differ between the values and use only characters that gtest accepts.
                           return test::backendName(info.param).toStdString();
                         });

// The client list needs no database.
TEST(LogErroresCliente, EntriesAreCleanTrimmedAndCut) {
  TLogErrores log;
  // The list has no structure to write to until InicLog() has been called, so logging earlier is
  // an error and not a silent loss.
  EXPECT_THROW(log.GrabarLogQ2Cli(QStringLiteral("sin sesión")), EDatabaseError);
  log.InicLog();
  struct Caso {
    Variant codigo;
    QString mensaje;
    QString esperado;
  };
  // Codes that read as numbers are written as whole numbers: 15.7 gives 16 and the text "0015"
  // gives 15, while "ERR" stays as it is and null leaves the place empty. In the last message the
  // bracketed part goes first and the outer blanks, tab included, are trimmed.
  const Caso casos[] = {
      {15, QStringLiteral("X"), QStringLiteral("<b>15:</b>  X")},
      {15.7, QStringLiteral("X"), QStringLiteral("<b>16:</b>  X")},
      {Variant::Null(), QStringLiteral("X"), QStringLiteral("<b>:</b>  X")},
      {QStringLiteral("0015"), QStringLiteral("X"), QStringLiteral("<b>15:</b>  X")},
      {QStringLiteral("ERR"), QStringLiteral("X"), QStringLiteral("<b>ERR:</b>  X")},
      {1, QStringLiteral("  [SQL Server]con blancos \t"), QStringLiteral("<b>1:</b>  con blancos")},
  };
  for (const Caso &c : casos) {
    log.GrabarLogCli(c.codigo, c.mensaje);
    log.CdsRptErrores.Last();
    EXPECT_EQ(log.CdsRptErrores.FieldByName(QStringLiteral("TXT_ERRO")).AsString(), c.esperado)
        << "code " << c.codigo.AsString().toStdString() << ", message " << c.mensaje.toStdString();
  }
  // The cut comes after the cleaning. Were it first, the 8 characters of "  [Phys]" would use up
  // part of the limit and only 1016 letters would remain. Unlike GrabarLogQ2, the client form does
  // cut a message without a code.
  log.GrabarLogQ2Cli(QStringLiteral("  [Phys]") + QString(1500, QLatin1Char('c')));
  log.CdsRptErrores.Last();
  EXPECT_EQ(log.CdsRptErrores.FieldByName(QStringLiteral("TXT_ERRO")).AsString(),
            QString(1024, QLatin1Char('c')));
  // The six cases and the long message make 7; the attempt before InicLog() left nothing.
  EXPECT_EQ(log.CdsRptErrores.RecordCount(), 7);
  EXPECT_TRUE(log.gBoIndErro);
}

TEST(LogErroresCliente, TitleLinesNeedAnOpenTextFileAndCerrarLogGivesTheTime) {
  // Declared before the log so that the folder is removed after the log, and the file it may hold,
  // are gone.
  test::TempDir dir;
  TLogErrores log;
  EXPECT_THROW(log.GrabarTitulo(QStringLiteral("x")), EInOutError);
  log.gTxArcErro.AbrirAnexar(dir.file(QStringLiteral("errores.txt")));
  // Titles are not cleaned as messages are: the bracketed part stays, and a blank and a line break
  // are added. The file is closed before it is read so that buffered text has reached it.
  log.GrabarTitulo(QStringLiteral("Título [ODBC]"));
  log.gTxArcErro.Cerrar();
  QFile f(dir.file(QStringLiteral("errores.txt")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("Título [ODBC] \r\n"));

  // Starts at 0 so that a CerrarLog which left it alone would fail the lower bound. The two
  // readings of the clock enclose the call, which avoids comparing with an exact time.
  TDateTime fin = 0;
  const TDateTime antes = Now();
  log.CerrarLog(0, fin);
  EXPECT_GE(fin, antes);
  EXPECT_LE(fin, Now());
}

TEST(ProgramaDeEjecutable, FolderAndEveryExeRemovedIgnoringCase) {
  EXPECT_EQ(ProgramaDeEjecutable(QStringLiteral("/opt/nivara/NMPROC.EXE")),
            QStringLiteral("NMPROC"));
  EXPECT_EQ(ProgramaDeEjecutable(QStringLiteral("Nomina.Exe")), QStringLiteral("Nomina"));
  // The extension is removed wherever it occurs, not only at the end: "a.exe.b.EXE" loses both and
  // becomes "a.b". The letters that remain keep their case.
  EXPECT_EQ(ProgramaDeEjecutable(QStringLiteral("/x/a.exe.b.EXE")), QStringLiteral("a.b"));
  EXPECT_EQ(ProgramaDeEjecutable(QStringLiteral("/usr/bin/nmproc")), QStringLiteral("nmproc"));
}

} // namespace
} // namespace nm::errorlog
