// The connection's checks at connect and on calls: registry, endpoint names in errors, the peer's
// identity, encryption towards other computers, private sockets, deadlines.

#include "appserver/service/AppServerService.h"
#include "appserver/service/ServerHost.h"
#include "framework/remote/CallErrors.h"
#include "framework/remote/ClassRegistry.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/Exception.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include "framework/remote/ServerIdentity.h"
#include "proto/appserver.grpc.pb.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace nm {
namespace {

// Drives SDCOMConnection against gRPC servers inside the test process and checks whether opening
// and calling succeed, and which text comes out when they don't. Where a server is needed, a test
// starts a TServerHost around the fixture's FakeServer, writes the port or socket path into a
// registry file in a temporary folder, points a connection at that file and opens it. With a TCP
// port the host has to start before the file is written, since the system picks the port. errorOf
// turns the outcome into a text, so that tables of cases can check success and failure alike.
const QString &kClass = kServerClassId;
const QString &kProg = kServerProgId;

// Another program: answers CreateInstance with whatever identity it is given, and takes its
// time over Invoke.
class FakeServer final : public rpc::AppServer::Service {
public:
  // These start as the identity that point() makes a connection ask for. CreateInstance reads them
  // on a gRPC thread without a lock, so a test changes them only between connections.
  QString classId = kClass, progId = kProg, token;
  int invokeMs = 0;
  // Atomic because Invoke sets it on a server thread while a test polls it from another. Nothing
  // sets it back to false, so it tells only of the first Invoke in a test.
  std::atomic<bool> invoked{false};
  grpc::Status CreateInstance(grpc::ServerContext *, const rpc::CreateInstanceRequest *,
                              rpc::Instance *reply) override {
    reply->set_token("t");
    reply->set_class_id(classId.toStdString());
    reply->set_prog_id(progId.toStdString());
    reply->set_public_key_token(token.toStdString());
    return grpc::Status::OK;
  }
  grpc::Status Invoke(grpc::ServerContext *ctx, const rpc::InvokeRequest *,
                      rpc::InvokeReply *reply) override {
    // Raised before the wait, so that whoever polls it knows the call has reached the server and
    // is still in progress.
    invoked = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(invokeMs);
    // Waiting in slices of 5 ms lets a call that was cancelled or ran out of time end soon. A
    // single sleep would hold the server thread for the whole invokeMs, 20 seconds in the cancel
    // test, after the client had given up.
    while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    reply->mutable_result()->set_i4(1);
    return grpc::Status::OK;
  }
  grpc::Status ReleaseInstance(grpc::ServerContext *, const rpc::Instance *,
                               rpc::Released *) override {
    return grpc::Status::OK;
  }
};

class ConnectionTest : public ::testing::Test {
protected:
  // Replaces the whole file, and closes it on return, so a connection opened afterwards reads the
  // complete text. A failed ASSERT_TRUE leaves only this helper: the test itself goes on, with the
  // failure recorded.
  void writeRegistry(const QString &body) {
    QFile f(registry);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body.toUtf8());
  }
  void serveFake(bool onSocket = false) {
    // Port 0 asks the system for a free port, so callers must take the real one from host->Port().
    // The socket path is fixed instead, and can be written to the registry without asking the
    // host.
    TListenSettings listen;
    if (onSocket) {
      // The folder has to exist before the host binds its socket there. mkpath leaves the mode to
      // the umask, so it is then set to 0700 explicitly: a connection refuses a socket whose
      // folder is open to others.
      QDir().mkpath(dir.file(QStringLiteral("sock")));
      ::chmod(QFile::encodeName(dir.file(QStringLiteral("sock"))).constData(), 0700);
      listen.socket = dir.file(QStringLiteral("sock/s.sock"));
    } else {
      listen.tcp = QStringLiteral("127.0.0.1:0");
    }
    host = std::make_unique<TServerHost>(fake, listen);
  }
  // Must be called before Open, which uses these values to find the registry entry and to judge
  // the peer's answer.
  void point(SDCOMConnection &cnx, const QString &computer = QString()) {
    cnx.SetRegistryFile(registry);
    cnx.SetComputerName(computer);
    cnx.SetServerGUID(kClass);
    cnx.SetServerName(kProg);
  }

