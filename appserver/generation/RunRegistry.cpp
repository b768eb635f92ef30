/*
 * Keeps one row per generation run in NM_ICEJE through its life: Start inserts it with IND_TERM
 * 'N', Update refreshes counters and heartbeat while it stays 'N', and Finish or MarkInterrupted
 * turns it to 'S'. Find reads it back for its owner. The row names its server process, so a later
 * sweep can tell which unfinished runs were abandoned. Conditions on IND_TERM inside the
 * statements settle races between servers, not locks in memory. UnfinishedRuns adds a retry thread
 * over a list guarded by a mutex, for runs whose end could not be written.
 */
#include "appserver/generation/RunRegistry.h"

#include "framework/data/SDatabase.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <QFile>
#include <QSqlQuery>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace nm::generation {

namespace {

// The value of IND_TERM for a finished run, as the reads compare it. The SQL texts below write 'S'
// and 'N' literally, so a change here must be made there too.
const QString kTerminado = QStringLiteral("S");

bool SameName(const QString &a, const QString &b) {
  return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Looser than the operator== of RunOwner: user "ANA" and "ana " are the same owner here, while
// company and session must be equal.
bool SameOwner(const RunOwner &a, const RunOwner &b) {
  return a.company == b.company && a.sessionId == b.sessionId && SameName(a.user, b.user) &&
         SameName(a.program, b.program);
}

// The start time of a process (clock ticks since boot, field 22 of /proc/<pid>/stat), which
// tells a process from a later one that got the same id; empty when it does not run.
QString StartTimeOf(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return QString();
  // A line such as "12 (a b) S 1 ..." is cut two characters after the last parenthesis, so the
  // list starts at "S". The last one is sought because the name may itself hold a parenthesis.
  const QByteArray line = stat.readAll();
  // The command name, field 2, is in parentheses and may hold blanks: count after its end.
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0)
    return QString();
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  // Field 3 is the first after the name; field 22 is then at index 19.
  return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

QString HostName() {
  const QString host = QSysInfo::machineHostName();
  return host.isEmpty() ? QStringLiteral("localhost") : host;
}

// Whether the process a row names still runs: only known for this host; elsewhere only the
// heartbeat tells.
bool RunsHere(const QString &process, bool &thisHost) {
  // The stored form is host, process id and start time, as ThisProcess builds it. A text with
  // another number of parts counts as another host's, so the result true then means "not known to
  // be gone" and the caller must look at thisHost.
  const QStringList parts = process.split(QLatin1Char(':'));
  thisHost = parts.size() == 3 && parts[0] == HostName();
  if (!thisHost)
    return true;
  bool ok = false;
  const qint64 pid = parts[1].toLongLong(&ok);
  // Zero and negative numbers must not reach kill, where they address process groups instead of
  // one process.
  if (!ok || pid <= 0)
    return false;
  // An id reused by a later process shows another start time and so counts as gone. An empty
  // answer covers both a process that ended and a system without /proc, and the signal test below
  // decides between them.
  const QString started = StartTimeOf(pid);
  if (!started.isEmpty())
    return started == parts[2];
  // Without /proc, the process id alone (EPERM: it runs, as another user).
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

TParams IdParam(const QString &runId) {
  TParams p;
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_COD_EJEC")).SetAsString(runId);
  return p;
}

// The parameters shared by Start, Update and Finish; their names must match kSetCounters and the
// INSERT. The finished flag is not among them, since each statement sets IND_TERM itself.
TParams CounterParams(const QString &runId, const RunCounters &c) {
  TParams p = IdParam(runId);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_DES_PASO")).SetAsString(c.step);
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_NRO_DETA")).SetAsInteger(c.detailsWritten);
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_NRO_LEID")).SetAsInteger(c.movementsRead);
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_NRO_TOTA")).SetAsInteger(c.movementsTotal);
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_NRO_FALL")).SetAsInteger(c.faults);
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_NRO_AVIS")).SetAsInteger(c.warnings);
  // Each write of the counters is also the heartbeat, which MarkInterrupted compares with its
  // limit for runs of other hosts.
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_LATI")).SetAsDateTime(Now());
  return p;
}

const QString kSetCounters =
    QStringLiteral("DES_PASO = :P_DES_PASO, NRO_DETA = :P_NRO_DETA, NRO_LEID = :P_NRO_LEID, "
                   "NRO_TOTA = :P_NRO_TOTA, NRO_FALL = :P_NRO_FALL, NRO_AVIS = :P_NRO_AVIS, "
                   "FEC_LATI = :P_FEC_LATI");

// False also when there is no row, so Start takes a failed insert for a refusal only when a
// working run really holds the identifier.
bool Unfinished(SDatabase &db, const QString &runId) {
  QSqlQuery q = db.Execute(
      QStringLiteral("SELECT IND_TERM FROM NM_ICEJE WHERE COD_EJEC = :P_COD_EJEC"), IdParam(runId));
  return q.next() && q.value(0).toString().trimmed() != kTerminado;
}

} // namespace

void RollbackAfterFailure(SDatabase &db) noexcept {
  try {
    db.Rollback();
  } catch (...) {
    // The failure being handled is the one to tell.
  }
}

QString RunRegistry::ThisProcess() {
  // Built once, at the first call, and kept for the life of the process. Without /proc the third
  // part is empty but its colon stays, so RunsHere still finds three parts.
  static const QString self = HostName() + QLatin1Char(':') + QString::number(::getpid()) +
                              QLatin1Char(':') + StartTimeOf(::getpid());
  return self;
}

bool RunRegistry::Start(SDatabase &db, const QString &runId, const RunOwner &owner,
                        const RunCounters &counters) const {
  TParams p = CounterParams(runId, counters);
  p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(owner.company);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_COD_USUA")).SetAsString(owner.user);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_COD_PROG")).SetAsString(owner.program);
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_RMT_SESI")).SetAsInteger(owner.sessionId);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_NOM_PROC")).SetAsString(ThisProcess());
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_INIC")).SetAsDateTime(Now());
  try {
    // A finished run of the same identifier is replaced; an unfinished one keeps its row, and the
    // statement changes none, also when another server inserts it at the same moment (it waits
    // for that insert and then finds the row unfinished). One statement: no transaction around.
    return db.ExecSQL(
               QStringLiteral(
                   "INSERT INTO NM_ICEJE (COD_EJEC, COD_EMPR, COD_USUA, COD_PROG, RMT_SESI, "
                   "DES_PASO, NRO_DETA, NRO_LEID, NRO_TOTA, NRO_FALL, NRO_AVIS, IND_TERM, "
                   "NOM_PROC, FEC_LATI, FEC_INIC) VALUES (:P_COD_EJEC, :P_COD_EMPR, :P_COD_USUA, "
                   ":P_COD_PROG, :P_RMT_SESI, :P_DES_PASO, :P_NRO_DETA, :P_NRO_LEID, :P_NRO_TOTA, "
                   ":P_NRO_FALL, :P_NRO_AVIS, 'N', :P_NOM_PROC, :P_FEC_LATI, :P_FEC_INIC) ON "
                   "CONFLICT (COD_EJEC) DO UPDATE SET COD_EMPR = excluded.COD_EMPR, COD_USUA = "
                   "excluded.COD_USUA, COD_PROG = excluded.COD_PROG, RMT_SESI = "
                   "excluded.RMT_SESI, DES_PASO = excluded.DES_PASO, NRO_DETA = "
                   "excluded.NRO_DETA, NRO_LEID = excluded.NRO_LEID, NRO_TOTA = "
                   "excluded.NRO_TOTA, NRO_FALL = excluded.NRO_FALL, NRO_AVIS = "
                   "excluded.NRO_AVIS, IND_TERM = 'N', NOM_PROC = excluded.NOM_PROC, FEC_LATI = "
                   "excluded.FEC_LATI, FEC_INIC = excluded.FEC_INIC, FEC_FINA = NULL WHERE "
                   "NM_ICEJE.IND_TERM = 'S'"),
               p) == 1;
  } catch (const EDatabaseError &) {
    // The insert may fail because of the run that holds the identifier; that is a refusal, not an
    // error. With no unfinished row the database error goes on to the caller.
    if (Unfinished(db, runId))
      return false;
    throw;
  }
}

