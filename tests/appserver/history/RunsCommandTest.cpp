// `nmicent-server runs` as an operator runs it, on the database of a serving application server
// (SQLite file and PostgreSQL) whose runs were made over the wire: the list and its filters, one
// run, its exact file without overwriting, and what changed.

#include "appserver/history/RunRecord.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "library/data/Statements.h"
#include "platform/Guid.h"
#include "tests/support/PreviewText.h"
#include "tests/support/TestServer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace nm::history {
namespace {

// What one run of the command left behind. Standard output stays as raw bytes because the file
// subcommand writes an exact file to it; Out() decodes it for the checks on text. The code is -1
// until a result is filled in.
struct Cli {
  int code = -1;
  QByteArray out;
  QString err;
  QString Out() const { return QString::fromLocal8Bit(out); }
};

// The parameter chooses the database: true for PostgreSQL, false for a SQLite file. Each test
// starts its own server, so the lists it reads contain just the runs it made.
class RunsCommand : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    test::TestServerOptions options;
    // Both companies are needed: the filter and comparison cases generate runs in 1 and in 2.
    options.companies = {1, 2};
    options.postgres = GetParam();
    server_ = std::make_unique<test::TestServer>(options);
    // A skip raised in SetUp also keeps the test body from running, so no test goes on with a
    // server that is not available.
    if (!server_->Available())
      GTEST_SKIP() << "NMICENT_TEST_PG is not set: no PostgreSQL server to test against";
  }

  // What the client knows of a run: the identifier it chose and the bytes it received. The
  // command's output is checked against these and not against the table.
  struct Run {
    QString id;
    QByteArray file;
  };

  // Makes a run as a client would: it logs in to the company, takes the session from the reply and
  // sends a request for the current month. The file comes back empty when the run delivers none,
  // as with document 1003.
  Run Generate(int company, const QString &document) {
    SDCOMConnection cnx;
    server_->Configure(cnx);
    Variant login = server_->LoginData(company), reply;
    QString message;
    // An EXPECT because an ASSERT can only be used in a function that returns void.
    EXPECT_EQ(cnx.AppServer().ProgramLogin(login, reply, message).AsInteger(), 0)
        << message.toStdString();
    int y, m, d;
    // Just the year and month are used. The request covers the whole month, for example 1 to 28 in
    // February 2027.
    DecodeDate(Date(), y, m, d);
    // The client creates the identifier, so the test knows it without having to look in the
    // database.
    Run run{CreateGuidText(), {}};
    Variant request = ProcesarRequest{LoginReply::FromVariant(reply).sessionId,
                                      run.id,
                                      test::ClientPreviewText(),
                                      EncodeDate(y, m, 1),
                                      EncodeDate(y, m, DaysInAMonth(y, m)),
                                      document}
                          .ToVariant(),
            answer;
    cnx.AppServer().Generic(request, answer);
    run.file = ProcesarReply::FromVariant(answer).bytes;
    return run;
  }

  // Starts the server binary as a separate process, pointed at the same database as the running
  // server, and collects its exit code and both outputs. The caller's arguments follow the
  // connection options.
  Cli Runs(const QStringList &args) {
    SDatabase &db = server_->Database();
    // Names a configuration file that no test creates, so the connection is described by the
    // options that follow.
    QStringList all{QStringLiteral("runs"), QStringLiteral("--config"),
                    dir_.file(QStringLiteral("ninguna.ini"))};
    all << QStringLiteral("--driver") << db.DriverName() << QStringLiteral("--database")
        << db.Param(QStringLiteral("Database"));
    // Parameters that are not set are left out instead of being passed as empty values.
    for (auto [option, key] : {std::pair{"--db-server", "Server"}, std::pair{"--db-port", "Port"},
                               std::pair{"--db-user", "User_Name"}})
      if (!db.Param(QString::fromLatin1(key)).isEmpty())
        all << QString::fromLatin1(option) << db.Param(QString::fromLatin1(key));
    // Last, so that a case's own options win.
    all << args;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password travels in the environment and not among the arguments. It is added to the
    // inherited environment, so the process keeps the rest of what it needs to start.
    if (!db.Param(QStringLiteral("Password")).isEmpty())
      env.insert(QStringLiteral("NMICENT_DB_PASSWORD"), db.Param(QStringLiteral("Password")));
    p.setProcessEnvironment(env);
    p.start(test::ServerBinary(), all);
    // Allows a minute, twice Qt's default, before the process is killed.
    if (!p.waitForFinished(60000))
      p.kill();
    return {p.exitCode(), p.readAllStandardOutput(),
            QString::fromLocal8Bit(p.readAllStandardError())};
  }

  // A file that cannot be opened reads as empty, so comparing it with a file known to have content
  // fails as it should.
  static QByteArray Read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  std::unique_ptr<test::TestServer> server_;
  test::TempDir dir_;
};

