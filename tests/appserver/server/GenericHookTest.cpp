// Generic's hook: what a registered operation receives, the checks made before it runs, and a
// server that stops in the middle of a call.

#include "ServerFixture.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSqlQuery>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace nm::test {
namespace {

// Set by the "Esperar" handler on a server thread and polled by the test thread, so it is atomic.
// It goes back to false once the handler sees its call cancelled.
std::atomic<bool> gWaiting{false};

// Registers the operations these tests call by name. Element 0 of a request is the operation's
// name, so a handler's own arguments, and the indexes given at registration, count from 1.
TestServerOptions hookOptions() {
  TestServerOptions o = ServerFixture::plain();
  o.operations = [](TGenericOperations &ops) {
    // Echoes what the handler sees of the login and the request.
    ops.Register(QStringLiteral("Eco"),
                 [](TGenericCall &call) {
                   // The login's user, company, session and program come from call.login, not from
                   // the request; only the last element is echoed from what the client sent.
                   // minArgs counts the name too: {"eco", "x"} has two elements and is accepted.
                   call.reply = VarArrayOf({Variant(call.login.user), Variant(call.login.company),
                                            Variant(call.login.sessionId),
                                            Variant(call.login.program), call.request.At(1)});
                   // The handler's return value travels apart from the reply: the client gets this
                   // 7 as Generic's result.
                   return int32_t(7);
                 },
                 {.minArgs = 2});
    // Checked like the run's requests: [1] company, [2] session, [3] user.
    ops.Register(QStringLiteral("Revisado"), [](TGenericCall &) { return int32_t(0); },
                 {.sessionIndex = 2, .companyIndex = 1, .userIndex = 3});
    // The return type is spelled out because the body has no return statement; without it the
    // lambda would be deduced as returning void. The reply is filled before the throw, so the
    // error has to win over a reply already started.
    ops.Register(QStringLiteral("Falla"), [](TGenericCall &call) -> int32_t {
      call.reply = VarArrayOf({Variant(1)});
      throw EDatabaseError(QStringLiteral("La tabla NM_NCMOV no existe"));
    });
    // Runs until the client goes away.
    ops.Register(QStringLiteral("Esperar"), [](TGenericCall &call) {
      gWaiting = true;
      // The only way out of this loop is cancellation, looked at every 10 ms. The handler must
      // keep polling, or its server thread would stay in it for good.
      while (!call.Cancelled())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      gWaiting = false;
      return int32_t(0);
    });
  };
  return o;
}

class GenericHookTest : public ServerFixture {
protected:
  GenericHookTest() : ServerFixture(hookOptions()) {}

