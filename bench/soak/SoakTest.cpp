// Soak: one nmicent-server on PostgreSQL under a mixed load for a bounded time (ten minutes, or
// NM_SOAK_SECONDS): logins, previews, whole runs of the demo documents, wrong passwords and
// record streams their clients abandon, from a few client threads at once. Every answer is
// checked (a run against the reference run of its document, a preview against its row count, a
// wrong password against its refusal), and the server's resident memory, open file descriptors
// and threads are printed at the start, along the way and at the end, where they must be flat.
//
//   nm_soak_test [--seconds S] [--clients N]   (needs NMICENT_TEST_PG, as scripts/with-pg.sh
//                                              sets it)

#include "appserver/generation/DemoData.h"
#include "bench/support/BenchClient.h"
#include "bench/support/ServerProcess.h"
#include "framework/data/SClientDataSet.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/remote/WireFormat.h"
#include "library/data/Statements.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Variant.h"

#include "framework/remote/ServerIdentity.h"
#include "proto/appserver.grpc.pb.h"
#include "tests/support/PreviewText.h"

#include <grpcpp/grpcpp.h>

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QString kUser = QStringLiteral("SOAK");
const QString kIntruder = QStringLiteral("INTRUSO");
// Rows of the document the previews and the abandoned streams read: several packets.
constexpr int kPreviewRows = 20000;
const QString kPreviewDocument = QStringLiteral("SOAK-01");

void say(const QString &text) {
  std::fprintf(stdout, "%s\n", text.toUtf8().constData());
  std::fflush(stdout);
}

// What /proc says of a process.
struct Usage {
  long rssKb = 0;
  int fds = 0;
  int threads = 0;
};

// A figure that cannot be read stays 0, for instance when the process has gone. In a line such as
// "VmRSS:   2048 kB" the key's six characters are dropped and the first word left, 2048, is the
// size in kilobytes.
Usage usageOf(qint64 pid) {
  Usage u;
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (f.open(QIODevice::ReadOnly)) {
    for (const QByteArray &line : f.readAll().split('\n')) {
      if (line.startsWith("VmRSS:"))
        u.rssKb = line.mid(6).trimmed().split(' ').front().toLong();
      else if (line.startsWith("Threads:"))
        u.threads = line.mid(8).trimmed().toInt();
    }
  }
  // Descriptors appear as links, and those of sockets and pipes point to no real path.
  // QDir::System is what makes the listing include them; without it the count would miss the
  // server's connections.
  u.fds = static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                               .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                               .size());
  return u;
}

QString usageText(const Usage &u) {
  return QStringLiteral("RSS %1 MB, %2 open file descriptors, %3 threads")
      .arg(u.rssKb / 1024.0, 0, 'f', 1)
      .arg(u.fds)
      .arg(u.threads);
}

nm::TParams previewParams(const QString &document) {
  nm::TParams p;
  p.CreateParam(nm::TFieldType::ftDateTime, QStringLiteral("P_FEC_INIC"))
      .SetAsDateTime(nm::bench::FirstDayOfMonth());
  p.CreateParam(nm::TFieldType::ftDateTime, QStringLiteral("P_FEC_FINA"))
      .SetAsDateTime(nm::bench::LastDayOfMonth());
  p.CreateParam(nm::TFieldType::ftString, QStringLiteral("P_NRO_DOCU")).SetAsString(document);
  return p;
}

// Count is not an action: it is the modulus that hands out the work and the bound of the final
// report. A new kind goes before it and needs its own case in actionName() and in the worker's
// switch, where an unhandled kind leaves ok false and is counted as a failure.
enum class Action { Login, Preview, Run, WrongPassword, AbandonedStream, Count };

const char *actionName(Action a) {
  switch (a) {
  case Action::Login:
    return "logins";
  case Action::Preview:
    return "previews";
  case Action::Run:
    return "runs";
  case Action::WrongPassword:
    return "wrong passwords";
  case Action::AbandonedStream:
    return "abandoned streams";
  case Action::Count:
    break;
  }
  return "?";
}

