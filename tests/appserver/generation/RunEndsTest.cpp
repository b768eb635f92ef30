// "Procesar" through a real application server (SQLite file and PostgreSQL) when the request
// or the database is not what a run expects: requests the tables cannot hold are refused before
// any row, two spellings of one run identifier are one run, the final step is seen only once the
// record is committed, a full disk keeps its own reason, a run whose connection is cut records
// its end on a fresh one, a file-size limit fails the write instead of ending the server, and the
// database's own text of a failure goes to the log, not to the client.

#include "framework/data/SDatabase.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/Exception.h"
#include "tests/support/PreviewText.h"
#include "tests/support/TestServer.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <atomic>
#include <cmath>
#include <csignal>
#include <future>
#include <limits>
#include <thread>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace nm {
namespace {

class RunEnds : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { Start({}); }
  void TearDown() override {
    if (server_ && server_->ServerDatabase()) {
      server_->ServerDatabase()->SetStatementHook({});
      server_->ServerDatabase()->AfterConnect = {};
    }
  }

  void Start(test::TestServerOptions options) {
    options.postgres = GetParam();
    server_ = std::make_unique<test::TestServer>(options);
    if (!server_->Available())
      GTEST_SKIP() << "NMICENT_TEST_PG is not set: no PostgreSQL server to test against";
    int y, m, d;
    DecodeDate(Date(), y, m, d);
    first_ = EncodeDate(y, m, 1);
    last_ = EncodeDate(y, m, DaysInAMonth(y, m));
  }

  int32_t LogIn(SDCOMConnection &cnx) {
    server_->Configure(cnx);
    Variant login = server_->LoginData(1), reply;
    QString message;
    EXPECT_EQ(cnx.AppServer().ProgramLogin(login, reply, message).AsInteger(), 0)
        << message.toStdString();
    return LoginReply::FromVariant(reply).sessionId;
  }

  ProcesarRequest Request(int32_t session, const QString &runId,
                          const QString &document = QStringLiteral("1001")) const {
    return {session, runId, test::ClientPreviewText(), first_, last_, document};
  }

  // What one "Procesar" ended in: its result, or the server's refusal.
  struct Outcome {
    int32_t result = -1;
    QByteArray file;
    QString error;
  };
  static Outcome Procesar(SDCOMConnection &cnx, const ProcesarRequest &request) {
    Outcome o;
    try {
      Variant message = request.ToVariant(), reply;
      o.result = cnx.AppServer().Generic(message, reply).AsInteger();
      o.file = ProcesarReply::FromVariant(reply).bytes;
    } catch (const Exception &e) {
      o.error = e.Message();
    }
    return o;
  }

  QStringList Column(SDatabase &db, const QString &sql, const QString &runId = {}) {
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("P_ID")).SetAsString(runId);
    QSqlQuery q = db.Execute(sql, runId.isEmpty() ? TParams() : p);
    QStringList out;
    while (q.next())
      out << q.value(0).toString().trimmed();
    return out;
  }
  QStringList Column(const QString &sql, const QString &runId = {}) {
    return Column(server_->Database(), sql, runId);
  }
  QString Step(SDatabase &db, const QString &runId) {
    return Column(db, QStringLiteral("SELECT DES_PASO FROM NM_ICEJE WHERE COD_EJEC = :P_ID"), runId)
        .join(u',');
  }

  // A connection of the test's own to the server's database, for looks from the server's threads.
  void ConfigureLook(SDatabase &look) {
    SDatabase &db = server_->Database();
    look.SetDriverName(db.DriverName());
    for (const char *key : {"Database", "Server", "Port", "User_Name", "Password", "Options"})
      if (!db.Param(QString::fromLatin1(key)).isEmpty())
        look.SetParam(QString::fromLatin1(key), db.Param(QString::fromLatin1(key)));
  }

  std::unique_ptr<test::TestServer> server_;
  TDateTime first_ = 0, last_ = 0;
};

