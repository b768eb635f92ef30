// A whole "Procesar" over a large document through a real nmicent-server process, the file
// crossing the wire to this program, which writes it to a file, against the database's own shell
// running the run's own statement (the company-restricted grouped read, ORDER BY, the same
// index) into a file: the same work by hand. At N and 3N movements on SQLite (sqlite3) and at N
// on PostgreSQL (psql, when NMICENT_TEST_PG names a server). Each repetition starts from a copy
// of the prepared database, so its first run has no earlier file; the run after it compares its
// file with the first's, as a user's re-run does. Medians of paired runs, the order alternated.
// The server's memory is its whole process tree (its password helpers included), sampled while
// it works. The shell without the company condition is printed for reference only.
//
//   nm_generation_compare [--movements N] [--repeat R] [--work DIR] [--sqlite3 PATH] [--psql PATH]
//                         [--only sqlite|postgres]
//   nm_generation_compare --prepare DB N      (only the SQLite database, for profiling)
//   nm_generation_compare --generate DB FILE  (only the run, in this process, for profiling)

#include "appserver/generation/DemoData.h"
#include "appserver/generation/Generation.h"
#include "appserver/history/StoredRunHistory.h"
#include "bench/support/ServerProcess.h"
#include "bench/support/Spawn.h"
#include "bench/support/TreeMemory.h"
#include "framework/data/SDatabase.h"
#include "framework/data/schema/Schema.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/remote/ServerIdentity.h"
#include "platform/Exception.h"
#include "tests/support/PreviewText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

using namespace nm;

namespace {

const QString kUser = QStringLiteral("BENCH");
const QString kPassword = QStringLiteral("clave-de-banco-1");

const char *kColumns = "TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, NAT_TRAN, COD_CCOS, "
                       "COD_TERC";

// The run's own statement with its values written in: grouping and sums in the database, the
// company condition its index serves, the counts of movements, the file's order (empty values
// first on PostgreSQL, as the run asks).
std::string RunStatement(bool postgres, bool withCompany = true) {
  QString order = QString::fromLatin1(kColumns);
  if (postgres)
    order = order.split(QStringLiteral(", ")).join(QStringLiteral(" NULLS FIRST, ")) +
            QStringLiteral(" NULLS FIRST");
  const QString sql =
      QStringLiteral("SELECT %1, SUM(VAL_TRAN) AS VAL_TRAN, COUNT(*) AS NRO_MOVI FROM NM_NCMOV "
                     "WHERE (FEC_PROC >= '2027-01-01 00:00:00.000') AND "
                     "(FEC_PROC <= '2027-01-31 00:00:00.000') AND (NRO_DOCU = 'BENCH')%2 "
                     "GROUP BY %1 ORDER BY %3")
          .arg(QString::fromLatin1(kColumns),
               withCompany ? QStringLiteral(" AND (COD_EMPR = 1)") : QString(), order);
  return sql.toStdString();
}

void Open(SDatabase &db, const QString &file) {
  db.SetDriverName(QStringLiteral("SQLite"));
  db.SetParam(QStringLiteral("Database"), file);
  db.Open();
}

// About ten movements per grouped movement, inserted out of the grouping order. Rows 2k and
// 2k+1 carry the same amount and fall in a debit and a credit group with the same amounts, so the
// document balances (when a tenth of N is even): the run succeeds, and the run after it compares
// its file with the first one's. `generator`: the dialect's rows 0..LAST as n(i).
QString MovementsInsert(int movements, const QString &generator) {
  // g numbers the grouped movement of row i: ten rows each, spread over 28 days, ten accounts
  // (even ones debit, odd ones credit) and one third party per 280 groups.
  QString sql =
      generator + QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, "
                                 "FEC_PROC, COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, "
                                 "CAM_RELA, VAL_TRAN) "
                                 "SELECT 1, 'BENCH', 1, 1, DATE_TEXT, '5105' || (@G % 10), 'N', "
                                 "CASE WHEN @G % 2 = 0 THEN 'D' ELSE 'C' END, "
                                 "10, 1000000 + @G / 280, '', (((i / 2) * 7919) % 100000) / 100.0 "
                                 "FROM n");
  sql.replace(QStringLiteral("LAST"), QString::number(movements - 1));
  return sql;
}

QString WithGroups(QString sql, int movements) {
  sql.replace(QStringLiteral("@G"), QStringLiteral("(i % ") +
                                        QString::number(std::max(1, movements / 10)) +
                                        QStringLiteral(")"));
  return sql;
}