  test::TempDir dir;
  // Built from dir, so it has to stay declared after it.
  QString registry = dir.file(QStringLiteral("Clases.ini"));
  FakeServer fake;
  // Declared after fake, and therefore destroyed before it: the service must outlive the host that
  // serves it.
  std::unique_ptr<TServerHost> host;
};

// The error's message, and a transport failure's technical text after it in brackets.
QString errorOf(const std::function<void()> &fn) {
  // Only these two kinds of exception become text. Another one passes through and fails the test.
  try {
    fn();
  } catch (const ETransportError &e) {
    return e.Message() + QStringLiteral(" [") + e.Detail() + QLatin1Char(']');
  } catch (const ERemoteError &e) {
    return e.Message();
  }
  // A visible marker rather than an empty text, so that a case expecting a failure prints plainly
  // that there was none.
  return QStringLiteral("(no error)");
}

TEST_F(ConnectionTest, RegistryFindsAClassByIdOrProgIdAndPlacesRelativeSockets) {
  writeRegistry(
      QStringLiteral("[{ca57a568-e356-4074-b9f3-6773de263e7a}]\nProgID=QNmIcEnt.QNmIcEntDmr\n"
                     "Port=7311\n[{5C683EE4-3015-4673-AB74-873AB64E9A48}]\n"
                     "ProgID=QNmIcEntBD.QNmIcEnt\nSocket=nivara/b.sock\n"
                     "[Timeouts]\nCallMs=1234\n"));
  // Relative sockets are resolved against this folder: nivara/b.sock becomes the temporary path
  // followed by /nivara/b.sock. It is set before the registry is read, and stays set for the rest
  // of the process.
  qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
  const ClassRegistry reg(registry);
  const auto byId = reg.Find(kClass, QString());
  ASSERT_TRUE(byId.has_value());
  EXPECT_EQ(byId->port, 7311);
  // The file spells this ProgID with capitals, so finding it shows that the comparison ignores
  // case.
  const auto byProg = reg.Find(QString(), QStringLiteral("qnmicentbd.qnmicent"));
  ASSERT_TRUE(byProg.has_value());
  EXPECT_EQ(byProg->socketPath, dir.path() + QStringLiteral("/nivara/b.sock"));
  EXPECT_FALSE(reg.Find(QStringLiteral("{00000000-0000-0000-0000-000000000000}"), QString()));
  EXPECT_EQ(reg.CallTimeoutMs(), 1234);
}