void RunRegistry::Update(SDatabase &db, const QString &runId, const RunCounters &counters) const {
  // The condition on IND_TERM keeps a late update from changing the step or counters of a run
  // already finished or marked interrupted; it then changes no row and raises nothing here.
  db.ExecSQL(QStringLiteral("UPDATE NM_ICEJE SET ") + kSetCounters +
                 QStringLiteral(" WHERE COD_EJEC = :P_COD_EJEC AND IND_TERM = 'N'"),
             CounterParams(runId, counters));
}

void RunRegistry::Finish(SDatabase &db, const QString &runId, const RunCounters &counters,
                         const std::function<void()> &alsoInTransaction) const {
  TParams p = CounterParams(runId, counters);
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_FINA")).SetAsDateTime(Now());
  TParams keep;
  keep.CreateParam(TFieldType::ftInteger, QStringLiteral("P_GUARDAR")).SetAsInteger(keepFinished_);
  db.StartTransaction();
  try {
    // Without a condition on IND_TERM, unlike Update: the final step and counters also replace
    // those of a run that was marked interrupted meanwhile.
    db.ExecSQL(QStringLiteral("UPDATE NM_ICEJE SET ") + kSetCounters +
                   QStringLiteral(", IND_TERM = 'S', FEC_FINA = :P_FEC_FINA WHERE COD_EJEC = "
                                  ":P_COD_EJEC"),
               p);
    // Runs after the update, so this run counts among the finished ones. With 256 to keep and 257
    // finished, the one with the oldest FEC_FINA goes; unfinished rows are not touched.
    db.ExecSQL(QStringLiteral("DELETE FROM NM_ICEJE WHERE IND_TERM = 'S' AND COD_EJEC NOT IN "
                              "(SELECT COD_EJEC FROM NM_ICEJE WHERE IND_TERM = 'S' ORDER BY "
                              "FEC_FINA DESC, COD_EJEC LIMIT :P_GUARDAR)"),
               keep);
    // Called before the commit, so an exception from it undoes the final counters and the deletion
    // as well.
    if (alsoInTransaction)
      alsoInTransaction();
    db.Commit();
  } catch (...) {
    RollbackAfterFailure(db);
    throw;
  }
}

