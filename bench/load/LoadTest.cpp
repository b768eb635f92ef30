// Load test: many clients at once, each a process of its own, log in to one nmicent-server on
// PostgreSQL and run a whole generation ("Procesar") of one of the demo documents. Every client is
// started first and waits; then all are let go at the same moment, so a client's own start is
// neither in its run time nor competing with the others' runs. Before the load, three runs of
// each document alone give the reference and the lone-run time; afterwards every run of the load
// must match the reference: the same result and counters, the same file bytes (the header's
// moment aside) and the same error log rows for its session. Bounded in time: clients still
// running at the deadline are killed and the test fails.
//
//   nm_load_test [--clients N] [--servers K] [--seconds S]   (needs NMICENT_TEST_PG, as
//                                                 scripts/with-pg.sh sets it; K servers on one
//                                                 database, the clients spread over them)
//   nm_load_test --client DOCUMENT LAUNCHED_US   (one client; says READY, then reads its
//                                                 password on standard input and runs)
//
// Prints throughput, each document's lone-run time, the median and slowest run; the slowest
// against the larger of its document's lone run and the floor the machine sets (the CPU the whole
// burst used, servers, password helpers, PostgreSQL and clients, divided by the cores); how the
// run time splits between login and generation; the CPU time per run of the server (with its
// password helpers), the client and PostgreSQL, alone and under the load, and their ratio; the
// server side's CPU of a lone run of the clean document (the server and PostgreSQL, the password
// check in the helpers aside); the servers' memory with their helpers, sampled during the load;
// and whether every file and error log was complete.

#include "appserver/generation/DemoData.h"
#include "bench/support/BenchClient.h"
#include "bench/support/ServerProcess.h"
#include "bench/support/TreeMemory.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Variant.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUuid>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kUser = QStringLiteral("CARGA");
// Company 1's demo documents: clean, unbalanced (a warning, the file is still built), faults
// (no file, the faults in the error log).
QStringList companyDocuments() {
  QStringList out;
  for (const nm::generation::DemoDocument &d : nm::generation::DemoDocuments())
    if (d.company == 1)
      out << d.document;
  return out;
}

void say(const QString &text) {
  // Flushed line by line because standard output is block-buffered on a pipe: unflushed text would
  // show up late, and would be lost if the process were killed.
  std::fprintf(stdout, "%s\n", text.toUtf8().constData());
  std::fflush(stdout);
}

// Steady-clock microseconds, the same in every process of the machine.
qint64 steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU time of one process in milliseconds from /proc/PID/stat: its own, plus that of the children
// it has waited for when `reaped`. 0 when the process is gone.
double cpuMsOf(qint64 pid, bool reaped = false) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly))
    return 0;
  const QByteArray text = f.readAll();
  // Fields after the name, which may hold spaces: state, ppid, ... utime (14), stime, cutime,
  // cstime.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 15)
    return 0;
  double ticks = fields[11].toDouble() + fields[12].toDouble();
  if (reaped)
    ticks += fields[13].toDouble() + fields[14].toDouble();
  return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The live children of a process.
std::vector<qint64> childrenOf(qint64 parent) {
  std::vector<qint64> out;
  for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number)
      continue;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
      continue;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1 && fields[1].toLongLong() == parent)
      out.push_back(pid);
  }
  return out;
}

// CPU time of a process with its children, live and reaped: PostgreSQL's postmaster and its
// backends, the server and its password helpers.
double familyCpuMs(qint64 parent) {
  if (parent <= 0)
    return 0;
  double ms = cpuMsOf(parent, true);
  for (const qint64 pid : childrenOf(parent))
    ms += cpuMsOf(pid);
  return ms;
}