void Prepare(const QString &file, int movements) {
  QFile::remove(file);
  SDatabase db;
  Open(db, file);
  ApplySchema(db);
  generation::FillDemoData(db, EncodeDate(2027, 1, 1));
  db.StartTransaction();
  QString sql = MovementsInsert(
      movements, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                "WHERE i < LAST) "));
  sql.replace(QStringLiteral("DATE_TEXT"),
              QStringLiteral("'2027-01-' || substr('0' || ((@G / 10) % 28 + 1), -2) || "
                             "' 00:00:00.000'"));
  db.ExecSQL(WithGroups(sql, movements));
  db.Commit();
}

Variant ProcesarRequest(int32_t session) {
  Variant request = Variant::CreateArray(0, 7);
  request.Put(0, Variant("Procesar"));
  request.Put(1, Variant(session));
  request.Put(
      2, Variant(QUuid::createUuid().toString(QUuid::WithBraces).toUpper())); // every run its own
  request.Put(3, Variant(test::ClientPreviewText()));
  request.Put(4, Variant::FromDate(EncodeDate(2027, 1, 1)));
  request.Put(5, Variant::FromDate(EncodeDate(2027, 1, 31)));
  request.Put(6, Variant("BENCH"));
  request.Put(7, Variant(false));
  return request;
}

// The run in this process, without a server (for a profiler).
int Generate(const QString &file, const QString &out) {
  SDatabase db;
  Open(db, file);
  const history::StoredRunHistory history;
  generation::GenerationService service(db, test::ClientPreviewText(), history,
                                        generation::SettingsFromEnvironment());
  Variant reply;
  const int32_t result = service.Procesar({1, QStringLiteral("BENCH"), QStringLiteral("QNmIcEnt")},
                                          ProcesarRequest(1), reply);
  QFile f(out);
  if (!f.open(QIODevice::WriteOnly) || f.write(reply[3].AsBytes()) < 0)
    return 3;
  std::printf("%d %d\n", reply[4].AsInteger(), reply[5].AsInteger());
  return result == 0 ? 0 : 2;
}