std::optional<RunCounters> RunRegistry::Find(SDatabase &db, const QString &runId,
                                             const RunOwner &owner) const {
  QSqlQuery q = db.Execute(
      QStringLiteral("SELECT COD_EMPR, COD_USUA, COD_PROG, RMT_SESI, DES_PASO, NRO_DETA, "
                     "NRO_LEID, NRO_TOTA, NRO_FALL, NRO_AVIS, IND_TERM FROM NM_ICEJE WHERE "
                     "COD_EJEC = :P_COD_EJEC"),
      IdParam(runId));
  if (!q.next())
    return std::nullopt;
  const RunOwner stored{static_cast<int16_t>(q.value(0).toInt()), q.value(1).toString(),
                        q.value(2).toString(), q.value(3).toInt()};
  // A run of somebody else gets the same answer as one that does not exist, so the caller cannot
  // tell them apart.
  if (!SameOwner(stored, owner))
    return std::nullopt;
  RunCounters c;
  c.step = q.value(4).toString().trimmed();
  c.detailsWritten = q.value(5).toInt();
  c.movementsRead = q.value(6).toInt();
  c.movementsTotal = q.value(7).toInt();
  c.faults = q.value(8).toInt();
  c.warnings = q.value(9).toInt();
  c.finished = q.value(10).toString().trimmed() == kTerminado;
  return c;
}

int RunRegistry::MarkInterrupted(SDatabase &db, std::chrono::minutes staleAfter) const {
  struct Left {
    QString runId;
    RunOwner owner;
  };
  // The rows are collected first and the query ends with its block, so no cursor is open on the
  // table when the marking below starts its transactions.
  std::vector<Left> left;
  {
    TParams p;
    // TDateTime counts days, so minutes are divided by 1440: a staleAfter of 30 moves the limit
    // back by about 0.0208 days.
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_LIMITE"))
        .SetAsDateTime(Now() - staleAfter.count() / (24.0 * 60.0));
    QSqlQuery q = db.Execute(
        QStringLiteral("SELECT COD_EJEC, COD_EMPR, COD_USUA, COD_PROG, RMT_SESI, NOM_PROC, "
                       "CASE WHEN FEC_LATI < :P_LIMITE THEN 1 ELSE 0 END FROM NM_ICEJE WHERE "
                       "IND_TERM = 'N'"),
        p);
    while (q.next()) {
      bool thisHost = false;
      const bool alive = RunsHere(q.value(5).toString(), thisHost);
      const bool stale = q.value(6).toInt() != 0;
      // On this host the process test decides alone, so a slow run with an old heartbeat is left
      // in peace. For another host only the heartbeat can tell.
      if ((thisHost && !alive) || (!thisHost && stale))
        left.push_back({q.value(0).toString(),
                        {static_cast<int16_t>(q.value(1).toInt()), q.value(2).toString(),
                         q.value(3).toString(), q.value(4).toInt()}});
    }
  }
  for (const Left &l : left)
    MarkInterrupted(db, l.runId, l.owner);
  return static_cast<int>(left.size());
}