// The machine's CPU time so far in milliseconds from /proc/stat: busy (every process's, this
// burst's and any other's) and idle.
struct MachineCpu {
  double busy = 0, idle = 0;
};
MachineCpu machineCpuNow() {
  QFile f(QStringLiteral("/proc/stat"));
  if (!f.open(QIODevice::ReadOnly))
    return {};
  // cpu user nice system idle iowait irq softirq steal ...
  const QList<QByteArray> fields = f.readLine().simplified().split(' ');
  if (fields.size() < 9)
    return {};
  const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
  MachineCpu m;
  for (int i : {1, 2, 3, 6, 7, 8})
    m.busy += fields[i].toDouble() * tick;
  m.idle = (fields[4].toDouble() + fields[5].toDouble()) * tick;
  return m;
}

// ---- one client ----

double cpuMsOfThisProcess() {
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  const auto msOf = [](const timeval &t) { return double(t.tv_sec) * 1000 + t.tv_usec / 1000.0; };
  return msOf(self.ru_utime) + msOf(self.ru_stime);
}

// launchedUs: when the load started this process (steadyUs of the load). The client says READY
// once started and waits for its password: the load lets every client go at the same moment,
// and a client's own start is not part of its run.
int runClient(const QString &document, qint64 launchedUs) {
  const qint64 startUs = steadyUs() - launchedUs;
  const double startCpuMs = cpuMsOfThisProcess();
  say(QStringLiteral("READY"));
  QTextStream in(stdin);
  const QString password = in.readLine();
  try {
    const qint64 beginUs = steadyUs();
    QElapsedTimer clock;
    clock.start();
    nm::SDCOMConnection cnx;
    nm::bench::NameServer(cnx);
    nm::Variant login = nm::bench::LoginDataOf(kUser, password);
    nm::Variant loginReply;
    QString message;
    if (cnx.AppServer().ProgramLogin(login, loginReply, message).AsInteger() != 0) {
      say(QStringLiteral("ERROR inicio de sesión rechazado: %1").arg(message));
      return 1;
    }
    const int32_t session = nm::LoginReply::FromVariant(loginReply).sessionId;
    const qint64 loggedInUs = steadyUs();

    // The demo movements fall in the month the server was initialised in: this one.
    nm::Variant request = nm::bench::MonthRun(session, document).ToVariant();
    nm::Variant reply;
    const int32_t result = cnx.AppServer().Generic(request, reply).AsInteger();
    const qint64 ms = clock.elapsed();
    const qint64 endUs = steadyUs();

    const nm::ProcesarReply answer = nm::ProcesarReply::FromVariant(reply);
    say(QStringLiteral("RESULT %1 %2 %3 %4 %5 %6 %7 %8 %9")
            .arg(session)
            .arg(result)
            .arg(answer.warnings)
            .arg(answer.detailsWritten)
            .arg(answer.movementsRead)
            .arg(answer.faults)
            .arg(ms)
            .arg(answer.bytes.size())
            .arg(nm::bench::BodySha256(answer.bytes)) +
        QLatin1Char(' ') + answer.fileName);
    cnx.Close();
    say(QStringLiteral("TIMES %1 %2 %3 %4 %5 %6")
            .arg(cpuMsOfThisProcess() - startCpuMs, 0, 'f', 1)
            .arg(startCpuMs, 0, 'f', 1)
            .arg(startUs / 1000.0, 0, 'f', 1)
            .arg(beginUs)
            .arg(loggedInUs)
            .arg(endUs));
    return 0;
  } catch (const nm::Exception &e) {
    say(QStringLiteral("ERROR %1").arg(e.Message()));
    return 1;
  }
}

// ---- the load ----

struct Run {
  QString document;
  QString line; // what the client printed
  bool ok = false;
  int32_t session = 0;
  QString outcome; // result, counters, file size, hash and name: equal to the reference's
  qint64 ms = 0;
  double cpuMs = 0;      // the client process's CPU time from its release to its end
  double startCpuMs = 0; // and before, while it started
  double startMs = 0;    // from its start by the load to READY
  qint64 beginUs = 0, loggedInUs = 0, endUs = 0; // steadyUs of the run's start, login, end
  QStringList log;
};

