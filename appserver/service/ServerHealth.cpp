#include "appserver/service/ServerHealth.h"

#include "framework/data/SDatabase.h"
#include "platform/Exception.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlQuery>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace nm {

bool DatabaseAnswers(const TServerSettings &settings, QString *why) {
  TServerSettings s = settings;
  // Opening a SQLite file that is gone would make a new, empty one.
  if (s.dbDriver.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0 &&
      !QFileInfo::exists(s.dbDatabase)) {
    if (why)
      *why = QStringLiteral("el archivo %1 no existe").arg(s.dbDatabase);
    return false;
  }
  // A server that does not answer must not hold the check for the driver's default minutes.
  if (s.dbDriver.compare(QLatin1String("PG"), Qt::CaseInsensitive) == 0 &&
      !s.dbOptions.contains(QLatin1String("connect_timeout")))
    s.dbOptions = s.dbOptions.isEmpty() ? QStringLiteral("connect_timeout=5")
                                        : s.dbOptions + QStringLiteral(";connect_timeout=5");
  try {
    SDatabase db;
    ConfigureDatabase(db, s);
    // A table of the schema: a file that is not our database does not count.
    QSqlQuery q = db.Execute(QStringLiteral("SELECT 1 FROM GN_PROGR WHERE 1 = 0"), TParams());
    q.finish();
    return true;
  } catch (const Exception &e) {
    if (why)
      *why = e.Message();
    return false;
  }
}

THealthMonitor::THealthMonitor(TServerSettings settings, std::function<void(bool)> report)
    : settings_(std::move(settings)), report_(std::move(report)), thread_([this] { Loop(); }) {}

THealthMonitor::~THealthMonitor() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void THealthMonitor::Loop() {
  int last = -1; // unknown
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    QString why;
    const bool answers = DatabaseAnswers(settings_, &why);
    if (static_cast<int>(answers) != last) {
      if (answers)
        qCInfo(lcServer) << "health: SERVING, the database answers";
      else
        qCWarning(lcServer) << "health: NOT_SERVING, the database does not answer:" << why;
      last = answers;
    }
    report_(answers);
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(settings_.healthCheckMs),
                   [this] { return stop_; });
  }
}

grpc::Status TStatusService::Status(grpc::ServerContext *, const nm::status::StatusRequest *,
                                    nm::status::StatusReply *reply) {
  reply->set_version(NM_VERSION);
  reply->set_database_kind(driver_.toStdString());
  try {
    QSqlQuery q = db_.Execute(QStringLiteral("SELECT COUNT(*), "
                                             "SUM(CASE WHEN IND_TERM = 'N' THEN 1 ELSE 0 END) "
                                             "FROM NM_ICEJE"),
                              TParams());
    if (q.next()) {
      reply->set_runs(q.value(0).toLongLong());
      reply->set_runs_unfinished(q.value(1).toLongLong());
    }
    q.finish();
    reply->set_database_reachable(true);
  } catch (const Exception &e) {
    // The connection may be one the database dropped: the next call opens a fresh one.
    db_.Close();
    reply->set_database_reachable(false);
    reply->set_message(e.Message().toStdString());
  }
  return grpc::Status::OK;
}

} // namespace nm