void RunRegistry::MarkInterrupted(SDatabase &db, const QString &runId,
                                  const RunOwner &owner) const {
  TParams run = IdParam(runId);
  run.CreateParam(TFieldType::ftString, QStringLiteral("P_DES_PASO"))
      .SetAsString(kPasoInterrumpido);
  run.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_FINA")).SetAsDateTime(Now());
  // A second set because GN_RGPRO has no run identifier in this statement: its row is found by
  // company, session, user and program.
  TParams row;
  row.CreateParam(TFieldType::ftString, QStringLiteral("P_DES_PASO"))
      .SetAsString(kPasoInterrumpido);
  row.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR"))
      .SetAsSmallInt(owner.company);
  row.CreateParam(TFieldType::ftInteger, QStringLiteral("P_RMT_IPRO"))
      .SetAsInteger(owner.sessionId);
  row.CreateParam(TFieldType::ftString, QStringLiteral("P_COD_USUA")).SetAsString(owner.user);
  row.CreateParam(TFieldType::ftString, QStringLiteral("P_COD_PROG")).SetAsString(owner.program);
  db.StartTransaction();
  try {
    // Only a run still unfinished: its registry row then belongs to it, not to a later run.
    if (db.ExecSQL(QStringLiteral("UPDATE NM_ICEJE SET DES_PASO = :P_DES_PASO, IND_TERM = 'S', "
                                  "FEC_FINA = :P_FEC_FINA WHERE COD_EJEC = :P_COD_EJEC AND "
                                  "IND_TERM = 'N'"),
                   run) > 0)
      db.ExecSQL(QStringLiteral("UPDATE GN_RGPRO SET DES_RGPR = :P_DES_PASO WHERE COD_EMPR = "
                                ":P_COD_EMPR AND RMT_IPRO = :P_RMT_IPRO AND UPPER(COD_USUA) = "
                                "UPPER(:P_COD_USUA) AND UPPER(COD_PROG) = UPPER(:P_COD_PROG) AND "
                                "RES_RGPR = 'G'"),
                 row);
    db.Commit();
  } catch (...) {
    RollbackAfterFailure(db);
    throw;
  }
}

UnfinishedRuns::UnfinishedRuns(SDatabase &database, const RunRegistry &runs,
                               std::chrono::milliseconds firstPause,
                               std::chrono::milliseconds longestPause)
    : database_(database), runs_(runs), firstPause_(firstPause), longestPause_(longestPause) {}

UnfinishedRuns::~UnfinishedRuns() {
  {
    // Set under the mutex so that the thread cannot miss it between testing its condition and
    // going to sleep. The join comes after the lock is released, because Retry needs the mutex to
    // leave its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void UnfinishedRuns::Add(const QString &runId, const RunOwner &owner) {
  {
    std::lock_guard lock(mutex_);
    left_.push_back({runId, owner});
    // Started under the lock, so two calls at once cannot start two threads; the new one waits at
    // its own lock until this block ends.
    if (!thread_.joinable())
      thread_ = std::thread([this] { Retry(); });
  }
  wake_.notify_all();
}

bool UnfinishedRuns::MarkNow() {
  std::vector<Left> now;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, so the mutex is not held during database calls and Add does not wait for
    // them.
    now = left_;
  }
  for (const Left &l : now) {
    try {
      runs_.MarkInterrupted(database_, l.runId, l.owner);
    } catch (const Exception &) {
      // Still away; a connection it broke is not used again.
      database_.Close();
      // Stops at the first failure. The runs marked before it have already left the list, so the
      // next try goes on with the rest.
      return false;
    }
    std::lock_guard lock(mutex_);
    std::erase_if(left_, [&](const Left &x) { return x.runId == l.runId; });
  }
  std::lock_guard lock(mutex_);
  // False also when another run was added while these were being marked.
  return left_.empty();
}

void UnfinishedRuns::Retry() {
  std::chrono::milliseconds pause = firstPause_;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (left_.empty()) {
      pause = firstPause_;
      wake_.wait(lock, [this] { return stopping_ || !left_.empty(); });
      continue;
    }
    // Only stopping cuts this pause short; a run added meanwhile waits for its end.
    if (wake_.wait_for(lock, pause, [this] { return stopping_; }))
      break;
    // MarkNow locks the same mutex, which is not recursive, so holding it here would block the
    // thread for good.
    lock.unlock();
    const bool done = MarkNow();
    lock.lock();
    // With the default settings the pauses are 200, 400, 800, 1600, 3200 and then 5000
    // milliseconds, since 6400 exceeds the longest.
    pause = done ? firstPause_ : std::min(pause * 2, longestPause_);
  }
  lock.unlock();
  database_.Close();
}

} // namespace nm::generation