TEST_P(RunEnds, RequestsTheTablesCannotHoldAreRefusedBeforeAnyRow) {
  SDCOMConnection cnx;
  const int32_t session = LogIn(cnx);
  test::LogCapture log("nm.server");
  struct Case {
    const char *why;
    std::function<void(ProcesarRequest &)> change;
    const char *refusal;
  } cases[] = {
      {"first day of year 10000", [](ProcesarRequest &r) { r.firstDate = 2958466; },
       "La fecha inicial de la solicitud (2958466) está fuera de las que guardan las tablas"},
      {"last date after year 9999", [](ProcesarRequest &r) { r.lastDate = 3000000.5; },
       "La fecha final de la solicitud"},
      {"last day of year 0", [](ProcesarRequest &r) { r.firstDate = -693594; },
       "La fecha inicial de la solicitud (-693594)"},
      {"no number", [](ProcesarRequest &r) { r.lastDate = std::nan(""); }, "La fecha final"},
      {"document one character too long",
       [](ProcesarRequest &r) { r.document = QStringLiteral("100110011001100110011"); },
       "El número de documento tiene 21 caracteres; admite hasta 20."},
      {"document of a million characters",
       [](ProcesarRequest &r) { r.document = QString(1000000, u'9'); },
       "El número de documento tiene 1000000 caracteres"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    const QString runId =
        QStringLiteral("{5E1F0000-0000-0000-0000-%1}").arg(++n, 12, 10, QChar(u'0'));
    ProcesarRequest request = Request(session, runId);
    c.change(request);
    const Outcome o = Procesar(cnx, request);
    EXPECT_TRUE(o.error.startsWith(QString::fromUtf8(c.refusal))) << o.error.toStdString();
    EXPECT_EQ(Column(QStringLiteral("SELECT COD_EJEC FROM NM_ICEJE WHERE COD_EJEC = :P_ID"), runId),
              QStringList());
    EXPECT_EQ(Column(QStringLiteral("SELECT RMT_EJEC FROM NM_ICHIS WHERE RMT_EJEC = :P_ID"), runId),
              QStringList());
  }
  // The login's program goes beside the run's rows: one longer than their columns, as an instance
  // that logged in before the login bounded its texts may hold, is refused there too.
  SDCOMConnection longProgram;
  server_->Configure(longProgram);
  Variant login = server_->LoginData(1), reply;
  QString message;
  ASSERT_EQ(longProgram.AppServer().ProgramLogin(login, reply, message).AsInteger(), 0)
      << message.toStdString();
  TParams program;
  program.CreateParam(TFieldType::ftString, QStringLiteral("COD_PROG"))
      .SetAsString(QString(40, u'P'));
  program.CreateParam(TFieldType::ftInteger, QStringLiteral("RMT_SESI"))
      .SetAsInteger(LoginReply::FromVariant(reply).sessionId);
  ASSERT_EQ(server_->Database().ExecSQL(QStringLiteral("UPDATE GN_INSRV SET COD_PROG = :COD_PROG "
                                                       "WHERE RMT_SESI = :RMT_SESI"),
                                        program),
            1);
  const Outcome o =
      Procesar(longProgram, Request(LoginReply::FromVariant(reply).sessionId,
                                    QStringLiteral("{5E1F0000-0000-0000-0000-0000000000FF}")));
  EXPECT_EQ(o.error, QStringLiteral("El programa de la sesión tiene 40 caracteres; una ejecución "
                                    "admite hasta 8."));
  EXPECT_EQ(Column(QStringLiteral("SELECT COD_EJEC FROM NM_ICEJE")), QStringList());
  EXPECT_EQ(Column(QStringLiteral("SELECT DES_RGPR FROM GN_RGPRO")), QStringList());
  EXPECT_EQ(Column(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE")), QStringList());
  for (const QString &line : log.Lines())
    EXPECT_LT(line.size(), 2000) << line.left(200).toStdString();
}

TEST_P(RunEnds, TwoSpellingsOfOneRunIdentifierAreOneRun) {
  const QString runId = QStringLiteral("{A1B2C3D4-0000-4000-8000-00000000ABCD}");
  std::promise<void> reading, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  server_->ServerDatabase()->SetStatementHook([&](const QString &sql) {
    if (sql.contains(QLatin1String("FROM NM_NCMOV WHERE (FEC_PROC")) && !held.exchange(true)) {
      reading.set_value();
      released.wait_for(std::chrono::seconds(30));
    }
    return TStatementAction::Run;
  });
  SDCOMConnection first, second;
  const int32_t session = LogIn(first);
  const int32_t other = LogIn(second);
  auto running =
      std::async(std::launch::async, [&] { return Procesar(first, Request(session, runId)); });
  ASSERT_EQ(reading.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  const Outcome again = Procesar(second, Request(other, runId.toLower()));
  EXPECT_EQ(again.error, QStringLiteral("La ejecución %1 ya está en curso.").arg(runId))
      << again.error.toStdString();
  Variant progress = ProgresoRequest{1, session, QStringLiteral("QNmIcEnt"), server_->User(),
                                     runId.toLower()}
                         .ToVariant(),
          counters;
  EXPECT_NO_THROW(second.AppServer().Generic(progress, counters));
  release.set_value();
  const Outcome done = running.get();
  EXPECT_EQ(done.result, 0) << done.error.toStdString();
  EXPECT_EQ(Column(QStringLiteral("SELECT COD_EJEC FROM NM_ICEJE")), QStringList{runId});
  EXPECT_EQ(Column(QStringLiteral("SELECT RMT_EJEC FROM NM_ICHIS")), QStringList{runId});
}

TEST_P(RunEnds, TheFinalStepIsShownOnlyOnceTheRecordIsCommitted) {
  const QString runId = QStringLiteral("{A1B2C3D4-0000-4000-8000-0000000011A5}");
  QStringList seen;
  server_->ServerDatabase()->SetStatementHook([&](const QString &sql) {
    if (sql.startsWith(QLatin1String("INSERT INTO NM_ICHIS")) && seen.isEmpty()) {
      SDatabase look; // of the server's thread, from its start to its end
      ConfigureLook(look);
      seen << Step(look, runId)
           << Column(look, QStringLiteral("SELECT DES_RGPR FROM GN_RGPRO")).join(u',');
    }
    return TStatementAction::Run;
  });
  SDCOMConnection cnx;
  const Outcome o = Procesar(cnx, Request(LogIn(cnx), runId));
  ASSERT_EQ(o.result, 0) << o.error.toStdString();
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Verificando archivo"),
                               QStringLiteral("Verificando archivo")}));
  EXPECT_EQ(Step(server_->Database(), runId), QStringLiteral("Terminado"));
  EXPECT_EQ(Column(QStringLiteral("SELECT DES_RGPR FROM GN_RGPRO")),
            QStringList{QStringLiteral("Terminado")});
}

TEST_P(RunEnds, AFullDiskKeepsItsOwnReason) {
  if (GetParam())
    GTEST_SKIP() << "a database server's disk cannot be filled from here";
  SDCOMConnection cnx;
  const int32_t session = LogIn(cnx);
  const struct Case {
    const char *why;
    std::function<void()> fill, empty;
    const char *told; // to the client
    const char *logged;
  } cases[] = {
      {"the file may not grow (the file's pieces need pages of their own)",
       [this, pages = Column(QStringLiteral("PRAGMA page_count")).value(0)] {
         server_->ServerDatabase()->AfterConnect = [pages](SDatabase &db) {
           db.Execute(QStringLiteral("PRAGMA max_page_count = %1").arg(pages), TParams());
         };
       },
       [this] { server_->ServerDatabase()->AfterConnect = {}; },
       "La base de datos o el disco están llenos",
       "la base de datos o el disco están llenos (database or disk is full)"},
      // What SQLite does when a full disk stops a write in the middle of a transaction: it undoes
      // the whole transaction by itself, and a rollback after it finds none.
      {"the database undoes the transaction by itself",
       [this] {
         server_->Database().ExecSQL(
             QStringLiteral("CREATE TRIGGER NM_ICHAR_LLENO BEFORE INSERT ON NM_ICHAR BEGIN SELECT "
                            "RAISE(ROLLBACK, 'database or disk is full'); END"));
       },
       [this] { server_->Database().ExecSQL(QStringLiteral("DROP TRIGGER NM_ICHAR_LLENO")); },
       "La base de datos no pudo completar la operación",
       "were not written: database or disk is full"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    const QString runId = QStringLiteral("{A1B2C3D4-0000-4000-8000-000000000F1%1}").arg(++n);
    c.fill();
    test::LogCapture log("nm.server");
    const Outcome o = Procesar(cnx, Request(session, runId));
    c.empty();
    EXPECT_TRUE(o.error.contains(QString::fromUtf8(c.told))) << o.error.toStdString();
    const QString lines = log.Lines().join(u'\n');
    EXPECT_TRUE(lines.contains(QString::fromUtf8(c.logged))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("cannot rollback"))) << lines.toStdString();
    EXPECT_EQ(Step(server_->Database(), runId), QStringLiteral("Terminado con errores"));
  }
}

TEST_P(RunEnds, ARunWhoseConnectionIsCutRecordsItsEndOnAFreshOne) {
  if (!GetParam())
    GTEST_SKIP() << "a SQLite file has no connection to cut";
  const QString runId = QStringLiteral("{A1B2C3D4-0000-4000-8000-0000000C0DE5}");
  std::atomic<bool> cut{false};
  server_->ServerDatabase()->SetStatementHook([&](const QString &sql) {
    if (sql.startsWith(QLatin1String("INSERT INTO NM_ICHIS")) && !cut.exchange(true)) {
      SDatabase look; // of the server's thread, from its start to its end
      ConfigureLook(look);
      // The database's process for the run's connection ends, as in a restart, in the middle of
      // the transaction that ends the run.
      const QStringList ended = Column(
          look, QStringLiteral("SELECT pg_terminate_backend(l.pid) FROM pg_locks l WHERE "
                               "l.relation = 'nm_iceje'::regclass AND l.pid <> pg_backend_pid()"));
      EXPECT_FALSE(ended.isEmpty());
      QElapsedTimer waited;
      waited.start();
      while (waited.elapsed() < 10000 &&
             !Column(look, QStringLiteral("SELECT l.pid FROM pg_locks l WHERE l.relation = "
                                          "'nm_iceje'::regclass AND l.pid <> pg_backend_pid()"))
                  .isEmpty())
        std::this_thread::yield();
    }
    return TStatementAction::Run;
  });
  SDCOMConnection cnx;
  const Outcome o = Procesar(cnx, Request(LogIn(cnx), runId));
  EXPECT_TRUE(cut);
  EXPECT_EQ(o.result, 0) << o.error.toStdString();
  EXPECT_FALSE(o.file.isEmpty());
  EXPECT_EQ(Step(server_->Database(), runId), QStringLiteral("Terminado"));
  EXPECT_EQ(Column(QStringLiteral("SELECT RES_EJEC FROM NM_ICHIS WHERE RMT_EJEC = :P_ID"), runId),
            QStringList{QStringLiteral("EXITO")});
}

TEST_P(RunEnds, AFileSizeLimitFailsTheWriteAndTheServerGoesOn) {
  test::TestServerOptions options;
  options.process = true;
  // The server must ignore the signal by itself, not inherit this process's (whose in-process
  // servers ignore it).
  std::signal(SIGXFSZ, SIG_DFL);
  Start(options);
  if (!server_->Available())
    return;
  SDCOMConnection cnx;
  const int32_t session = LogIn(cnx);
  // No file of the server may grow past 4 KiB: the interface file of 1001 is 19 KiB.
  const rlimit limit{4096, 4096};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(server_->ProcessId()), RLIMIT_FSIZE, &limit, nullptr), 0);
  const Outcome o =
      Procesar(cnx, Request(session, QStringLiteral("{A1B2C3D4-0000-4000-8000-00000000F5F5}")));
  if (GetParam()) {
    // Only the interface file is the server's own to write: the run ends in errors, its error
    // log says why.
    EXPECT_EQ(o.result, 1) << o.error.toStdString();
    const QStringList log = Column(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE"));
    EXPECT_TRUE(log.join(u'\n').contains(
        QStringLiteral("No se pudo escribir el archivo temporal de la interfaz: el archivo supera "
                       "el tamaño máximo permitido")))
        << log.join(u'\n').toStdString();
  } else {
    // The database file cannot grow either: the run is refused with the database's reason.
    EXPECT_FALSE(o.error.isEmpty());
  }
  // The server is still there for its clients.
  EXPECT_NO_THROW(cnx.AppServer().BuscarFechaServidor());
}

TEST_P(RunEnds, TheDatabasesOwnTextOfAFailureReachesOnlyTheLog) {
  SDCOMConnection cnx;
  const int32_t session = LogIn(cnx);
  // A table of the run's state gone: every statement on it fails with the database's own words.
  server_->Database().ExecSQL(QStringLiteral("DROP TABLE NM_ICEJE"));
  test::LogCapture log("nm.server");
  const Outcome o =
      Procesar(cnx, Request(session, QStringLiteral("{A1B2C3D4-0000-4000-8000-0000000005E1}")));
  EXPECT_EQ(o.error, QStringLiteral("La base de datos no pudo completar la operación; el registro "
                                    "del servidor guarda el detalle."));
  bool logged = false;
  for (const QString &line : log.Lines())
    logged = logged || (line.contains(QStringLiteral("failed in the database")) &&
                        line.contains(QStringLiteral("nm_iceje"), Qt::CaseInsensitive));
  EXPECT_TRUE(logged) << log.Lines().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, RunEnds, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "PG" : "SQLite"; });

} // namespace
} // namespace nm