  // Sends the list as one variant array and returns the operation's integer result. The reply is
  // reset to an empty array first, so what a test reads there cannot be left over from an earlier
  // call.
  int32_t generic(const TVariantList &request, Variant &reply) {
    Variant req = VarArrayOf(request);
    reply = VarArrayOf(TVariantList{});
    return cnx.AppServer().Generic(req, reply).AsInteger();
  }
};

// The request says "eco" while the operation is registered as "Eco": names are matched without
// regard to case.
TEST_F(GenericHookTest, TheHandlerGetsTheLoginAndTheRequestAndFillsTheReply) {
  Variant reply;
  EXPECT_EQ(generic({Variant(QStringLiteral("eco")), Variant(QStringLiteral("x"))}, reply), 7);
  // An assertion that ends the test, since the lines below index elements 0 to 4.
  ASSERT_EQ(reply.Count(), 5);
  EXPECT_EQ(reply.At(0).AsString(), QStringLiteral("ana"));
  EXPECT_EQ(reply.At(1).AsInteger(), 1);
  EXPECT_EQ(reply.At(2).AsInteger(), session);
  EXPECT_EQ(reply.At(3).AsString(), QStringLiteral("QNmIcEnt"));
  EXPECT_EQ(reply.At(4).AsString(), QStringLiteral("x"));
}

// Runs one table of requests against "Revisado", whose handler does nothing but return 0, so a
// refusal can only come from the checks made before it.
TEST_F(GenericHookTest, ChecksNamedAtRegistrationRunBeforeTheHandler) {
  // A session of this user from another login counts (the worker logs in anew and sends the
  // session of the screen's login).
  auto worker = Connect(1);
  // One request and the exact error text it must give; why is printed when a case fails.
  struct Case {
    const char *why;
    TVariantList request;
    QString error; // empty: accepted
  };
  const Variant op(QStringLiteral("Revisado"));
  // The first row passes although its user is " ANA ": blanks around the name and its case do not
  // count. The bad rows each break one thing, so each message belongs to one check. The highest
  // index registered is 3, so with the name a request needs 3 + 1 = 4 elements, and the short one
  // is refused for having 2.
  const Case cases[] = {
      {"own session, company and user",
       {op, Variant(int32_t(1)), Variant(session), Variant(QStringLiteral(" ANA "))},
       QString()},
      {"too short",
       {op, Variant(int32_t(1))},
       QStringLiteral("Generic Revisado: la solicitud tiene 2 elementos y necesita 4")},
      {"another company",
       {op, Variant(int32_t(2)), Variant(session), Variant(QStringLiteral("ana"))},
       QStringLiteral("No ha iniciado sesión en la empresa 2")},
      {"an unknown session",
       {op, Variant(int32_t(1)), Variant(int32_t(99)), Variant(QStringLiteral("ana"))},
       QStringLiteral("La sesión 99 no pertenece al usuario ana en la empresa 1")},
      {"another user",
       {op, Variant(int32_t(1)), Variant(session), Variant(QStringLiteral("luis"))},
       QStringLiteral("El usuario luis no es el usuario de la sesión")},
      {"a session that is not a number",
       {op, Variant(int32_t(1)), Variant(QStringLiteral("abc")), Variant(QStringLiteral("ana"))},
       QStringLiteral("Generic Revisado: el elemento 2 (sesión) debe ser un número")},
  };
  for (const Case &c : cases) {
    Variant req = VarArrayOf(c.request), reply;
    if (c.error.isEmpty()) {
      EXPECT_NO_THROW(worker->AppServer().Generic(req, reply)) << c.why;
    } else {
      EXPECT_EQ(RemoteErrorOf([&] { worker->AppServer().Generic(req, reply); }), c.error) << c.why;
    }
  }
}

TEST_F(GenericHookTest, ASessionOfAnotherUserIsRefused) {
  // The session is put straight into the table, in the same company but under luis. It does exist,
  // so the refusal rests on its owner; the text is the same as for a session that does not exist.
  server.Database().ExecSQL(QStringLiteral("INSERT INTO GN_SESRV (RMT_SESI, COD_USUA, COD_EMPR, "
                                           "FEC_INIC) VALUES (4242, 'luis', 1, "
                                           "'2024-01-01 00:00:00.000')"));
  Variant req = VarArrayOf({Variant(QStringLiteral("Revisado")), Variant(int32_t(1)),
                            Variant(int32_t(4242)), Variant(QStringLiteral("ana"))}),
          reply;
  EXPECT_EQ(RemoteErrorOf([&] { cnx.AppServer().Generic(req, reply); }),
            QStringLiteral("La sesión 4242 no pertenece al usuario ana en la empresa 1"));
}

TEST_F(GenericHookTest, AHandlerErrorReachesTheClientWithItsMessage) {
  Variant reply;
  EXPECT_EQ(RemoteErrorOf([&] { generic({Variant(QStringLiteral("Falla"))}, reply); }),
            QStringLiteral("La tabla NM_NCMOV no existe"));
}

TEST_F(GenericHookTest, AServerStoppedDuringACallGivesAnErrorNamingTheEndpoint) {
  // Longer than the 15 seconds allowed below for the answer, so an error within that time comes
  // from the server's stop and not from the client's own limit.
  cnx.SetGenericTimeoutMs(20000);
  cnx.Close();
  ASSERT_EQ(Login(cnx, server.LoginData(1)).result, 0);
  QElapsedTimer elapsed;
  elapsed.start();
  // Generic blocks until the operation ends, so it runs on another thread while this one stops the
  // server. If an assertion below leaves the test early, the future's destructor still waits for
  // this call to finish.
  auto call = std::async(std::launch::async, [this] {
    return RemoteErrorOf([this] {
      Variant reply;
      generic({Variant(QStringLiteral("Esperar"))}, reply);
    });
  });
  // The stop must find the handler already running; without this wait it could come before the
  // call had reached the server.
  const QDeadlineTimer deadline(10000);
  while (!gWaiting && !deadline.hasExpired())
    std::this_thread::yield();
  ASSERT_TRUE(gWaiting.load()) << "the operation never started";
  server.Stop();
  ASSERT_EQ(call.wait_for(std::chrono::seconds(15)), std::future_status::ready)
      << "the client still waits after the server stopped";
  const QString message = call.get();
  EXPECT_TRUE(message.contains(server.Endpoint())) << message.toStdString();
  EXPECT_LT(elapsed.elapsed(), 20000);
}

TEST(Instances, AnInstanceUnusedPastItsIdleLimitIsGone) {
  TestServerOptions options = ServerFixture::plain();
  options.instanceIdleMs = 300;
  TestServer server(options);
  SDCOMConnection cnx;
  server.Configure(cnx);
  ASSERT_EQ(Login(cnx, server.LoginData(1)).result, 0);
  // Each call renews the instance; once it has waited past the limit it is refused.
  QElapsedTimer idle;
  // Started after the login has answered, so 400 ms on this clock is past the 300 ms idle limit.
  // The loop makes a single call, after that wait, because an earlier one would renew the
  // instance.
  idle.start();
  const QDeadlineTimer deadline(10000);
  QString message;
  while (!deadline.hasExpired()) {
    std::this_thread::yield();
    if (idle.elapsed() < 400)
      continue;
    message = RemoteErrorOf([&] { cnx.AppServer().BuscarFechaServidor(); });
    break;
  }
  EXPECT_EQ(message, QStringLiteral("La instancia del servidor no existe o ha caducado; vuelva a "
                                    "conectarse"));
  // A new connection works again.
  SDCOMConnection again;
  server.Configure(again);
  EXPECT_EQ(Login(again, server.LoginData(1)).result, 0);
}

TEST(Instances, ALoginBeyondTheUsersInstanceLimitIsRefusedClearly) {
  TestServerOptions options = ServerFixture::plain();
  options.settings = [](TServerSettings &s) { s.maxInstancesPerUser = 2; };
  TestServer server(options);
  SDCOMConnection first, second, third;
  for (SDCOMConnection *c : {&first, &second, &third})
    server.Configure(*c);
  ASSERT_EQ(Login(first, server.LoginData(1)).result, 0);
  ASSERT_EQ(Login(second, server.LoginData(1)).result, 0);
  ASSERT_EQ(Login(second, server.LoginData(1)).result, 0) << "a second login replaces the first";
  const LoginResult refused = Login(third, server.LoginData(1));
  // Going over the limit comes back as result 3 with a message, not as an exception.
  EXPECT_EQ(refused.result, 3);
  EXPECT_EQ(refused.message,
            QStringLiteral("El usuario ana ya tiene abiertas 2 instancias del servidor, el máximo "
                           "permitido ([Server] MaxInstancesPerUser); cierre alguna o espere a que "
                           "caduquen"));
  // The refused instance may still log in once another one is released.
  first.Close();
  EXPECT_EQ(Login(third, server.LoginData(1)).result, 0);
}

// Two logins of one user at the same moment, both past the count before either holds its place:
// the limit still holds once both have claimed.
TEST(Instances, TwoLoginsAtOnceCannotBothTakeTheLastPlace) {
  TestServerOptions options = ServerFixture::plain();
  options.settings = [](TServerSettings &s) { s.maxInstancesPerUser = 1; };
  TestServer server(options);
  std::mutex mutex;
  std::condition_variable arrived;
  int claiming = 0;
  // Holds each login just before the statement that claims its place until the other gets there
  // too. The first raises claiming to 1 and waits, which releases the mutex; the second raises it
  // to 2 and wakes it. The 10 second limit keeps a lone login from hanging the test.
  server.ServerDatabase()->SetStatementHook([&](const QString &sql) {
    if (sql.startsWith(QLatin1String("UPDATE GN_INSRV SET COD_USUA = :P_COD_USUA"))) {
      std::unique_lock lock(mutex);
      ++claiming;
      arrived.notify_all();
      arrived.wait_for(lock, std::chrono::seconds(10), [&] { return claiming >= 2; });
    }
    return TStatementAction::Run;
  });
  std::atomic<int> accepted{0}, refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i)
    clients.emplace_back([&] {
      SDCOMConnection cnx;
      server.Configure(cnx);
      const LoginResult r = Login(cnx, server.LoginData(1));
      ++(r.result == 0 ? accepted : refused);
      EXPECT_TRUE(r.result == 0 || r.result == 3) << r.message.toStdString();
      // Held until both have answered, so the first does not free its place early.
      std::unique_lock lock(mutex);
      // The same counter goes on from the hook's 2: each client adds one after its answer, and
      // both leave at 4.
      ++claiming;
      arrived.notify_all();
      arrived.wait_for(lock, std::chrono::seconds(10), [&] { return claiming >= 4; });
    });
  for (std::thread &t : clients)
    t.join();
  EXPECT_EQ(claiming, 4) << "both logins reached their claim together";
  // Not exactly one: each login may see the other's claim and both be refused, which still keeps
  // the limit. Two accepted would break it.
  EXPECT_LE(accepted.load(), 1);
  EXPECT_GE(refused.load(), 1);
}