TEST_P(RunsCommand, ListsShowsWritesAndComparesTheRecordedRuns) {
  // The order of these four calls is the order of the list below, reversed. The second run of
  // document 1001 comes after the first so that it has an earlier success to be compared with.
  const Run first = Generate(1, QStringLiteral("1001"));
  const Run errors = Generate(1, QStringLiteral("1003"));
  const Run again = Generate(1, QStringLiteral("1001"));
  const Run other = Generate(2, QStringLiteral("2001"));
  // The later cases rest on these two facts: document 1001 delivers a file and document 1003 does
  // not.
  ASSERT_FALSE(first.file.isEmpty());
  ASSERT_TRUE(errors.file.isEmpty());

  // Newest first; one line per run after the heading.
  Cli r = Runs({QStringLiteral("list")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  QStringList lines = r.Out().split(u'\n', Qt::SkipEmptyParts);
  // The heading and four runs.
  ASSERT_EQ(lines.size(), 5) << r.Out().toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("EJECUCIÓN")));
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(lines[i + 1].startsWith((QStringList{other.id, again.id, errors.id, first.id})[i]))
        << lines[i + 1].toStdString();
  // The last line is the oldest run. The blanks around the outcome make it match as a word of its
  // own, beside the size of the file.
  EXPECT_TRUE(lines[4].contains(QStringLiteral(" éxito ")) &&
              lines[4].contains(QString::number(first.file.size())))
      << lines[4].toStdString();
  // A run without a file shows a dash at the end of its line.
  EXPECT_TRUE(lines[3].contains(QStringLiteral(" errores ")) && lines[3].trimmed().endsWith(u'-'))
      << lines[3].toStdString();

  // The filters combine: the company leaves out the run of company 2, the document leaves out the
  // one of 1003, and the heading and two runs remain.
  r = Runs({QStringLiteral("list"), QStringLiteral("--company"), QStringLiteral("1"),
            QStringLiteral("--document"), QStringLiteral("1001")});
  lines = r.Out().split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << r.Out().toStdString();
  EXPECT_TRUE(lines[1].startsWith(again.id));
  EXPECT_TRUE(lines[2].startsWith(first.id));
  // With nothing to list, the heading is still printed.
  r = Runs({QStringLiteral("list"), QStringLiteral("--since"), QStringLiteral("2999-01-01")});
  EXPECT_EQ(r.Out().split(u'\n', Qt::SkipEmptyParts).size(), 1) << r.Out().toStdString();

  // The identifier is accepted in lower case although it is listed as it was created.
  r = Runs({QStringLiteral("show"), first.id.toLower()});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.Out().contains(QStringLiteral("Resultado: éxito")));
  EXPECT_TRUE(r.Out().contains(QStringLiteral("Movimientos leídos: 168")));
  // Size and hash are computed from the bytes the client received, so this ties the record to what
  // was really delivered.
  EXPECT_TRUE(r.Out().contains(
      QStringLiteral("%1 bytes, SHA-256 %2").arg(first.file.size()).arg(Sha256Hex(first.file))))
      << r.Out().toStdString();

  // The exact bytes, to standard output or to a file that is not overwritten unless forced.
  r = Runs({QStringLiteral("file"), first.id});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Compared as bytes: a line end converted or added on the way to standard output would be
  // noticed.
  EXPECT_EQ(r.out, first.file);
  const QString path = dir_.file(QStringLiteral("copia.txt"));
  r = Runs({QStringLiteral("file"), first.id, QStringLiteral("--output"), path});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(Read(path), first.file);
  // Uses the file of another run on purpose. With the same one, an overwrite would leave the
  // content equal and go unseen.
  r = Runs({QStringLiteral("file"), other.id, QStringLiteral("--output"), path});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("ya existe; use --force"))) << r.err.toStdString();
  EXPECT_EQ(Read(path), first.file);
  r = Runs({QStringLiteral("file"), other.id, QStringLiteral("--output"), path,
            QStringLiteral("--force")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(Read(path), other.file);
  // Asking for a file that was never delivered is an error that states the outcome, not an empty
  // file with exit code 0.
  r = Runs({QStringLiteral("file"), errors.id});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("no entregó archivo (resultado: errores)")))
      << r.err.toStdString();

  // A re-run against the last successful file before it; an explicit pair.
  r = Runs({QStringLiteral("diff"), again.id});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.Out().contains(QStringLiteral("El archivo es idéntico al de la última ejecución "
                                              "exitosa (%1")
                                   .arg(first.id)))
      << r.Out().toStdString();
  // The repeated run exists but is later, so the first one has nothing to be compared with.
  r = Runs({QStringLiteral("diff"), first.id});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("no tiene una ejecución exitosa del documento 1001 "
                                            "anterior")))
      << r.err.toStdString();
  // A pair given by hand may cross companies and documents. The two files hold different entries,
  // so one appears as added and the other as removed.
  r = Runs({QStringLiteral("diff"), other.id, first.id});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.Out().contains(QStringLiteral("agregado    Contabilización")));
  EXPECT_TRUE(r.Out().contains(QStringLiteral("retirado    Contabilización")));
}