using bench::Measured;
using bench::Spawn;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double Max(const std::vector<double> &v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

int LineCount(const QString &file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  int n = 0;
  while (!f.atEnd()) {
    f.readLine();
    ++n;
  }
  return n;
}

// A logged-in client of the server; each Run is one timed "Procesar" with its file written here.
class Client {
public:
  bool Login() {
    cnx_.SetServerGUID(kServerClassId);
    cnx_.SetServerName(kServerProgId);
    Variant datos =
        VarArrayOf({Variant(QStringLiteral("NOMINA")), Variant(kUser), Variant(kPassword),
                    Variant(QStringLiteral("U")), Variant(QStringLiteral("1")),
                    Variant(QStringLiteral("QNmIcEnt")), Variant(QStringLiteral("127.0.0.1")),
                    Variant(QStringLiteral("DCOM")), Variant(QString())});
    Variant respuesta;
    QString mensaje;
    if (cnx_.AppServer().ProgramLogin(datos, respuesta, mensaje).AsInteger() != 0) {
      std::fprintf(stderr, "inicio de sesión rechazado: %s\n", mensaje.toUtf8().constData());
      return false;
    }
    session_ = respuesta.At(0).AsInteger();
    return true;
  }

  // The whole "Procesar", from the request to the file written.
  Measured Run(pid_t server, const QString &out) {
    Measured m;
    QElapsedTimer timer;
    m.peakMb = bench::PeakWhile({server}, [&] {
      timer.start();
      Variant request = ProcesarRequest(session_), reply;
      const int32_t result = cnx_.AppServer().Generic(request, reply).AsInteger();
      QFile f(out);
      m.ok = result == 0 && f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
             f.write(reply.At(3).AsBytes()) >= 0;
      f.close();
      m.seconds = timer.nsecsElapsed() / 1e9;
      if (result != 0)
        std::fprintf(stderr, "la generación terminó con %d\n", result);
    });
    return m;
  }

private:
  SDCOMConnection cnx_;
  int32_t session_ = 0;
};

struct Side {
  std::vector<double> first, again, peer, firstPeak, againPeak, peerPeak, reference;
};

// One size on one database: `fresh` gives a server on a fresh copy of the prepared database (its
// user added), `peer` runs the shell into the file it is given and `reference` the shell without
// the company condition. Returns false when a run or a shell failed or their rows differ.
bool Measure(int repeat, const QString &work,
             const std::function<std::unique_ptr<bench::ServerProcess>()> &fresh,
             const std::function<Measured(const QString &)> &peer,
             const std::function<Measured(const QString &)> &reference, Side &side) {
  const QString file = work + QStringLiteral("/interfaz.txt");
  const QString csv = work + QStringLiteral("/agrupado.csv");
  for (int r = 0; r < repeat; ++r) {
    std::unique_ptr<bench::ServerProcess> server = fresh();
    if (!server)
      return false;
    Client client;
    if (!client.Login())
      return false;
    const pid_t pid = static_cast<pid_t>(server->Pid());
    std::vector<Measured> runs;
    Measured shell;
    // Paired and alternated, so that a change in the machine's load falls on both sides.
    if (r % 2 == 1)
      shell = peer(csv);
    runs.push_back(client.Run(pid, file));
    runs.push_back(client.Run(pid, file));
    if (r % 2 == 0)
      shell = peer(csv);
    const int details = LineCount(file) - 2, rows = LineCount(csv);
    for (const Measured &m : runs)
      if (!m.ok)
        return false;
    if (!shell.ok || details != rows) {
      std::fprintf(stderr,
                   "la comparación no es válida: %d registros de detalle frente a %d filas "
                   "agrupadas\n",
                   details, rows);
      return false;
    }
    side.first.push_back(runs[0].seconds);
    side.firstPeak.push_back(runs[0].peakMb);
    side.again.push_back(runs[1].seconds);
    side.againPeak.push_back(runs[1].peakMb);
    side.peer.push_back(shell.seconds);
    side.peerPeak.push_back(shell.peakMb);
    const Measured ref = reference(work + QStringLiteral("/referencia.csv"));
    if (ref.ok)
      side.reference.push_back(ref.seconds);
  }
  return true;
}

bool Report(const char *database, const char *shell, int n, const Side &s, double fileMb,
            bool stretch) {
  const double peer = Median(s.peer), first = Median(s.first), again = Median(s.again);
  const double peak = std::max(Max(s.firstPeak), Max(s.againPeak));
  std::printf("%-10s %11d %8.1f %9.2f %9.2f %9.2f %7.2f %7.2f %9.1f %9.1f %9.2f\n", database, n,
              fileMb, first, again, peer, first / peer, again / peer, Max(s.firstPeak),
              Max(s.againPeak), Median(s.reference));
  bool met = true;
  for (const auto &[what, seconds] : {std::pair{"first run", first}, std::pair{"re-run", again}}) {
    const double ratio = seconds / peer;
    met = met && ratio <= 1.0;
    std::printf("goal: \"Procesar\" on %s through the server, %d movements, %s / %s running the "
                "run's own statement into a file = %.2f (goal <= 1.0%s; %.2f s against %.2f s) "
                "%s\n",
                database, n, what, shell, ratio, stretch ? ", stretch 0.7" : "", seconds, peer,
                ratio <= 1.0 ? "met" : "NOT MET");
  }
  std::printf("goal: server's memory (its process tree, sampled) during \"Procesar\" on %s, %d "
              "movements, first run and re-runs (MB) = %.1f (goal <= 64) %s\n",
              database, n, peak, peak <= 64.0 ? "met" : "NOT MET");
  return met && peak <= 64.0;
}

// A server on the database of `options`, after `prepare` (the schema and data it needs), with
// the benchmark's user; nothing when any step failed (the reason printed).
std::unique_ptr<bench::ServerProcess>
Started(bench::ServerProcess::Options options,
        const std::function<bool(bench::ServerProcess &)> &prepare = {}) {
  options.logToFile = true;
  options.registrySettings = QStringLiteral("[Timeouts]\nCallMs=600000\nGenericMs=600000\n");
  auto server = std::make_unique<bench::ServerProcess>(options);
  if (!server->Ready() || (prepare && !prepare(*server)) ||
      !server->Command(
          {QStringLiteral("adduser"), kUser, QStringLiteral("--company"), QStringLiteral("1")},
          kPassword.toUtf8() + '\n') ||
      !server->Start())
    return nullptr;
  return server;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments();
  try {
    if (args.size() == 4 && args[1] == u"--generate") {
      // As the server does: no count of SQLite's memory under one lock for every connection.
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
      // The run's own log line would only clutter the table.
      QLoggingCategory::setFilterRules(QStringLiteral("nm.*.info=false"));
      return Generate(args[2], args[3]);
    }
    if (args.size() == 4 && args[1] == u"--prepare") {
      Prepare(args[2], args[3].toInt());
      return 0;
    }

    int movements = 1000000, repeat = 3;
    QString work, sqlite3 = QStringLiteral("sqlite3"), psql = QStringLiteral("psql"), only;
    for (int i = 1; i + 1 < args.size(); i += 2) {
      if (args[i] == u"--movements")
        movements = args[i + 1].toInt();
      else if (args[i] == u"--repeat")
        repeat = std::max(1, args[i + 1].toInt());
      else if (args[i] == u"--work")
        work = args[i + 1];
      else if (args[i] == u"--sqlite3")
        sqlite3 = args[i + 1];
      else if (args[i] == u"--psql")
        psql = args[i + 1];
      else if (args[i] == u"--only")
        only = args[i + 1];
    }
    QTemporaryDir temp;
    if (work.isEmpty())
      work = temp.path();
    QDir().mkpath(work);

    std::printf("%-10s %11s %8s %9s %9s %9s %7s %7s %9s %9s %9s\n", "base", "movimientos",
                "arch. MB", "1.ª s", "repet. s", "consola s", "r.1.ª", "r.rep.", "pico 1.ª",
                "pico rep.", "ref. s");
    bool met = true;
    for (int n : {movements, 3 * movements}) {
      if (only == u"postgres")
        break;
      const QString prepared = work + QStringLiteral("/preparada-%1.db").arg(n);
      const QString db = work + QStringLiteral("/bench-%1.db").arg(n);
      Prepare(prepared, n);
      const auto fresh = [&]() -> std::unique_ptr<bench::ServerProcess> {
        for (const char *suffix : {"", "-wal", "-shm"})
          QFile::remove(db + QString::fromLatin1(suffix));
        if (!QFile::copy(prepared, db))
          return nullptr;
        bench::ServerProcess::Options options;
        options.database = db;
        return Started(options);
      };
      const auto shell = [&](const std::string &sql) {
        return [&, sql](const QString &out) {
          return Spawn({sqlite3.toStdString(), "-bail", "-csv", db.toStdString(), sql}, out);
        };
      };
      Side side;
      if (!Measure(repeat, work, fresh, shell(RunStatement(false)),
                   shell(RunStatement(false, false)), side))
        return 1;
      met = Report("SQLite", "the sqlite3 shell", n, side,
                   QFileInfo(work + QStringLiteral("/interfaz.txt")).size() / (1024.0 * 1024.0),
                   true) &&
            met;
      for (const QString &f : {prepared, db})
        for (const char *suffix : {"", "-wal", "-shm"})
          QFile::remove(f + QString::fromLatin1(suffix));
    }

    const QString pg = qEnvironmentVariable("NMICENT_TEST_PG");
    if (!pg.isEmpty() && only != u"sqlite") {
      int copy = 0;
      std::string target; // psql's connection to the repetition's database
      // Every repetition on a database of its own, filled anew: its first run has no earlier file.
      const auto fresh = [&]() -> std::unique_ptr<bench::ServerProcess> {
        bench::ServerProcess::Options o;
        o.postgres = pg;
        o.database = QStringLiteral("nm_bench_gen_%1_%2")
                         .arg(QCoreApplication::applicationPid())
                         .arg(++copy);
        QString conninfo = pg;
        conninfo.replace(QRegularExpression(QStringLiteral("dbname=\\S+")),
                         QStringLiteral("dbname=") + o.database);
        target = conninfo.toStdString();
        return Started(o, [&](bench::ServerProcess &server) {
          QString sql = MovementsInsert(
              movements, QStringLiteral("WITH n(i) AS (SELECT generate_series(0::bigint, LAST)) "));
          sql.replace(
              QStringLiteral("DATE_TEXT"),
              QStringLiteral("TIMESTAMP '2027-01-01' + ((@G / 10) % 28) * INTERVAL '1 day'"));
          // Vacuumed and analysed, as autovacuum leaves a table after a bulk insert.
          const bool ok = server.Command({QStringLiteral("init"), QStringLiteral("--demo")}) &&
                          server.Execute(WithGroups(sql, movements)) &&
                          server.Execute(QStringLiteral("VACUUM ANALYZE NM_NCMOV"));
          server.Database().close();
          return ok;
        });
      };
      const auto shell = [&](const std::string &statement) {
        return [&, statement](const QString &out) {
          return Spawn({psql.toStdString(), "-X", "-q", "-v", "ON_ERROR_STOP=1", target, "-c",
                        "\\copy (" + statement + ") to stdout csv"},
                       out);
        };
      };
      Side side;
      const bool measured = Measure(repeat, work, fresh, shell(RunStatement(true)),
                                    shell(RunStatement(true, false)), side);
      if (!measured)
        return 1;
      met = Report("PostgreSQL", "psql", movements, side,
                   QFileInfo(work + QStringLiteral("/interfaz.txt")).size() / (1024.0 * 1024.0),
                   false) &&
            met;
    }
    std::printf("1.ª: la primera ejecución de una copia de la base; repet.: la siguiente, que "
                "compara con el archivo de la primera; consola: sqlite3 o psql ejecutando la "
                "misma sentencia de la generación (con la condición de empresa) a un archivo; "
                "r.: razón de medianas de %d ejecuciones pareadas (meta <= 1.0); pico: la memoria "
                "del servidor con sus procesos auxiliares, muestreada (meta <= 64 MB); ref.: la "
                "consola sin la condición de empresa, solo como referencia\n",
                repeat);
    std::printf("generación: %s\n", met ? "metas cumplidas" : "METAS NO CUMPLIDAS");
    return 0;
  } catch (const Exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
