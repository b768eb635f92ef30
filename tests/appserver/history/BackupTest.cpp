// `nmicent-server backup` and `runs verify` as an operator runs them beside a serving
// application server: a copy taken while a run of a million movements goes on restores to a
// database whose chain verifies and whose latest run's file is the client's to the byte; the
// copy never overwrites unasked nor writes through a link; on PostgreSQL the command gives the
// pg_dump line without the password; the run's log line carries the chain's head.

#include "appserver/history/Backup.h"
#include "appserver/history/RunRecord.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/Guid.h"
#include "tests/support/PreviewText.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace nm::history {
namespace {

// Drives the server binary as a child process against the database of a test server and judges it
// by exit code, printed text and the files it leaves. A test calls Start first, because Run and
// Generate both use the server that Start creates. Generate makes runs through a client connection
// and hands back the file each client received; Run then backs up, verifies or exports from that
// same database, or from a copy of it. The large and the restored cases tie the two paths together
// by comparing exported bytes or chain heads with what the live server gave.
struct Cli {
  int code = -1;
  QString out, err;
};

class Backup : public ::testing::Test {
protected:
  // GTEST_SKIP returns from this helper only, not from the test that called it. A test that asks
  // for PostgreSQL must therefore look at IsSkipped() right after Start and return by itself.
  void Start(bool postgres) {
    test::TestServerOptions options;
    options.postgres = postgres;
    server_ = std::make_unique<test::TestServer>(options);
    if (!server_->Available())
      GTEST_SKIP() << "NMICENT_TEST_PG is not set: no PostgreSQL server to test against";
  }

  // The command on the server's database, on the SQLite file given, or on another database of
  // the PostgreSQL server.
  Cli Run(QStringList args, const QString &sqliteFile = {}, const QString &pgDatabase = {}) {
    SDatabase &db = server_->Database();
    // No test creates ninguna.ini, so the settings this fixture gives the command are the options
    // added below and the password in the environment.
    args << QStringLiteral("--config") << dir_.file(QStringLiteral("ninguna.ini"));
    if (!sqliteFile.isEmpty()) {
      args << QStringLiteral("--driver") << QStringLiteral("SQLite") << QStringLiteral("--database")
           << sqliteFile;
    } else {
      // A value in pgDatabase replaces the database name alone; server, port and user stay those
      // of the test server. It has no effect when sqliteFile is given, so callers pass {} there to
      // reach it.
      args << QStringLiteral("--driver") << db.DriverName() << QStringLiteral("--database")
           << (pgDatabase.isEmpty() ? db.Param(QStringLiteral("Database")) : pgDatabase);
      // A parameter the connection doesn't have is left out together with its option, so no option
      // goes out with an empty value.
      for (auto [option, key] : {std::pair{"--db-server", "Server"}, std::pair{"--db-port", "Port"},
                                 std::pair{"--db-user", "User_Name"}})
        if (!db.Param(QString::fromLatin1(key)).isEmpty())
          args << QString::fromLatin1(option) << db.Param(QString::fromLatin1(key));
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password travels in the environment and not among the arguments. The PostgreSQL refusal
    // test searches the command's error output for this same text.
    env.insert(QStringLiteral("NMICENT_DB_PASSWORD"), password_);
    p.setProcessEnvironment(env);
    p.start(test::ServerBinary(), args);
    // Two minutes bound a command that hangs; it is killed so that the remaining tests can run.
    if (!p.waitForFinished(120000))
      p.kill();
    // The output is decoded with this process's locale, and the tests look for accented text such
    // as "está íntegra", so the child has to write in that same encoding.
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
  }

  // Each call opens its own connection and logs in, which lets one test call it from a second
  // thread. The login is checked with EXPECT because ASSERT can only be used in functions that
  // return void.
  QByteArray Generate(const QString &runId, const QString &document, TDateTime first,
                      TDateTime last) {
    SDCOMConnection cnx;
    server_->Configure(cnx);
    Variant login = server_->LoginData(1), reply;
    QString message;
    EXPECT_EQ(cnx.AppServer().ProgramLogin(login, reply, message).AsInteger(), 0)
        << message.toStdString();
    Variant request = ProcesarRequest{LoginReply::FromVariant(reply).sessionId,
                                      runId,
                                      test::ClientPreviewText(),
                                      first,
                                      last,
                                      document}
                          .ToVariant(),
            answer;
    // The code Generic returns is dropped, so a caller that depends on the file has to check the
    // bytes itself, as the large test does with both of its runs.
    cnx.AppServer().Generic(request, answer);
    return ProcesarReply::FromVariant(answer).bytes;
  }

  // A file that can't be opened reads as empty, the same as a file with nothing in it.
  static QByteArray Read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  std::unique_ptr<test::TestServer> server_;
  test::TempDir dir_;
  QString password_ = QStringLiteral("no-es-la-clave");
};

// The small run finishes before the large one starts, so the chain already has a row and the copy
// has a latest run however the race with the large run ends. The large run goes on a second thread
// because Generate blocks until its reply arrives, while the copy must start in the meantime.
TEST_F(Backup, ACopyTakenDuringAMillionMovementRunRestoresToAVerifiedRecord) {
  Start(false);
  SDatabase &db = server_->Database();
  // A million balanced movements of one document, as the generation benchmark makes them.
  const int movements = 1000000;
  db.StartTransaction();
  // With g = i % 100000, date, account and third party together are different for each g, which
  // gives 100,000 groups of ten movements. Rows 2k and 2k+1 share i / 2, hence the amount, and
  // differ in nature: rows 2 and 3 are a debit and a credit of 79.19. That keeps the document
  // balanced.
  QString sql = QStringLiteral(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < LAST) "
      "INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, "
      "TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
      "SELECT 1, 'MILLON', 1, 1, '2027-01-' || substr('0' || ((@G / 10) % 28 + 1), -2) || "
      "' 00:00:00.000', '5105' || (@G % 10), 'N', CASE WHEN @G % 2 = 0 THEN 'D' ELSE 'C' END, "
      "10, 1000000 + @G / 280, '', (((i / 2) * 7919) % 100000) / 100.0 FROM n");
  // The recursion starts at 0 and adds a row while i < LAST, so 999999 yields exactly a million
  // rows.
  sql.replace(QStringLiteral("LAST"), QString::number(movements - 1));
  sql.replace(QStringLiteral("@G"), QStringLiteral("(i % %1)").arg(movements / 10));
  db.ExecSQL(sql);
  db.Commit();