class Soak {
public:
  Soak(QString conninfo, int clients, int seconds)
      : conninfo_(std::move(conninfo)), clients_(clients), seconds_(seconds) {}
  int run();

private:
  bool startServer();

  // One attempt of each kind; false (with `why`) when the answer is not the expected one.
  bool login(QString &why);
  bool preview(QString &why);
  // Works in two modes. With `outcome` it stores the result there, which is how run() collects the
  // references; without it, the result is compared with the stored reference of the document.
  bool generation(const QString &document, QString &why, QString *outcome = nullptr);
  bool wrongPassword(QString &why);
  // An even variant cancels the stream after its first packet; an odd one stops reading and waits
  // for the server to act.
  bool abandonedStream(int variant, QString &why);
  // Logs a connection in, waiting out the delays after failed logins that the wrong passwords
  // of the other clients cause on this peer.
  bool logIn(nm::SDCOMConnection &cnx, int32_t &session, QString &why);
  void configure(nm::SDCOMConnection &cnx) const;

  QString conninfo_;
  int clients_;
  int seconds_;
  QString password_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  std::unique_ptr<nm::bench::ServerProcess> server_;
  QMap<QString, QString> reference_; // document -> outcome of its run alone
  std::atomic<long> loginWaits_{0};
};

bool Soak::startServer() {
  nm::bench::ServerProcess::Options options;
  options.postgres = conninfo_;
  options.database = QStringLiteral("nm_soak_%1").arg(QCoreApplication::applicationPid());
  // Short delays after failed logins and a short stall limit, so that both happen many times;
  // every client is the same user, so its streams may be as many as the clients.
  options.serverSettings = QStringLiteral(
      "LoginDelayMs=50\nLoginDelayMaxMs=400\nStreamStallSeconds=2\nMaxStreamsPerUser=16\n");
  options.registrySettings =
      QStringLiteral("[Timeouts]\nCallMs=60000\nGenericMs=300000\nFetchMs=300000\n");
  // The server's log would fill the console: it goes to a file beside its settings.
  options.logToFile = true;
  // The clients run in this process and find the server through the registry it sets.
  server_ = std::make_unique<nm::bench::ServerProcess>(options);
  if (!nm::bench::PrepareDemoServer(
          *server_, {{kUser, password_}, {kIntruder, QUuid::createUuid().toString()}}))
    return false;
  if (!server_->Start()) {
    say(QStringLiteral("soak: el servidor no arrancó"));
    return false;
  }
  return true;
}

void Soak::configure(nm::SDCOMConnection &cnx) const {
  nm::bench::NameServer(cnx);
}

bool Soak::logIn(nm::SDCOMConnection &cnx, int32_t &session, QString &why) {
  const QDeadlineTimer deadline(30000);
  for (;;) {
    nm::Variant data = nm::bench::LoginDataOf(kUser, password_), reply;
    QString message;
    if (cnx.AppServer().ProgramLogin(data, reply, message).AsInteger() == 0) {
      session = nm::LoginReply::FromVariant(reply).sessionId;
      return true;
    }
    if (!message.startsWith(QStringLiteral("Demasiados intentos fallidos")) ||
        deadline.hasExpired()) {
      why = QStringLiteral("inicio de sesión rechazado: %1").arg(message);
      return false;
    }
    ++loginWaits_;
    QThread::msleep(100);
  }
}

bool Soak::login(QString &why) {
  nm::SDCOMConnection cnx;
  configure(cnx);
  int32_t session = 0;
  if (!logIn(cnx, session, why))
    return false;
  if (session <= 0) {
    why = QStringLiteral("sesión %1").arg(session);
    return false;
  }
  cnx.Close();
  return true;
}