TEST(Instances, InstancesLiveInTheDatabaseUnderAHashAndOldSessionsNoneHoldsGo) {
  TestServerOptions options = ServerFixture::plain();
  options.instanceIdleMs = 300;
  TestServer server(options);
  SDatabase &db = server.Database();
  SDCOMConnection released, held;
  server.Configure(released);
  server.Configure(held);
  const LoginResult a = Login(released, server.LoginData(1));
  const LoginResult b = Login(held, server.LoginData(1));
  ASSERT_EQ(a.result, 0);
  ASSERT_EQ(b.result, 0);
  const int32_t releasedSession = a.Session();
  const int32_t heldSession = b.Session();
  {
    // Rows without a user are left out, as an instance has none until a login claims it.
    QSqlQuery q = db.Execute(QStringLiteral("SELECT HAS_TOKE, RMT_SESI FROM GN_INSRV WHERE "
                                            "COD_USUA IS NOT NULL ORDER BY RMT_SESI"),
                             TParams());
    int rows = 0;
    while (q.next()) {
      ++rows;
      // A SHA-256 is 32 bytes, so 64 characters in hexadecimal.
      EXPECT_EQ(q.value(0).toString().trimmed().size(), 64) << "a SHA-256, not the token";
    }
    EXPECT_EQ(rows, 2);
  }
  released.Close();
  // Both sessions are old now; only the one an instance still holds stays.
  db.ExecSQL(QStringLiteral("UPDATE GN_SESRV SET FEC_INIC = '2000-01-01 00:00:00.000'"));
  const QDeadlineTimer deadline(10000);
  const auto sessions = [&] {
    QSqlQuery q =
        db.Execute(QStringLiteral("SELECT RMT_SESI FROM GN_SESRV ORDER BY RMT_SESI"), TParams());
    QList<int32_t> ids;
    while (q.next())
      ids << q.value(0).toInt();
    return ids;
  };
  QList<int32_t> left;
  while (!deadline.hasExpired()) {
    // Keeps the held instance alive while new instances sweep the table.
    held.AppServer().BuscarFechaServidor();
    // Opened without a login: a new instance is enough to set off the removal of old sessions.
    SDCOMConnection sweep;
    server.Configure(sweep);
    sweep.Open();
    left = sessions();
    if (!left.contains(releasedSession))
      break;
    std::this_thread::yield();
  }
  // Both checks read the same last list, so the held session has outlived the sweep that took the
  // released one. If the deadline passes first, the released session is still listed and this
  // fails.
  EXPECT_FALSE(left.contains(releasedSession)) << "the released login's session was removed";
  EXPECT_TRUE(left.contains(heldSession)) << "a session an instance holds stays";
}

} // namespace
} // namespace nm::test