class Load {
public:
  Load(QString conninfo, int clients, int servers, int seconds)
      : conninfo_(std::move(conninfo)), clients_(clients), servers_(servers), seconds_(seconds) {}
  ~Load() { stop(); }

  int run();

private:
  bool startServer();
  void stop();
  // A client of the server `server` (an index of servers_).
  std::unique_ptr<QProcess> startClient(const QString &document, size_t server = 0);
  // Waits for a started client to say it is ready; false when it does not.
  bool awaitReady(QProcess &p);
  // Lets a ready client go: its password on its standard input.
  void release(QProcess &p);
  void finish(QProcess &p, Run &r);
  QStringList errorLog(int32_t session);

  QString conninfo_;
  int clients_;
  int servers_;
  int seconds_;
  QTemporaryDir dir_; // the clients' root folder
  QString database_;
  QString password_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // The first made the database and serves it; the others serve the same database.
  std::vector<std::unique_ptr<nm::bench::ServerProcess>> servers;
  nm::bench::ServerProcess *server_ = nullptr;
};

bool Load::startServer() {
  nm::bench::ServerProcess::Options options;
  options.postgres = conninfo_;
  options.database = database_;
  options.registrySettings =
      QStringLiteral("[Timeouts]\nCallMs=60000\nGenericMs=%1\n").arg(seconds_ * 1000);
  // Every client is an instance of the one load user, on whichever server it reaches.
  options.serverSettings = QStringLiteral("MaxInstancesPerUser=%1\n").arg(clients_ + 8);
  // One line per run would fill the console: the server's log goes to a file beside its settings.
  options.logToFile = true;
  // The clients are processes of their own: they find the server through the registry it sets
  // in this process's environment.
  servers.push_back(std::make_unique<nm::bench::ServerProcess>(options));
  server_ = servers.front().get();
  if (!nm::bench::PrepareDemoServer(*server_, {{kUser, password_}}))
    return false;
  options.existing = true;
  while (int(servers.size()) < servers_)
    servers.push_back(std::make_unique<nm::bench::ServerProcess>(options));
  for (auto &server : servers)
    if (!server->Start()) {
      say(QStringLiteral("load: el servidor no arrancó"));
      return false;
    }
  return true;
}

void Load::stop() {
  // Ends the servers, the first last: it drops the database.
  server_ = nullptr;
  while (!servers.empty())
    servers.pop_back();
}

std::unique_ptr<QProcess> Load::startClient(const QString &document, size_t server) {
  auto p = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("NIVARA_ROOT"), dir_.path());
  env.insert(QStringLiteral("NIVARA_CLASS_REGISTRY"), servers[server]->Registry());
  p->setProcessEnvironment(env);
  p->start(QCoreApplication::applicationFilePath(),
           {QStringLiteral("--client"), document, QString::number(steadyUs())});
  return p;
}

bool Load::awaitReady(QProcess &p) {
  const QDeadlineTimer deadline(60000);
  while (!p.canReadLine()) {
    if (p.state() == QProcess::NotRunning || deadline.hasExpired() ||
        !p.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
      return false;
  }
  return p.readLine().trimmed() == "READY";
}

void Load::release(QProcess &p) {
  // Written out now: without an event loop, a pipe is only flushed while its own process is
  // waited for, which would let the clients go one after another.
  p.write(password_.toUtf8() + '\n');
  p.waitForBytesWritten(10000);
  p.closeWriteChannel();
}

QStringList Load::errorLog(int32_t session) {
  QSqlQuery q(server_->Database());
  QStringList out;
  if (!q.prepare(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 1 AND "
                                "RMT_LOGP = :sesion ORDER BY 1")))
    return {QStringLiteral("<%1>").arg(q.lastError().text())};
  q.bindValue(QStringLiteral(":sesion"), session);
  if (!q.exec())
    return {QStringLiteral("<%1>").arg(q.lastError().text())};
  while (q.next()) {
    const QString text = q.value(0).toString();
    // The note that a file equals the last successful run's names that run: it differs from run
    // to run by nature and is not part of the comparison.
    if (!text.startsWith(QLatin1String("<b>401:</b>")))
      out << text;
  }
  return out;
}