  int y, m, d;
  DecodeDate(Date(), y, m, d);
  const QString small = CreateGuidText();
  const QByteArray smallFile = Generate(small, QStringLiteral("1001"), EncodeDate(y, m, 1),
                                        EncodeDate(y, m, DaysInAMonth(y, m)));
  // Without this check, an empty small file would compare equal to an export that could not be
  // read.
  ASSERT_FALSE(smallFile.isEmpty());

  test::LogCapture log("nm.server");
  const QString large = CreateGuidText();
  QByteArray largeFile;
  std::thread client([&] {
    largeFile =
        Generate(large, QStringLiteral("MILLON"), EncodeDate(2027, 1, 1), EncodeDate(2027, 1, 31));
  });
  // The copy starts once the run is reading its movements.
  QElapsedTimer waited;
  waited.start();
  bool running = false;
  // Polls every 20 ms for the run's unfinished row and gives up after two minutes. Each query is
  // finished before the next step, so no open read is left on the SQLite database.
  while (!running && waited.elapsed() < 120000) {
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("R")).SetAsString(large);
    QSqlQuery q = db.Execute(QStringLiteral("SELECT NRO_LEID FROM NM_ICEJE WHERE COD_EJEC = :R "
                                            "AND IND_TERM = 'N'"),
                             p);
    running = q.next();
    q.finish();
    if (!running)
      QThread::msleep(20);
  }
  // This has to be EXPECT: an ASSERT would return while the client thread is still joinable, and
  // destroying such a std::thread terminates the program.
  EXPECT_TRUE(running) << "the run never showed as running";
  const QString copy = dir_.file(QStringLiteral("copia.db"));
  const Cli backup = Run({QStringLiteral("backup"), copy});
  // The join comes before the first ASSERT for the same reason, and largeFile may be read only
  // from here on, since the other thread writes it.
  client.join();
  ASSERT_EQ(backup.code, 0) << backup.err.toStdString();
  EXPECT_TRUE(backup.out.contains(QStringLiteral("PRAGMA integrity_check: ok")))
      << backup.out.toStdString();
  EXPECT_TRUE(backup.out.contains(QStringLiteral("la cadena está íntegra")))
      << backup.out.toStdString();
  // At 130 bytes a line, a mebibyte takes over 8,000 lines; the 100,000 groups are far above that,
  // while a run that broke off early would fall below it.
  ASSERT_GT(largeFile.size(), 1 << 20);