bool Soak::preview(QString &why) {
  nm::SDCOMConnection cnx;
  configure(cnx);
  int32_t session = 0;
  if (!logIn(cnx, session, why))
    return false;
  nm::SClientDataSet ds;
  ds.SetRemoteServer(&cnx);
  ds.SetProviderName(QStringLiteral("DtsPNmIcEnt"));
  ds.SetCommandText(nm::test::ClientPreviewText());
  ds.Params() = previewParams(kPreviewDocument);
  ds.Open();
  if (ds.RecordCount() != kPreviewRows) {
    why = QStringLiteral("la vista previa trajo %1 filas de %2")
              .arg(ds.RecordCount())
              .arg(kPreviewRows);
    return false;
  }
  ds.Close();
  cnx.Close();
  return true;
}

bool Soak::generation(const QString &document, QString &why, QString *outcome) {
  nm::SDCOMConnection cnx;
  configure(cnx);
  int32_t session = 0;
  if (!logIn(cnx, session, why))
    return false;
  nm::Variant request = nm::bench::MonthRun(session, document).ToVariant();
  nm::Variant answer;
  const int32_t result = cnx.AppServer().Generic(request, answer).AsInteger();
  const nm::ProcesarReply reply = nm::ProcesarReply::FromVariant(answer);
  const QString got = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                          .arg(result)
                          .arg(reply.warnings)
                          .arg(reply.detailsWritten)
                          .arg(reply.movementsRead)
                          .arg(reply.faults)
                          .arg(reply.bytes.size())
                          .arg(nm::bench::BodySha256(reply.bytes), reply.fileName);
  cnx.Close();
  if (outcome) {
    *outcome = got;
    return true;
  }
  if (got != reference_.value(document)) {
    why = QStringLiteral("%1 difiere de la referencia:\n  obtenido: %2\n  esperado: %3")
              .arg(document, got, reference_.value(document));
    return false;
  }
  return true;
}

bool Soak::wrongPassword(QString &why) {
  nm::SDCOMConnection cnx;
  configure(cnx);
  nm::Variant data = nm::bench::LoginDataOf(kIntruder, QStringLiteral("no-es-la-clave")), reply;
  QString message;
  const int32_t rc = cnx.AppServer().ProgramLogin(data, reply, message).AsInteger();
  if (rc != 1 || (message != QStringLiteral("Usuario o contraseña incorrectos") &&
                  !message.startsWith(QStringLiteral("Demasiados intentos fallidos")))) {
    why = QStringLiteral("una contraseña equivocada obtuvo %1: %2").arg(rc).arg(message);
    return false;
  }
  cnx.Close();
  return true;
}