void Load::finish(QProcess &p, Run &r) {
  const QStringList lines =
      QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
  r.line = lines.value(0).trimmed();
  const QStringList times = lines.value(1).trimmed().split(QLatin1Char(' '));
  if (times.size() == 7 && times[0] == QLatin1String("TIMES")) {
    r.cpuMs = times[1].toDouble();
    r.startCpuMs = times[2].toDouble();
    r.startMs = times[3].toDouble();
    r.beginUs = times[4].toLongLong();
    r.loggedInUs = times[5].toLongLong();
    r.endUs = times[6].toLongLong();
  }
  const QStringList f = r.line.split(QLatin1Char(' '));
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || f.size() < 10 ||
      f[0] != QLatin1String("RESULT")) {
    r.line += QString::fromUtf8(p.readAllStandardError());
    return;
  }
  r.ok = true;
  r.session = f[1].toInt();
  r.ms = f[7].toLongLong();
  r.outcome = (f.mid(2, 5) + f.mid(8)).join(QLatin1Char(' '));
}

int Load::run() {
  if (!dir_.isValid()) {
    say(QStringLiteral("load: no hay carpeta temporal"));
    return 1;
  }
  database_ = QStringLiteral("nm_load_%1").arg(QCoreApplication::applicationPid());
  if (!startServer())
    return 1;
  QSqlDatabase database = server_->Database();
  if (!database.isOpen()) {
    say(QStringLiteral("load: no se pudo abrir %1: %2")
            .arg(database_, database.lastError().text()));
    return 1;
  }

  // PostgreSQL's CPU time is that of the postmaster's processes: found as this connection's
  // backend's parent.
  qint64 postmaster = 0;
  {
    QSqlQuery q(database);
    if (q.exec(QStringLiteral("SELECT pg_backend_pid()")) && q.next()) {
      QFile f(QStringLiteral("/proc/%1/stat").arg(q.value(0).toLongLong()));
      if (f.open(QIODevice::ReadOnly)) {
        const QByteArray text = f.readAll();
        postmaster = text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
      }
    }
  }
  std::vector<pid_t> serverPids;
  for (const auto &server : servers)
    serverPids.push_back(static_cast<pid_t>(server->Pid()));
  // CPU time: the servers' with their password helpers, the servers' own, PostgreSQL's, and the
  // clients'.
  struct Cpu {
    double server = 0, own = 0, postgres = 0, clients = 0;
    int runs = 0;
    double Total() const { return server + postgres + clients; }
    Cpu operator-(const Cpu &b) const {
      return {server - b.server, own - b.own, postgres - b.postgres, clients - b.clients,
              runs - b.runs};
    }
  };
  auto cpuNow = [&] {
    Cpu c;
    for (pid_t pid : serverPids) {
      c.server += familyCpuMs(pid);
      c.own += cpuMsOf(pid);
    }
    c.postgres = familyCpuMs(postmaster);
    return c;
  };
  const int cores = QThread::idealThreadCount();
  auto cpuLine = [&](const QString &what, const Cpu &c) {
    const double n = std::max(1, c.runs);
    say(QStringLiteral("load: CPU per run %1: server (with its password helpers) %2 ms (the "
                       "server alone %3 ms), client %4 ms, PostgreSQL %5 ms, together %6 ms")
            .arg(what)
            .arg(c.server / n, 0, 'f', 1)
            .arg(c.own / n, 0, 'f', 1)
            .arg(c.clients / n, 0, 'f', 1)
            .arg(c.postgres / n, 0, 'f', 1)
            .arg(c.Total() / n, 0, 'f', 1));
  };

  // The reference: each document alone, three times (the median is its lone-run time), with the
  // CPU its runs cost.
  const QStringList documents = companyDocuments();
  Cpu loneCpu;
  QMap<QString, Run> reference;
  QMap<QString, qint64> lone;
  for (const QString &document : documents) {
    Run r;
    std::vector<qint64> alone;
    const Cpu before = cpuNow();
    double clientsMs = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto p = startClient(document);
      Run one;
      one.document = document;
      if (awaitReady(*p)) {
        release(*p);
        if (p->waitForFinished(seconds_ * 1000))
          finish(*p, one);
      }
      if (!one.ok) {
        say(QStringLiteral("load: la ejecución de referencia de %1 falló: %2")
                .arg(document, one.line));
        return 1;
      }
      alone.push_back(one.ms);
      clientsMs += one.cpuMs;
      if (attempt == 0)
        r = one;
    }
    Cpu c = cpuNow() - before;
    r.log = errorLog(r.session); // after the CPU count, as in the burst
    c.clients = clientsMs;
    c.runs = 3;
    loneCpu.server += c.server;
    loneCpu.own += c.own;
    loneCpu.postgres += c.postgres;
    loneCpu.clients += c.clients;
    loneCpu.runs += c.runs;
    std::sort(alone.begin(), alone.end());
    lone.insert(document, alone[1]);
    // The reference itself must show its document's outcome: a file when the run succeeds,
    // error log rows when it warns or fails.
    const QStringList o = r.outcome.split(QLatin1Char(' '));
    const bool file = o.value(5).toLongLong() > 0,
               warned = o.value(1).toInt() + o.value(4).toInt() > 0;
    if (file != (o.value(0) == QLatin1String("0")) || warned == r.log.isEmpty()) {
      say(QStringLiteral("load: la ejecución de referencia de %1 está incompleta: %2 | %3")
              .arg(document, r.outcome, r.log.join(QStringLiteral(" / "))));
      return 1;
    }
    reference.insert(document, r);
  }
  // The clean document once more, ten times alone: the server side of a lone run without the
  // cost of the first runs after the server's start (connections, catalogue), over enough runs
  // for the clock ticks the CPU times count in.
  Cpu warmLone;
  constexpr int kWarmRuns = 10;
  if (!documents.isEmpty()) {
    const Cpu before = cpuNow();
    for (int attempt = 0; attempt < kWarmRuns; ++attempt) {
      auto p = startClient(documents.front());
      Run one;
      one.document = documents.front();
      if (awaitReady(*p)) {
        release(*p);
        if (p->waitForFinished(seconds_ * 1000))
          finish(*p, one);
      }
      if (!one.ok) {
        say(QStringLiteral("load: la ejecución de referencia de %1 falló: %2")
                .arg(documents.front(), one.line));
        return 1;
      }
    }
    warmLone = cpuNow() - before;
    warmLone.runs = kWarmRuns;
  }

  // The load: every client started, then all let go at once, spread over the servers.
  QElapsedTimer spawn;
  spawn.start();
  std::vector<std::unique_ptr<QProcess>> processes;
  std::vector<Run> runs(static_cast<size_t>(clients_));
  for (int i = 0; i < clients_; ++i) {
    runs[size_t(i)].document = documents[i % documents.size()];
    processes.push_back(startClient(runs[size_t(i)].document, size_t(i) % servers.size()));
  }
  for (auto &p : processes)
    if (!awaitReady(*p)) {
      say(QStringLiteral("load: un cliente no arrancó: %1")
              .arg(QString::fromUtf8(p->readAllStandardError())));
      return 1;
    }
  const double spawnMs = double(spawn.elapsed());
  const Cpu loadBefore = cpuNow();
  const MachineCpu machineBefore = machineCpuNow();
  const double selfBefore = cpuMsOfThisProcess();
  QElapsedTimer wall;
  wall.start();
  const qint64 loadUs = steadyUs();
  const QDeadlineTimer deadline(qint64(seconds_) * 1000);
  // The servers' memory with their helpers, sampled while the load runs.
  const double memoryMb = nm::bench::PeakWhile(serverPids, [&] {
    for (auto &p : processes)
      release(*p);
    for (size_t i = 0; i < processes.size(); ++i) {
      QProcess &p = *processes[i];
      if (!p.waitForFinished(int(std::max<qint64>(1, deadline.remainingTime())))) {
        p.kill();
        p.waitForFinished(5000);
        runs[i].line = QStringLiteral("sin terminar al vencer el plazo de %1 s").arg(seconds_);
        continue;
      }
      finish(p, runs[i]);
    }
  });
  const double seconds = wall.elapsed() / 1000.0;
  Cpu loadCpu = cpuNow() - loadBefore;
  const MachineCpu machineAfter = machineCpuNow();
  const double selfMs = cpuMsOfThisProcess() - selfBefore;
  loadCpu.runs = 0;
  // Each run's error log, read once the burst is over: PostgreSQL's CPU for these reads is not
  // the burst's.
  for (Run &r : runs)
    if (r.ok)
      r.log = errorLog(r.session);
  long serverPeakKb = 0;
  for (const auto &server : servers)
    serverPeakKb = std::max(serverPeakKb, server->PeakKb());
  // The servers' children: their password helpers, each holding a check's buffer at a time.
  long helperPeakKb = 0;
  int helpers = 0;
  for (pid_t server : serverPids)
    for (const qint64 pid : childrenOf(server)) {
      helperPeakKb = std::max(helperPeakKb, nm::bench::PeakKbOf(static_cast<pid_t>(pid)));
      ++helpers;
    }
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);

  int complete = 0;
  qint64 movements = 0;
  std::vector<qint64> times;
  std::vector<double> starts;
  double startCpu = 0;
  const Run *slowest = nullptr;
  for (const Run &r : runs) {
    const Run &ref = reference[r.document];
    if (!r.ok) {
      say(QStringLiteral("load: FALLO %1: %2").arg(r.document, r.line));
      continue;
    }
    times.push_back(r.ms);
    starts.push_back(r.startMs);
    startCpu += r.startCpuMs;
    loadCpu.clients += r.cpuMs;
    ++loadCpu.runs;
    if (!slowest || r.ms > slowest->ms)
      slowest = &r;
    movements += r.outcome.split(QLatin1Char(' ')).value(3).toLongLong();
    if (r.outcome != ref.outcome || r.log != ref.log) {
      say(QStringLiteral("load: FALLO %1 (sesión %2) difiere de la referencia:\n  obtenido: %3 | "
                         "%4\n  esperado: %5 | %6")
              .arg(r.document)
              .arg(r.session)
              .arg(r.outcome, r.log.join(QStringLiteral(" / ")), ref.outcome,
                   ref.log.join(QStringLiteral(" / "))));
      continue;
    }
    ++complete;
  }
  std::sort(times.begin(), times.end());
  const QString setup = servers.size() == 1
                            ? QStringLiteral("%1 clients at once on PostgreSQL").arg(clients_)
                            : QStringLiteral("%1 clients at once over %2 servers on one PostgreSQL")
                                  .arg(clients_)
                                  .arg(servers.size());
  say(QStringLiteral("load: %1, %2 runs finished in %3 s")
          .arg(setup)
          .arg(times.size())
          .arg(seconds, 0, 'f', 2));
  say(QStringLiteral("load: throughput %1 runs/s, %2 movements/s")
          .arg(double(times.size()) / seconds, 0, 'f', 2)
          .arg(double(movements) / seconds, 0, 'f', 0));
  QStringList alone;
  for (const QString &document : documents)
    alone << QStringLiteral("%1 %2 ms").arg(document).arg(lone.value(document));
  say(QStringLiteral("load: lone run (median of 3 alone, before the load): %1")
          .arg(alone.join(QStringLiteral(", "))));
  // With every run at once, the slowest cannot end before the machine's cores have done all the
  // work the burst cost (servers, helpers, PostgreSQL, clients), whatever waits are removed.
  const double floorMs = loadCpu.Total() / cores;
  if (!times.empty()) {
    say(QStringLiteral("load: run time median %1 ms, slowest %2 ms (%3, session %4)")
            .arg(times[times.size() / 2])
            .arg(slowest->ms)
            .arg(slowest->document)
            .arg(slowest->session));
    const double loneMs = double(lone.value(slowest->document));
    const double bound = std::max(loneMs, floorMs);
    const double ratio = double(slowest->ms) / std::max(1.0, bound);
    say(QStringLiteral("goal: %1, slowest run / max(its document's lone run, the burst's CPU / "
                       "cores) = %2 (goal <= 1.25; %3 ms against max(%4 ms, %5 ms of CPU / %6 "
                       "cores = %7 ms)) %8")
            .arg(setup)
            .arg(ratio, 0, 'f', 2)
            .arg(slowest->ms)
            .arg(loneMs, 0, 'f', 0)
            .arg(loadCpu.Total(), 0, 'f', 0)
            .arg(cores)
            .arg(floorMs, 0, 'f', 0)
            .arg(ratio <= 1.25 ? QStringLiteral("met") : QStringLiteral("NOT MET")));
  }
  {
    // On a shared machine other programs take cores during the burst too: what the machine did
    // meanwhile, for reference (the goal's floor counts the burst's own CPU only).
    const double busy = machineAfter.busy - machineBefore.busy;
    const double idle = machineAfter.idle - machineBefore.idle;
    const double others = std::max(0.0, busy - loadCpu.Total());
    const double shared = (loadCpu.Total() + others) / cores;
    say(QStringLiteral("load: the machine during the burst: %1 ms of CPU busy (the burst's own %2 "
                       "ms, other programs' about %3 ms, of it this test's own with its memory "
                       "sampler %7 ms), %4 ms idle; with the others' CPU the floor would be %5 ms, "
                       "and the slowest run %6 times it")
            .arg(busy, 0, 'f', 0)
            .arg(loadCpu.Total(), 0, 'f', 0)
            .arg(others, 0, 'f', 0)
            .arg(idle, 0, 'f', 0)
            .arg(shared, 0, 'f', 0)
            .arg(slowest ? double(slowest->ms) / std::max(1.0, shared) : 0.0, 0, 'f', 2)
            .arg(selfMs, 0, 'f', 0));
  }
  {
    std::vector<double> logins, generations, begins, ends;
    for (const Run &r : runs)
      if (r.ok && r.endUs > 0) {
        logins.push_back(double(r.loggedInUs - r.beginUs) / 1000.0);
        generations.push_back(double(r.endUs - r.loggedInUs) / 1000.0);
        begins.push_back(double(r.beginUs - loadUs) / 1000.0);
        ends.push_back(double(r.endUs - loadUs) / 1000.0);
      }
    for (auto *v : {&logins, &generations, &begins, &ends})
      std::sort(v->begin(), v->end());
    if (!logins.empty()) {
      say(QStringLiteral("load: the clients were started and ready in %1 ms (outside the run "
                         "time), then let go together; their runs began %2 to %3 ms and ended %4 "
                         "to %5 ms after")
              .arg(spawnMs, 0, 'f', 0)
              .arg(begins.front(), 0, 'f', 0)
              .arg(begins.back(), 0, 'f', 0)
              .arg(ends.front(), 0, 'f', 0)
              .arg(ends.back(), 0, 'f', 0));
      say(QStringLiteral("load: of the run time, login (channel, instance, ProgramLogin) median %1 "
                         "ms, slowest %2 ms; generation median %3 ms, slowest %4 ms")
              .arg(logins[logins.size() / 2], 0, 'f', 0)
              .arg(logins.back(), 0, 'f', 0)
              .arg(generations[generations.size() / 2], 0, 'f', 0)
              .arg(generations.back(), 0, 'f', 0));
    }
  }
  std::sort(starts.begin(), starts.end());
  if (!starts.empty())
    say(QStringLiteral("load: a client's own start (process start to ready, before it is let go) "
                       "median %1 ms, slowest %2 ms, %3 ms CPU a client")
            .arg(starts[starts.size() / 2], 0, 'f', 0)
            .arg(starts.back(), 0, 'f', 0)
            .arg(startCpu / double(starts.size()), 0, 'f', 1));
  cpuLine(QStringLiteral("alone (the reference runs)"), loneCpu);
  cpuLine(QStringLiteral("under the load"), loadCpu);
  {
    const double alonePerRun = loneCpu.Total() / std::max(1, loneCpu.runs);
    const double loadPerRun = loadCpu.Total() / std::max(1, loadCpu.runs);
    const double ratio = loadPerRun / std::max(0.001, alonePerRun);
    say(QStringLiteral("goal: %1, CPU per run in the burst / a lone run's = %2 (goal <= 1.3; %3 ms "
                       "against %4 ms) %5")
            .arg(setup)
            .arg(ratio, 0, 'f', 2)
            .arg(loadPerRun, 0, 'f', 1)
            .arg(alonePerRun, 0, 'f', 1)
            .arg(ratio <= 1.3 ? QStringLiteral("met") : QStringLiteral("NOT MET")));
  }
  if (!documents.isEmpty()) {
    // The server side of a lone run of the clean document: the server process and PostgreSQL;
    // the password check, in the helpers, aside.
    const Cpu &c = warmLone;
    const double ms = (c.own + c.postgres) / std::max(1, c.runs);
    say(QStringLiteral("goal: %1, server side's CPU of a lone run of %2 (the server and "
                       "PostgreSQL, the password check aside) (ms) = %3 (goal <= 10; the server "
                       "%4 ms, PostgreSQL %5 ms) %6")
            .arg(setup, documents.front())
            .arg(ms, 0, 'f', 1)
            .arg(c.own / std::max(1, c.runs), 0, 'f', 1)
            .arg(c.postgres / std::max(1, c.runs), 0, 'f', 1)
            .arg(ms <= 10 ? QStringLiteral("met") : QStringLiteral("NOT MET")));
  }
  say(QStringLiteral("load: memory peak of a server process %1 MB, of the largest client %2 MB; "
                     "the servers' %3 password helpers %4 MB each at most")
          .arg(serverPeakKb / 1024.0, 0, 'f', 1)
          .arg(usage.ru_maxrss / 1024.0, 0, 'f', 1)
          .arg(helpers)
          .arg(helperPeakKb / 1024.0, 0, 'f', 1));
  say(QStringLiteral("goal: %1, memory of the servers with their password helpers, sampled "
                     "during the load (MB) = %2 (goal <= 400; each server its resident size, each "
                     "helper its share of the pages) %3")
          .arg(setup)
          .arg(memoryMb, 0, 'f', 1)
          .arg(memoryMb <= 400 ? QStringLiteral("met") : QStringLiteral("NOT MET")));
  say(QStringLiteral("goal: %1, runs complete with their files and error logs = %2 of %3 (goal: "
                     "all) %4")
          .arg(setup)
          .arg(complete)
          .arg(clients_)
          .arg(complete == clients_ ? QStringLiteral("met") : QStringLiteral("NOT MET")));
  return complete == clients_ ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 4 && args[1] == QLatin1String("--client"))
    return runClient(args[2], args[3].toLongLong());
  int clients = 50, servers = 1, seconds = 600;
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--clients"))
      clients = std::max(1, args[i + 1].toInt());
    else if (args[i] == QLatin1String("--servers"))
      servers = std::max(1, args[i + 1].toInt());
    else if (args[i] == QLatin1String("--seconds"))
      seconds = std::max(10, args[i + 1].toInt());
  }
  const QString conninfo = qEnvironmentVariable("NMICENT_TEST_PG");
  if (conninfo.isEmpty()) {
    say(QStringLiteral("load: NMICENT_TEST_PG no está definida: se necesita un servidor "
                       "PostgreSQL (scripts/with-pg.sh lo arranca)"));
    return 1;
  }
  Load load(conninfo, clients, servers, seconds);
  return load.run();
}
