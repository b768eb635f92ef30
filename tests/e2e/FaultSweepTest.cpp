// Fault sweeps: a whole generation through a real server, the error log's batch apply and the
// key allocator, each run once per database statement it makes with that statement failing.
// Every run must end in a clean outcome (the same file as a run without faults, a clean errors
// outcome, or a clear error), leave the database whole (integrity check on SQLite), hold no
// half-written rows, and return no partial file. A database lost during the run's final writes
// leaves the run finished or interrupted within seconds of its return. The server's database is
// SQLite, or PostgreSQL with NM_E2E_BACKEND=PG (the end-to-end stage of CI).

#include "tests/support/FaultSweep.h"
#include "framework/data/schema/Schema.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "library/data/SecuenciaTabla.h"
#include "library/errorlog/LogErrores.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "screen/ConsultasNmIcEnt.h"
#include "screen/Generacion.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace nm::test {
namespace {

bool onPostgres() {
  return qEnvironmentVariable("NM_E2E_BACKEND").compare(QLatin1String("PG"), Qt::CaseInsensitive) ==
         0;
}

void report(const char *what, int points) {
  ::testing::Test::RecordProperty("injected_points", points);
  std::printf("[ sweep    ] %s: %d injected points (%s)\n", what, points,
              onPostgres() ? "PostgreSQL" : "SQLite");
  std::fflush(stdout);
}

QStringList column(SDatabase &db, const QString &sql) {
  QStringList out;
  QSqlQuery q = db.Execute(sql, TParams());
  while (q.next())
    out << q.value(0).toString();
  return out;
}

// The same file but for the time the header says it was made.
QByteArray withoutStamp(const QByteArray &file) {
  QString text = QString::fromLatin1(file);
  const int end = text.indexOf(QLatin1Char('\n'));
  static const QRegularExpression stamp(QStringLiteral("20\\d{12}"));
  text.replace(0, end < 0 ? text.size() : end,
               text.left(end < 0 ? text.size() : end).replace(stamp, QStringLiteral("#")));
  return text.toLatin1();
}

void expectIntact(SDatabase &db, const QString &where) {
  if (db.Dialect() != TSqlDialect::SQLite)
    return;
  EXPECT_EQ(column(db, QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")})
      << where.toStdString();
}

// Entries of a run that a run without faults does not have: the failure's own (303), and what
// the run history says of the file against earlier runs (401), which differs from run to run.
bool isOwnEntry(const QString &text) {
  return text.startsWith(QLatin1String("<b>303:")) || text.startsWith(QLatin1String("<b>401:"));
}

// What one "Procesar" through the server ended in.
struct Outcome {
  bool loggedIn = false;
  int32_t session = 0;
  bool answered = false; // Generic returned (else `error` says why)
  int32_t result = -1;
  QByteArray bytes;
  QString fileName;
  QString error;
};

Outcome procesar(TestServer &server, const QString &document, const QString &runId) {
  Outcome o;
  try {
    SDCOMConnection cnx;
    server.Configure(cnx);
    Variant login = server.LoginData(1), reply = VarArrayOf(TVariantList{}),
            message = Variant(QString());
    const int32_t rc = cnx.AppServer()
                           .Invoke(QStringLiteral("ProgramLogin"), {&login, &reply, &message})
                           .AsInteger();
    if (rc != 0) {
      o.error = VarToStr(message);
      return o;
    }
    o.loggedIn = true;
    o.session = LoginReply::FromVariant(reply).sessionId;
    int y, m, d;
    DecodeDate(Date(), y, m, d);
    Variant request =
        ProcesarRequest{o.session,
                        runId,
                        generation::SqlText(nmicent::ConsultaNmIcEnt().Sql.join(QLatin1Char('\n'))),
                        EncodeDate(y, m, 1),
                        EncodeDate(y, m, DaysInAMonth(y, m)),
                        document}
            .ToVariant();
    Variant answer;
    o.result = cnx.AppServer().Generic(request, answer).AsInteger();
    o.answered = true;
    const ProcesarReply procesado = ProcesarReply::FromVariant(answer);
    o.fileName = procesado.fileName;
    o.bytes = procesado.bytes;
  } catch (const Exception &e) {
    o.error = e.Message();
  }
  return o;
}

class FaultSweep : public ::testing::TestWithParam<const char *> {};

// 1001 ends in success with a file; 1003 in errors, with its entries in the error log.
TEST_P(FaultSweep, EveryStatementOfAWholeGenerationFailingEndsCleanly) {
  const QString document = QString::fromLatin1(GetParam());
  TestServerOptions options;
  options.postgres = onPostgres();
  TestServer server(options);
  if (!server.Available())
    GTEST_SKIP() << "NMICENT_TEST_PG is not set: no PostgreSQL server to test against";
  SDatabase &check = server.Database();

  const Outcome clean =
      procesar(server, document, QStringLiteral("{F0000000-0000-0000-0000-000000000000}"));
  ASSERT_TRUE(clean.answered) << clean.error.toStdString();
  const QStringList cleanLog =
      column(check, QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = %1 ORDER BY "
                                   "RMT_ERRO")
                        .arg(clean.session));
  if (document == QLatin1String("1001")) {
    ASSERT_EQ(clean.result, 0);
  } else {
    ASSERT_NE(clean.result, 0);
  }

  const int points = SweepStatements(*server.ServerDatabase(), [&](const TSweepRun &run) {
    const QString runId =
        QStringLiteral("{F0000000-0000-0000-0000-%1}").arg(run.n, 12, 10, QLatin1Char('0'));
    const Outcome o = procesar(server, document, runId);
    const QString where = QStringLiteral("statement %1 failing (%2)")
                              .arg(run.n)
                              .arg(run.failedSql.simplified().left(90));
    SCOPED_TRACE(where.toStdString());
    if (!run.injected) {
      // The run that got past every statement: the same as the clean one.
      EXPECT_EQ(o.result, clean.result) << o.error.toStdString();
      EXPECT_EQ(withoutStamp(o.bytes), withoutStamp(clean.bytes));
      return;
    }
    if (!o.answered) {
      EXPECT_FALSE(o.error.trimmed().isEmpty()) << "a failure without a message";
      EXPECT_FALSE(o.error.contains(QStringLiteral("Error interno"))) << o.error.toStdString();
    } else if (o.result == 0) {
      // Success despite the failure (a statement whose failure the run could absorb): then the
      // file must be whole.
      EXPECT_EQ(withoutStamp(o.bytes), withoutStamp(clean.bytes))
          << "a partial or different file returned";
      EXPECT_EQ(o.fileName, clean.fileName);
    } else {
      EXPECT_TRUE(o.bytes.isEmpty()) << "an errors outcome came with a file";
    }
    expectIntact(check, where);
    // The run's state finished, whatever happened to it.
    EXPECT_EQ(column(check, QStringLiteral("SELECT COD_EJEC FROM NM_ICEJE WHERE COD_EJEC = '%1' "
                                           "AND IND_TERM <> 'S'")
                                .arg(runId)),
              QStringList())
        << "a run left in progress";
    // The error log holds the clean run's entries up to the failure, then the run's own.
    if (o.loggedIn) {
      QStringList log = column(check, QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP "
                                                     "= %1 ORDER BY RMT_ERRO")
                                          .arg(o.session));
      log.erase(std::remove_if(log.begin(), log.end(), isOwnEntry), log.end());
      QStringList expected = cleanLog;
      expected.erase(std::remove_if(expected.begin(), expected.end(), isOwnEntry), expected.end());
      EXPECT_LE(log.size(), expected.size());
      EXPECT_EQ(log, expected.mid(0, log.size()))
          << "the error log is not the clean run's up to the failure";
    }
  });
  report(qPrintable(QStringLiteral("generation of %1").arg(document)), points);
  EXPECT_GT(points, 0);
}

// The database goes away in the middle of the run's final writes (its end, its state and its
// record) and answers again only once the client has had its answer: from each of those
// statements on, every statement fails, on the run's connection and on any fresh one. The run
// must end finished or «Interrumpido» within seconds of the database's return, never «en curso».
TEST_P(FaultSweep, ALostConnectionInTheFinalWritesEndsTheRunWithinSeconds) {
  const QString document = QString::fromLatin1(GetParam());
  TestServerOptions options;
  options.postgres = onPostgres();
  TestServer server(options);
  if (!server.Available())
    GTEST_SKIP() << "NMICENT_TEST_PG is not set: no PostgreSQL server to test against";
  SDatabase &check = server.Database();
  SDatabase &served = *server.ServerDatabase();
  // The background checkpoint after a run is no statement of the run's.
  const auto counted = [](const QString &sql) {
    return !sql.startsWith(QLatin1String("PRAGMA wal_checkpoint"));
  };

  // The statements of a whole run, to find its final writes: from the update that finishes its
  // state to the insert of its record.
  std::mutex mutex;
  QStringList statements;
  served.SetStatementHook([&](const QString &sql) {
    if (counted(sql)) {
      std::lock_guard lock(mutex);
      statements << sql;
    }
    return TStatementAction::Run;
  });
  const Outcome clean =
      procesar(server, document, QStringLiteral("{F1000000-0000-0000-0000-000000000000}"));
  served.SetStatementHook({});
  ASSERT_TRUE(clean.answered) << clean.error.toStdString();
  qsizetype first = -1, last = -1;
  for (qsizetype i = 0; i < statements.size(); ++i) {
    if (first < 0 && statements[i].startsWith(QLatin1String("UPDATE NM_ICEJE SET")) &&
        statements[i].contains(QLatin1String("IND_TERM = 'S'")))
      first = i;
    if (statements[i].startsWith(QLatin1String("INSERT INTO NM_ICHIS")))
      last = i;
  }
  ASSERT_GE(first, 0);
  ASSERT_GT(last, first);

  for (qsizetype from = first; from <= last; ++from) {
    const QString runId =
        QStringLiteral("{F1000000-0000-0000-0000-%1}").arg(from, 12, 10, QLatin1Char('0'));
    const QString where = QStringLiteral("the database gone from statement %1 (%2)")
                              .arg(from + 1)
                              .arg(statements[from].simplified().left(90));
    SCOPED_TRACE(where.toStdString());
    std::atomic<qsizetype> seen{0};
    std::atomic<bool> gone{true};
    served.SetStatementHook([&](const QString &sql) {
      if (counted(sql) && seen++ >= from && gone)
        throw EDatabaseError(QStringLiteral("la conexión con la base de datos se perdió"));
      return TStatementAction::Run;
    });
    const Outcome o = procesar(server, document, runId);
    if (o.answered && o.result == 0) {
      EXPECT_EQ(withoutStamp(o.bytes), withoutStamp(clean.bytes));
    } else {
      EXPECT_TRUE(o.bytes.isEmpty()) << "a failed run came with a file";
    }
    gone = false;
    const QString sql =
        QStringLiteral("SELECT DES_PASO FROM NM_ICEJE WHERE COD_EJEC = '%1' AND IND_TERM = 'S'")
            .arg(runId);
    QElapsedTimer waited;
    waited.start();
    QStringList step = column(check, sql);
    while (step.isEmpty() && waited.elapsed() < 20000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      step = column(check, sql);
    }
    ASSERT_EQ(step.size(), 1) << "the run still «en curso» " << waited.elapsed()
                              << " ms after the database came back";
    EXPECT_LT(waited.elapsed(), 10000);
    const QString ended = step.first().trimmed();
    EXPECT_TRUE(ended == QLatin1String("Terminado") ||
                ended == QLatin1String("Terminado con errores") ||
                ended == QLatin1String("Interrumpido"))
        << ended.toStdString();
    // The identifier is no longer running: a run of it now is told it is recorded, or runs.
    served.SetStatementHook({});
    const Outcome again = procesar(server, document, runId);
    EXPECT_FALSE(again.error.contains(QStringLiteral("ya está en curso")))
        << again.error.toStdString();
    expectIntact(check, where);
  }
  report(qPrintable(QStringLiteral("lost connection in the final writes of %1").arg(document)),
         static_cast<int>(last - first + 1));
}

INSTANTIATE_TEST_SUITE_P(Documents, FaultSweep, ::testing::Values("1001", "1003"),
                         [](const auto &info) { return std::string("Document") + info.param; });

Backend sweepBackend() {
  return onPostgres() ? Backend::PG : Backend::SQLite;
}

TEST(FaultSweepLibrary, EveryStatementOfTheErrorLogsBatchApplyFailingLosesAndDoublesNothing) {
  TestDatabase base(sweepBackend(), QStringLiteral("nmsweep"));
  NM_REQUIRE_DB(base);
  SDatabase db, look; // the work's connection and the checks' (which the sweep must not count)
  base.configure(db);
  base.configure(look);
  ApplySchema(db);
  db.ExecSQL(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG) VALUES ('NMPROC')"));
  constexpr int kMessages = 120; // two automatic batches of 50 and a final apply of 20
  auto rows = [&](int run) {
    return column(look, QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = %1 ORDER BY "
                                       "RMT_ERRO")
                            .arg(run));
  };
  auto expected = [](int count) {
    QStringList out;
    for (int i = 1; i <= count; ++i)
      out << QStringLiteral("m%1").arg(i);
    return out;
  };
  const int points = SweepStatements(db, [&](const TSweepRun &run) {
    SCOPED_TRACE(QStringLiteral("statement %1 failing (%2)")
                     .arg(run.n)
                     .arg(run.failedSql.simplified().left(90))
                     .toStdString());
    errorlog::TLogErrores log;
    try {
      log.InicLogCache(QStringLiteral("nmproc"), 1, run.n, &db, QStringLiteral("ana"),
                       EncodeDate(2024, 3, 5), QString(), 1);
      for (int i = 1; i <= kMessages; ++i)
        log.GrabarLogQ2(QStringLiteral("m%1").arg(i));
      log.AplicarLogCache();
    } catch (const Exception &e) {
      EXPECT_FALSE(e.Message().isEmpty());
    }
    EXPECT_FALSE(db.InTransaction());
    expectIntact(look, QStringLiteral("error log"));
    // Whole batches only, in order, and what is not written is still pending.
    const QStringList written = rows(run.n);
    EXPECT_EQ(written, expected(written.size()));
    if (!run.injected) {
      EXPECT_EQ(written.size(), kMessages);
    } else if (log.PendientesCache() > 0) {
      EXPECT_EQ(written.size() + log.PendientesCache(), kMessages);
      EXPECT_FALSE(log.MotivoFalloCache().isEmpty());
    }
    // Applied again with the database well, every message is there exactly once.
    db.SetStatementHook({});
    try {
      log.AplicarLogCache();
    } catch (const Exception &e) {
      ADD_FAILURE() << "the second apply failed: " << e.Message().toStdString();
    }
    if (written.size() + log.PendientesCache() == kMessages || !run.injected) {
      EXPECT_EQ(rows(run.n), expected(kMessages));
    }
  });
  report("error log batch apply", points);
  EXPECT_GT(points, 0);
}