  // Restored into place of a database, the copy verifies and keeps the last run it saw whole.
  const QString restored = dir_.file(QStringLiteral("restaurada.db"));
  ASSERT_TRUE(QFile::copy(copy, restored));
  const Cli verify = Run({QStringLiteral("runs"), QStringLiteral("verify")}, restored);
  EXPECT_EQ(verify.code, 0) << verify.out.toStdString() << verify.err.toStdString();
  SDatabase back;
  back.SetDriverName(QStringLiteral("SQLite"));
  back.SetParam(QStringLiteral("Database"), restored);
  QSqlQuery q = back.Execute(
      QStringLiteral("SELECT RMT_EJEC FROM NM_ICHIS ORDER BY NRO_CADE DESC LIMIT 1"), TParams());
  ASSERT_TRUE(q.next());
  const QString latest = q.value(0).toString();
  q.finish();
  // The direct connection is closed before the next command opens the same file.
  back.Close();
  // Whether the large run was recorded in time for the copy depends on timing, so either run is
  // accepted as the latest and the export is compared with the matching file.
  ASSERT_TRUE(latest == small || latest == large) << latest.toStdString();
  const QString file = dir_.file(QStringLiteral("ultima.txt"));
  const Cli written = Run(
      {QStringLiteral("runs"), QStringLiteral("file"), latest, QStringLiteral("--output"), file},
      restored);
  ASSERT_EQ(written.code, 0) << written.err.toStdString();
  // EXPECT_TRUE on the comparison keeps megabytes of file content out of the failure message.
  EXPECT_TRUE(Read(file) == (latest == small ? smallFile : largeFile));

  // The server's line for the run names the chain's head, which the record's head confirms.
  const Cli live = Run({QStringLiteral("runs"), QStringLiteral("verify")});
  ASSERT_EQ(live.code, 0) << live.out.toStdString();
  // Takes everything after the label to the end of the output, so the head must be the last thing
  // the command prints.
  const QString head = live.out.section(QStringLiteral("Cabeza de la cadena: "), 1).trimmed();
  const QStringList lines = log.Lines().filter(QStringLiteral("run=") + large);
  ASSERT_EQ(lines.size(), 1) << log.Lines().join(u'\n').toStdString();
  // The large run is the last one recorded, so the head in its log line and the head of the live
  // chain must be the same.
  EXPECT_TRUE(lines.first().contains(QStringLiteral(" chain=") + head))
      << lines.first().toStdString() << "\n"
      << head.toStdString();
}

// The first copy must succeed, because the table then starts with an existing target. --force
// lifts the refusal for an ordinary file but not for a link, and a link is reported as a link even
// without --force. At the end the directory holds three files: the copy, the link and the text
// file it points to.
TEST_F(Backup, TheCopyIsRefusedWhereItWouldOverwriteOrFollowALink) {
  Start(false);
  const QString copy = dir_.file(QStringLiteral("copia.db"));
  const QString link = dir_.file(QStringLiteral("enlace.db"));
  const QString other = dir_.file(QStringLiteral("otro.txt"));
  {
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no tocar");
  }
  ASSERT_TRUE(QFile::link(other, link));
  ASSERT_EQ(Run({QStringLiteral("backup"), copy}).code, 0);
  const QByteArray first = Read(copy);
  struct Case {
    QStringList args;
    int code;
    const char *message;
  } cases[] = {
      {{QStringLiteral("backup"), copy}, 1, "ya existe; use --force"},
      {{QStringLiteral("backup"), link, QStringLiteral("--force")}, 1, "es un enlace simbólico"},
      {{QStringLiteral("backup"), link}, 1, "es un enlace simbólico"},
      {{QStringLiteral("backup")}, 2, "Indique un único archivo"},
      {{QStringLiteral("backup"), copy, QStringLiteral("--force")}, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.join(u' ').toStdString());
    const Cli r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
  }
  EXPECT_EQ(Read(other), QByteArray("no tocar"));
  EXPECT_EQ(Read(copy).size(), first.size());
  // Nothing left behind under a temporary name.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3)
      << QDir(dir_.path())
             .entryList(QDir::Files | QDir::Hidden | QDir::System)
             .join(u' ')
             .toStdString();
}