TEST_P(RunsCommand, ARowThatCannotBeReadIsShownAsSuchAndTheOthersListed) {
  if (GetParam())
    GTEST_SKIP() << "PostgreSQL keeps no date that cannot be read back";
  // Supplies every other column of the bad row, which is copied from this one.
  const Run good = Generate(1, QStringLiteral("1001"));
  // A record as an older server wrote it for a first date of year 10000: "0000-01-01".
  const QString bad = QStringLiteral("{0BAD0000-0000-0000-0000-000000000001}");
  // Leaves out RMT_EJEC and FEC_INIC, the two columns that the statement below fills with values
  // of its own.
  const QString columns = QStringLiteral(
      "COD_EMPR, COD_USUA, COD_PROG, RMT_SESI, NRO_DOCU, FEC_FINA, FEC_COMI, FEC_TERM, RES_EJEC, "
      "NRO_MOVI, NRO_DETA, NRO_FALL, NRO_AVIS, NRO_GRUP, DEB_MOVI, CRE_MOVI, COD_CODI, ACT_USUA, "
      "ACT_HORA, ACT_ESTA");
  // A plain INSERT under a new identifier is accepted, so no trigger has to be removed. The list
  // %1 appears twice, as target and as source, and arg fills both places.
  server_->Database().ExecSQL(
      QStringLiteral("INSERT INTO NM_ICHIS (RMT_EJEC, FEC_INIC, %1) SELECT '%2', "
                     "'0000-01-01 00:00:00.000', %1 FROM NM_ICHIS WHERE RMT_EJEC = '%3'")
          .arg(columns, bad, good.id));

  Cli r = Runs({QStringLiteral("list")});
  // One unreadable row does not make the command fail.
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QStringList lines = r.Out().split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << r.Out().toStdString();
  // Both rows have the same start, copied with FEC_COMI, and the bad one is expected first. The
  // line names the column that could not be read.
  EXPECT_TRUE(lines[1].startsWith(bad) && lines[1].contains(QStringLiteral("(fila ilegible: "
                                                                           "FEC_INIC")))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith(good.id) && lines[2].contains(QStringLiteral(" éxito ")))
      << lines[2].toStdString();

  // Here too just the damaged value is given up: the outcome and the rest of the record are still
  // shown.
  r = Runs({QStringLiteral("show"), bad});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.Out().contains(QStringLiteral("Fechas: (ilegible) a "))) << r.Out().toStdString();
  EXPECT_TRUE(r.Out().contains(QStringLiteral("Fila ilegible: FEC_INIC"))) << r.Out().toStdString();
  EXPECT_TRUE(r.Out().contains(QStringLiteral("Resultado: éxito"))) << r.Out().toStdString();
}