TEST(FaultSweepLibrary, EveryStatementOfTheKeyAllocatorFailingIssuesNoNumberTwice) {
  TestDatabase base(sweepBackend(), QStringLiteral("nmsweep"));
  NM_REQUIRE_DB(base);
  SDatabase db, look; // the work's connection and the checks' (which the sweep must not count)
  base.configure(db);
  base.configure(look);
  ApplySchema(db);
  db.ExecSQL(QStringLiteral("CREATE TABLE NM_PRUEB (COD_EMPR SMALLINT NOT NULL, RMT_NUME INTEGER "
                            "NOT NULL)"));
  const Variant request = VarArrayOf({Variant(5), Variant("NM_PRUEB"), Variant("RMT_NUME")});
  int32_t last = 0;
  auto counter = [&] {
    return column(look, QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 5"));
  };
  const int points = SweepStatements(db, [&](const TSweepRun &run) {
    SCOPED_TRACE(QStringLiteral("statement %1 failing (%2)")
                     .arg(run.n)
                     .arg(run.failedSql.simplified().left(90))
                     .toStdString());
    try {
      const int32_t issued = data::GenerarRMT(db, request);
      EXPECT_GT(issued, last) << "a number issued twice";
      last = issued;
      // The number is used, as a caller would.
      db.SetStatementHook({});
      db.ExecSQL(
          QStringLiteral("INSERT INTO NM_PRUEB (COD_EMPR, RMT_NUME) VALUES (5, %1)").arg(issued));
    } catch (const EDatabaseError &e) {
      EXPECT_TRUE(run.injected) << e.Message().toStdString();
      EXPECT_FALSE(e.Message().isEmpty());
    }
    db.SetStatementHook({});
    EXPECT_FALSE(db.InTransaction());
    expectIntact(look, QStringLiteral("allocator"));
    // One counter row, never behind the numbers issued.
    const QStringList rows = counter();
    ASSERT_LE(rows.size(), 1);
    if (!rows.isEmpty()) {
      EXPECT_GE(rows.first().toInt(), last);
    }
  });
  report("key allocator", points);
  EXPECT_GT(points, 0);
}

} // namespace
} // namespace nm::test