// A raw client that reads the first packet of the preview's stream and then either goes away
// (cancels) or just stops reading until the server cuts the stream.
bool Soak::abandonedStream(int variant, QString &why) {
  auto channel = grpc::CreateChannel("unix:" + server_->Socket().toStdString(),
                                     grpc::InsecureChannelCredentials());
  auto stub = nm::rpc::AppServer::NewStub(channel);
  auto deadline = [] { return std::chrono::system_clock::now() + std::chrono::seconds(60); };
  nm::rpc::CreateInstanceRequest create;
  create.set_class_id(nm::kServerClassId.toStdString());
  nm::rpc::Instance instance;
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    if (const grpc::Status s = stub->CreateInstance(&ctx, create, &instance); !s.ok()) {
      why = QString::fromStdString(s.error_message());
      return false;
    }
  }
  // The instance goes when the client does, as a connection's Close releases it.
  auto release = [&] {
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    nm::rpc::Released released;
    stub->ReleaseInstance(&ctx, instance, &released);
  };
  const QDeadlineTimer waitLimit(30000);
  for (;;) {
    nm::rpc::InvokeRequest login;
    login.set_token(instance.token());
    login.set_method("ProgramLogin");
    nm::ToWire(nm::bench::LoginDataOf(kUser, password_), *login.add_args());
    nm::ToWire(nm::Variant(), *login.add_args());
    nm::ToWire(nm::Variant(QString()), *login.add_args());
    nm::rpc::InvokeReply reply;
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    if (const grpc::Status s = stub->Invoke(&ctx, login, &reply); !s.ok()) {
      why = QString::fromStdString(s.error_message());
      release();
      return false;
    }
    if (nm::FromWire(reply.result()).AsInteger() == 0)
      break;
    const QString message =
        reply.args_size() > 2 ? nm::VarToStr(nm::FromWire(reply.args(2))) : QString();
    if (!message.startsWith(QStringLiteral("Demasiados intentos fallidos")) ||
        waitLimit.hasExpired()) {
      why = QStringLiteral("inicio de sesión rechazado: %1").arg(message);
      release();
      return false;
    }
    ++loginWaits_;
    QThread::msleep(100);
  }
  nm::rpc::GetRecordsRequest request;
  request.set_token(instance.token());
  request.set_provider("DtsPNmIcEnt");
  nm::ToWire(previewParams(kPreviewDocument), *request.mutable_params());
  grpc::ClientContext ctx;
  ctx.set_deadline(deadline());
  auto reader = stub->GetRecords(&ctx, request);
  nm::rpc::RecordPacket packet;
  if (!reader->Read(&packet)) {
    why = QStringLiteral("el flujo no trajo ningún paquete: %1")
              .arg(QString::fromStdString(reader->Finish().error_message()));
    release();
    return false;
  }
  if (variant % 2 == 0) {
    ctx.TryCancel();
    reader->Finish();
    release();
    return true;
  }
  // Reads nothing more for longer than the server's stall limit: the server either cut the
  // stream or had already handed all of it to the transport; either way it holds no thread.
  QThread::msleep(3000);
  while (reader->Read(&packet)) {
  }
  const grpc::Status s = reader->Finish();
  release();
  if (!s.ok() && s.error_code() != grpc::StatusCode::CANCELLED) {
    why = QStringLiteral("un flujo abandonado terminó con %1: %2")
              .arg(static_cast<int>(s.error_code()))
              .arg(QString::fromStdString(s.error_message()));
    return false;
  }
  return true;
}