TEST_F(ConnectionTest, FailuresToConnectNameWhatFailed) {
  writeRegistry(QStringLiteral("[%1]\nProgID=%2\nPort=1\n").arg(kClass, kProg));
  struct Case {
    const char *why;
    QString computer;
    TTransport transport;
    QString contains;
  };
  const Case cases[] = {
      {"nothing listens", QString(), TTransport::Auto,
       QStringLiteral("No se pudo comunicar con el servidor local: el servidor de aplicaciones no "
                      "está en marcha")},
      {"another computer without an authority", QStringLiteral("nomina.example"), TTransport::Auto,
       QStringLiteral("No hay una autoridad de certificados configurada")},
      {"plain TCP to another computer", QStringLiteral("10.1.2.3"), TTransport::Tcp,
       QStringLiteral("No se permite TCP sin cifrar hacia otro equipo (10.1.2.3:1)")},
  };
  for (const Case &c : cases) {
    SDCOMConnection cnx;
    point(cnx, c.computer);
    cnx.SetTransport(c.transport);
    cnx.SetCallTimeoutMs(3000);
    const QString message = errorOf([&] { cnx.Open(); });
    EXPECT_TRUE(message.contains(c.contains)) << c.why << ": " << message.toStdString();
    EXPECT_FALSE(cnx.Connected()) << c.why;
  }
  // No server name is set here: the ProgID is in the file, and the lookup has to fail on the class
  // id alone.
  SDCOMConnection unknown;
  unknown.SetRegistryFile(registry);
  unknown.SetServerGUID(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
  EXPECT_TRUE(errorOf([&] {
                unknown.Open();
              }).contains(QStringLiteral("no está registrada en ") + registry));
}

TEST_F(ConnectionTest, APeerWithAnotherIdentityIsRefusedAtConnect) {
  serveFake();
  writeRegistry(QStringLiteral("[%1]\nProgID=%2\nPort=%3\n").arg(kClass, kProg).arg(host->Port()));
  struct Case {
    const char *why;
    QString peerClass, peerProg, peerToken;
    QString wantedToken;
    bool accepted;
  };
  const Case cases[] = {
      {"the same identity", kClass, kProg, QString(), QString(), true},
      {"class id in lower case", kClass.toLower(), kProg, QString(), QString(), true},
      {"another class", QStringLiteral("{00000000-0000-0000-0000-000000000001}"), kProg, QString(),
       QString(), false},
      {"another ProgID", kClass, QStringLiteral("Otro.Programa"), QString(), QString(), false},
      {"no public key token where one is wanted", kClass, kProg, QString(),
       QStringLiteral("9c04f1e7d2b83a65"), false},
      {"another public key token", kClass, kProg, QStringLiteral("0000000000000000"),
       QStringLiteral("9c04f1e7d2b83a65"), false},
      {"the public key token wanted", kClass, kProg, QStringLiteral("9c04f1e7d2b83a65"),
       QStringLiteral("9c04f1e7d2b83a65"), true},
  };
  // One server answers all the cases. Its identity is changed before each Open, because the check
  // is made on the reply to CreateInstance.
  for (const Case &c : cases) {
    fake.classId = c.peerClass;
    fake.progId = c.peerProg;
    fake.token = c.peerToken;
    SDCOMConnection cnx;
    point(cnx);
    cnx.SetSPublicKeyToken(c.wantedToken);
    const QString message = errorOf([&] { cnx.Open(); });
    if (c.accepted) {
      EXPECT_EQ(message, QStringLiteral("(no error)")) << c.why;
      EXPECT_TRUE(cnx.Connected()) << c.why;
    } else {
      EXPECT_TRUE(message.contains(QStringLiteral("no es el esperado")))
          << c.why << ": " << message.toStdString();
      EXPECT_FALSE(cnx.Connected()) << c.why;
    }
  }
}

TEST_F(ConnectionTest, ASocketInAFolderOthersCanOpenIsNotUsed) {
  serveFake(true);
  writeRegistry(QStringLiteral("[%1]\nProgID=%2\nSocket=%3\n")
                    .arg(kClass, kProg, dir.file(QStringLiteral("sock/s.sock"))));
  SDCOMConnection cnx;
  point(cnx);
  // This first Open proves that the entry and the socket work, so the refusal below can only come
  // from the folder's mode.
  EXPECT_NO_THROW(cnx.Open());
  // Closed so that the next Open connects afresh and looks at the folder again.
  cnx.Close();
  ::chmod(QFile::encodeName(dir.file(QStringLiteral("sock"))).constData(), 0755);
  EXPECT_TRUE(errorOf([&] { cnx.Open(); }).contains(QStringLiteral("no es privada")));
}

TEST_F(ConnectionTest, ACallPastItsDeadlineFailsNamingTheEndpointInTime) {
  serveFake();
  writeRegistry(QStringLiteral("[%1]\nProgID=%2\nPort=%3\n").arg(kClass, kProg).arg(host->Port()));
  // Delays Invoke alone: CreateInstance still answers at once, so Open fits within the 300 ms.
  fake.invokeMs = 10000;
  SDCOMConnection cnx;
  point(cnx);
  cnx.SetCallTimeoutMs(300);
  cnx.Open();
  QElapsedTimer t;
  t.start();
  const QString message = errorOf([&] { cnx.AppServer().BuscarFechaServidor(); });
  EXPECT_TRUE(message.startsWith(
      QStringLiteral("El servidor local no respondió dentro del plazo (300 ms).")))
      << message.toStdString();
  // Wide enough for a slow machine, yet half of the 10000 ms the fake would take, so passing shows
  // that the client did not wait for the reply.
  EXPECT_LT(t.elapsed(), 5000);
}

TEST_F(ConnectionTest, CancelStopsTheCallInProgress) {
  serveFake();
  writeRegistry(QStringLiteral("[%1]\nProgID=%2\nPort=%3\n").arg(kClass, kProg).arg(host->Port()));
  fake.invokeMs = 20000;
  SDCOMConnection cnx;
  point(cnx);
  cnx.Open();
  // The main thread is blocked inside the call, so the cancellation has to come from another one.
  std::thread canceller([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Cancelling before the server has the call would not test a call in progress. The limit of 10
    // seconds lets the thread end, and join return, even if the call never arrives; the fake's 20
    // seconds are longer than that.
    while (!fake.invoked && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    cnx.Cancel();
  });
  const QString message = errorOf([&] { cnx.AppServer().BuscarFechaServidor(); });
  canceller.join();
  EXPECT_TRUE(message.startsWith(QStringLiteral("Llamada cancelada"))) << message.toStdString();
}

TEST_F(ConnectionTest, TlsChecksTheServersCertificateAgainstTheAuthority) {
  if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
    GTEST_SKIP() << "the openssl tool is not installed: no certificates to test TLS with";
  // Two unrelated authorities: the server uses a certificate from the first, and the second serves
  // as the wrong one to check against.
  ASSERT_TRUE(test::MakeTestCertificates(dir, QStringLiteral("a-")));
  ASSERT_TRUE(test::MakeTestCertificates(dir, QStringLiteral("b-")));
  TListenSettings listen;
  listen.tcp = QStringLiteral("127.0.0.1:0");
  listen.tlsCert = dir.file(QStringLiteral("a-srv.pem"));
  listen.tlsKey = dir.file(QStringLiteral("a-srv.key"));
  host = std::make_unique<TServerHost>(fake, listen);
  struct Case {
    const char *why;
    QString ca;
    bool accepted;
  };
  const Case cases[] = {
      {"the server's own authority", dir.file(QStringLiteral("a-ca.pem")), true},
      {"another authority", dir.file(QStringLiteral("b-ca.pem")), false},
  };
  for (const Case &c : cases) {
    writeRegistry(QStringLiteral("[%1]\nProgID=%2\nPort=%3\nTLS=1\n[TLS]\nCAFile=%4\n")
                      .arg(kClass, kProg)
                      .arg(host->Port())
                      .arg(c.ca));
    SDCOMConnection cnx;
    point(cnx);
    cnx.SetCallTimeoutMs(10000);
    // The call is part of the attempt, so an accepted case must also carry a request and its reply
    // over TLS, not just connect.
    const QString message = errorOf([&] {
      cnx.Open();
      cnx.AppServer().BuscarFechaServidor();
    });
    if (c.accepted) {
      EXPECT_EQ(message, QStringLiteral("(no error)")) << c.why;
      // Rules out a success reached over an unencrypted connection.
      EXPECT_TRUE(cnx.Endpoint().startsWith(QStringLiteral("tls://"))) << c.why;
    } else {
      EXPECT_TRUE(message.startsWith(QStringLiteral("No se pudo establecer una conexión segura "
                                                    "con el servidor local")) &&
                  message.contains(QStringLiteral("tls://127.0.0.1:%1").arg(host->Port())))
          << c.why << ": " << message.toStdString();
    }
  }
  // A plain client on the TLS port gets nowhere either.
  writeRegistry(QStringLiteral("[%1]\nProgID=%2\nPort=%3\n").arg(kClass, kProg).arg(host->Port()));
  // The registry entry just written lacks TLS=1, so this client speaks plain TCP to the TLS port.
  // The marker for no error does not contain the endpoint, so a successful Open would fail the
  // check.
  SDCOMConnection plain;
  point(plain);
  plain.SetCallTimeoutMs(3000);
  EXPECT_TRUE(errorOf([&] { plain.Open(); }).contains(QStringLiteral("tcp://127.0.0.1")));
}

} // namespace
} // namespace nm