TEST_F(Backup, OnPostgresqlItGivesThePgDumpLineWithoutThePassword) {
  Start(true);
  // Start's skip doesn't end this test, so it returns here before using a server that isn't
  // available.
  if (IsSkipped())
    return;
  SDatabase &db = server_->Database();
  const Cli r = Run({QStringLiteral("backup"), dir_.file(QStringLiteral("copia.dump"))});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("pg_dump --format=custom --file=%1")
                                 .arg(dir_.file(QStringLiteral("copia.dump")))))
      << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("--dbname=") + db.Param(QStringLiteral("Database"))))
      << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("pg_restore"))) << r.err.toStdString();
  EXPECT_FALSE(r.err.contains(password_)) << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(dir_.file(QStringLiteral("copia.dump"))));
}

// The lines the command prints are the ones to run: the copy pg_dump makes, restored by
// pg_restore into an empty database, verifies with the same head.
TEST_F(Backup, ThePrintedPgDumpLineCopiesAndTheRestoredCopyVerifies) {
  Start(true);
  if (IsSkipped())
    return;
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  // Document 1003 ends with errors in the several-servers test and still takes its place in the
  // chain, so three runs give a head that begins with "3:".
  for (const char *document : {"1001", "1003", "1001"})
    Generate(CreateGuidText(), QString::fromLatin1(document), EncodeDate(y, m, 1),
             EncodeDate(y, m, DaysInAMonth(y, m)));
  const Cli live = Run({QStringLiteral("runs"), QStringLiteral("verify")});
  ASSERT_EQ(live.code, 0) << live.out.toStdString();
  const QString head = live.out.section(QStringLiteral("Cabeza de la cadena: "), 1).trimmed();
  ASSERT_TRUE(head.startsWith(QStringLiteral("3:"))) << head.toStdString();

  // The spaces in the name make the printed line depend on its quoting: unquoted, the shell would
  // split the path into several arguments.
  const QString dump = dir_.file(QStringLiteral("copia de la base.dump"));
  const Cli r = Run({QStringLiteral("backup"), dump});
  const QStringList lines = r.err.split(u'\n');
  const auto line = [&lines](const char *tool) {
    for (const QString &l : lines)
      if (l.trimmed().startsWith(QLatin1String(tool)))
        return l.trimmed();
    return QString();
  };
  // The line goes through /bin/sh as one string, so quotes are interpreted as they would be at an
  // operator's prompt.
  const auto shell = [](const QString &command) {
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(120000);
    return std::pair{p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError())};
  };
  const auto [dumped, dumpErr] = shell(line("pg_dump"));
  ASSERT_EQ(dumped, 0) << line("pg_dump").toStdString() << "\n" << dumpErr.toStdString();

  test::TestDatabase restored(test::Backend::PG, QStringLiteral("rst"));
  SDatabase &db = server_->Database();
  const QString restore =
      PgRestoreCommand(db.Param(QStringLiteral("Server")), db.Param(QStringLiteral("Port")),
                       db.Param(QStringLiteral("User_Name")), restored.database(), dump);
  // The printed pg_restore line names the live database. Its text is compared here, and the line
  // that is run differs only in the target, the empty database made above.
  ASSERT_EQ(line("pg_restore"),
            PgRestoreCommand(db.Param(QStringLiteral("Server")), db.Param(QStringLiteral("Port")),
                             db.Param(QStringLiteral("User_Name")),
                             db.Param(QStringLiteral("Database")), dump));
  const auto [loaded, restoreErr] = shell(restore);
  ASSERT_EQ(loaded, 0) << restore.toStdString() << "\n" << restoreErr.toStdString();
  // --expect hands the live head to the command, so a restored chain that is whole but ends
  // elsewhere is not enough.
  const Cli verify =
      Run({QStringLiteral("runs"), QStringLiteral("verify"), QStringLiteral("--expect"), head}, {},
          restored.database());
  EXPECT_EQ(verify.code, 0) << verify.out.toStdString() << verify.err.toStdString();
  EXPECT_TRUE(verify.out.contains(QStringLiteral("Cabeza de la cadena: ") + head))
      << verify.out.toStdString();
}

} // namespace
} // namespace nm::history