int Soak::run() {
  if (!startServer())
    return 1;
  if (!server_->Execute(
          QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, "
                         "COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
                         "SELECT 1, '%1', i % 7, 3, DATE '%2', '51050601', 'N', 'D', 10, "
                         "80012345, 'REL', i FROM generate_series(1, %3) i")
              .arg(kPreviewDocument, QDate::currentDate().toString(Qt::ISODate))
              .arg(kPreviewRows))) {
    say(QStringLiteral("soak: no se pudieron cargar los movimientos"));
    return 1;
  }

  // The reference: each document alone.
  QStringList documents;
  for (const nm::generation::DemoDocument &d : nm::generation::DemoDocuments())
    if (d.company == 1)
      documents << d.document;
  for (const QString &document : documents) {
    QString why, outcome;
    try {
      if (!generation(document, why, &outcome)) {
        say(QStringLiteral("soak: la ejecución de referencia de %1 falló: %2").arg(document, why));
        return 1;
      }
    } catch (const nm::Exception &e) {
      say(QStringLiteral("soak: la ejecución de referencia de %1 falló: %2")
              .arg(document, e.Message()));
      return 1;
    }
    reference_.insert(document, outcome);
  }

  const qint64 pid = server_->Pid();
  const Usage start = usageOf(pid);
  say(QStringLiteral("soak: %1 client threads for %2 s against one server on PostgreSQL")
          .arg(clients_)
          .arg(seconds_));
  say(QStringLiteral("soak: server at the start: %1").arg(usageText(start)));

  std::atomic<bool> done{false};
  std::mutex mutex;
  std::map<Action, long> counts, failures;
  QStringList problems;
  std::vector<std::thread> workers;
  for (int w = 0; w < clients_; ++w) {
    workers.emplace_back([&, w] {
      for (long i = 0; !done; ++i) {
        const auto action = static_cast<Action>((w + i) % static_cast<int>(Action::Count));
        QString why;
        bool ok = false;
        try {
          switch (action) {
          case Action::Login:
            ok = login(why);
            break;
          case Action::Preview:
            ok = preview(why);
            break;
          case Action::Run:
            ok = generation(documents[static_cast<int>((w + i) % documents.size())], why);
            break;
          case Action::WrongPassword:
            ok = wrongPassword(why);
            break;
          case Action::AbandonedStream:
            ok = abandonedStream(static_cast<int>(i / 5), why);
            break;
          case Action::Count:
            break;
          }
        } catch (const nm::Exception &e) {
          why = e.Message();
        }
        std::lock_guard lock(mutex);
        ++counts[action];
        if (!ok) {
          ++failures[action];
          if (problems.size() < 40)
            problems << QStringLiteral("%1: %2").arg(QLatin1String(actionName(action)), why);
        }
      }
    });
  }
  QElapsedTimer wall;
  wall.start();
  const qint64 limitMs = qint64(seconds_) * 1000;
  qint64 nextSample = 60000;
  while (wall.elapsed() < limitMs) {
    QThread::msleep(200);
    if (wall.elapsed() >= nextSample) {
      say(QStringLiteral("soak: server after %1 s: %2")
              .arg(wall.elapsed() / 1000)
              .arg(usageText(usageOf(pid))));
      nextSample += 60000;
    }
    if (!server_->Running())
      break;
  }
  done = true;
  for (std::thread &t : workers)
    t.join();
  // Streams still being cut and instances released settle for a moment.
  QThread::msleep(3000);
  const Usage end = usageOf(pid);
  const bool alive = server_->Running();

  long total = 0, failed = 0;
  for (int a = 0; a < static_cast<int>(Action::Count); ++a) {
    const auto action = static_cast<Action>(a);
    total += counts[action];
    failed += failures[action];
    say(QStringLiteral("soak: %1: %2 done, %3 failed")
            .arg(QLatin1String(actionName(action)))
            .arg(counts[action])
            .arg(failures[action]));
  }
  for (const QString &p : problems)
    say(QStringLiteral("soak: FALLO %1").arg(p));
  say(QStringLiteral("soak: logins that waited out a failed-login delay: %1")
          .arg(loginWaits_.load()));
  say(QStringLiteral("soak: server at the end: %1").arg(usageText(end)));
  say(QStringLiteral("soak: growth over the run: RSS %1 MB, %2 file descriptors, %3 threads")
          .arg((end.rssKb - start.rssKb) / 1024.0, 0, 'f', 1)
          .arg(end.fds - start.fds)
          .arg(end.threads - start.threads));
  say(QStringLiteral("soak: every answer as expected: %1 (%2 of %3)%4")
          .arg(failed == 0 && alive ? QStringLiteral("yes") : QStringLiteral("NO"))
          .arg(total - failed)
          .arg(total)
          .arg(alive ? QString() : QStringLiteral("; the server died")));
  return failed == 0 && alive ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // Thousands of connections: their "connected to" lines would bury the soak's own.
  QLoggingCategory::setFilterRules(QStringLiteral("nm.remote.info=false"));
  int seconds = qEnvironmentVariableIntValue("NM_SOAK_SECONDS");
  if (seconds <= 0)
    seconds = 600;
  int clients = 8;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--seconds"))
      seconds = args[i + 1].toInt();
    else if (args[i] == QLatin1String("--clients"))
      clients = args[i + 1].toInt();
  }
  // Bounded whatever is asked: at most ten minutes and a handful of clients.
  seconds = std::clamp(seconds, 10, 600);
  clients = std::clamp(clients, 1, 16);
  const QString conninfo = qEnvironmentVariable("NMICENT_TEST_PG");
  if (conninfo.isEmpty()) {
    say(QStringLiteral("soak: NMICENT_TEST_PG no está definida: se necesita un servidor "
                       "PostgreSQL (scripts/with-pg.sh lo arranca)"));
    return 1;
  }
  Soak soak(conninfo, clients, seconds);
  return soak.run();
}