TEST_P(RunsCommand, ForceReplacesALinkItselfNeverItsTarget) {
  const Run run = Generate(1, QStringLiteral("1001"));
  ASSERT_FALSE(run.file.isEmpty());
  const QString target = dir_.file(QStringLiteral("ajeno.txt"));
  const QString link = dir_.file(QStringLiteral("enlace.txt"));
  {
    // The inner block closes the file, so its content is on disk before the command runs.
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("de otro");
  }
  ASSERT_TRUE(QFile::link(target, link));
  // The output path is the link, and --force allows what stands there to be replaced.
  const Cli r = Runs({QStringLiteral("file"), run.id, QStringLiteral("--output"), link,
                      QStringLiteral("--force")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // The link has become an ordinary file with the run's bytes. Had the command written through it,
  // the link would remain and the target would have lost its own content.
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_EQ(Read(link), run.file);
  EXPECT_EQ(Read(target), QByteArray("de otro"));
}

// The chain as the operator checks it: whole, then changed by someone who dropped the triggers;
// a head kept earlier; the exit code says which.
TEST_P(RunsCommand, VerifyChecksTheChainAndPrintsItsHead) {
  // These three runs take positions 1 to 3 of the chain, in this order; the change made further
  // down is to the first.
  const Run first = Generate(1, QStringLiteral("1001"));
  Generate(1, QStringLiteral("1003"));
  const Run other = Generate(2, QStringLiteral("2001"));
  Cli r = Runs({QStringLiteral("verify")});
  ASSERT_EQ(r.code, 0) << r.Out().toStdString() << r.err.toStdString();
  // Three rows but two files, because the run of document 1003 delivered none. The byte total is
  // the sum of the other two.
  EXPECT_TRUE(r.Out().contains(QStringLiteral("Comprobadas 3 filas y %1 bytes de 2 archivos")
                                   .arg(first.file.size() + other.file.size())))
      << r.Out().toStdString();
  // Takes what follows the label and trims the line end, so the value can be passed back as an
  // argument. It begins with the position, here 3.
  const QString head = r.Out().section(QStringLiteral("Cabeza de la cadena: "), 1).trimmed();
  EXPECT_TRUE(head.startsWith(QStringLiteral("3:"))) << head.toStdString();

  // With nothing changed in between, the head just printed is accepted and located at its
  // position.
  r = Runs({QStringLiteral("verify"), QStringLiteral("--expect"), head});
  EXPECT_EQ(r.code, 0) << r.Out().toStdString();
  EXPECT_TRUE(r.Out().contains(QStringLiteral("La cabeza esperada es la posición 3")));
  // Text that is not a head is a usage error, code 2, unlike a chain that does not check, which
  // gives 1.
  r = Runs({QStringLiteral("verify"), QStringLiteral("--expect"), QStringLiteral("3:zz")});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("no es una cabeza de la cadena")))
      << r.err.toStdString();

  SDatabase &db = server_->Database();
  const bool pg = db.Dialect() == TSqlDialect::PG;
  // The update below would be refused while the trigger is active. PostgreSQL disables the table's
  // user triggers and SQLite drops the one; verify reports either as missing.
  db.ExecSQL(pg ? QStringLiteral("ALTER TABLE NM_ICHIS DISABLE TRIGGER USER")
                : QStringLiteral("DROP TRIGGER NM_ICHIS_SIN_CAMBIOS"));
  // The smallest change, one unit in one amount of the oldest row, with its stored hash left as it
  // was.
  db.ExecSQL(QStringLiteral("UPDATE NM_ICHIS SET CRE_MOVI = CRE_MOVI - 1 WHERE NRO_CADE = 1"));
  r = Runs({QStringLiteral("verify")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.Out().contains(QStringLiteral("ejecución %1 (posición 1): su contenido no "
                                              "coincide con su SHA-256")
                                   .arg(first.id)))
      << r.Out().toStdString();
  // The trigger taken away is named too.
  EXPECT_TRUE(
      r.Out().contains(QStringLiteral("registro: falta el disparador NM_ICHIS_SIN_CAMBIOS")))
      << r.Out().toStdString();
  EXPECT_TRUE(r.Out().contains(QStringLiteral(" diferencias."))) << r.Out().toStdString();
  // The head kept from before no longer belongs to the chain, although the rows at positions 2 and
  // 3 were not touched.
  r = Runs({QStringLiteral("verify"), QStringLiteral("--expect"), head});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.Out().contains(QStringLiteral("no es un antecesor"))) << r.Out().toStdString();
}

TEST_P(RunsCommand, RefusesWhatItCannotAnswer) {
  // Code 1 stands for a well-formed request that cannot be met, such as an unknown run or a
  // database without the schema. Code 2 stands for arguments that make no sense, such as a
  // malformed identifier, date or company, or an unknown subcommand.
  struct Case {
    QStringList args;
    int code;
    const char *message;
  } cases[] = {
      {{QStringLiteral("show"), QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}")},
       1,
       "No hay ninguna ejecución {3F2504E0-4F89-11D3-9A0C-0305E82C3301}"},
      {{QStringLiteral("show"), QStringLiteral("1' OR '1'='1")}, 2, "no es un identificador"},
      {{QStringLiteral("list"), QStringLiteral("--since"), QStringLiteral("31/12/2026")},
       2,
       "use AAAA-MM-DD"},
      {{QStringLiteral("list"), QStringLiteral("--company"), QStringLiteral("cero")},
       2,
       "Empresa no válida"},
      {{QStringLiteral("borrar")}, 2, "Uso: nmicent-server runs"},
      {{QStringLiteral("show")}, 2, "Uso: nmicent-server runs"},
      {{QStringLiteral("list"), QStringLiteral("--driver"), QStringLiteral("SQLite"),
        QStringLiteral("--database"), dir_.file(QStringLiteral("sin-esquema.db"))},
       1,
       "aplíquele el esquema con «nmicent-server init»"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.join(u' ').toStdString());
    // The case with a database of its own works because Runs puts these arguments last: its driver
    // and path override those of the fixture, also when the server is on PostgreSQL.
    const Cli r = Runs(c.args);
    EXPECT_EQ(r.code, c.code);
    // The expected texts have accents and quotation marks outside ASCII, so they are decoded as
    // UTF-8.
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
  }
}

// Turns the parameter into a readable suffix, so results say PG or SQLite in place of true or
// false.
INSTANTIATE_TEST_SUITE_P(Backends, RunsCommand, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "PG" : "SQLite"; });

} // namespace
} // namespace nm::history
