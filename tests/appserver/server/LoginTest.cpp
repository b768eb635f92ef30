// The login against a real server: user codes without regard to case, texts longer than where
// they go, what a failing database and a departed client do to it, delays after failed attempts,
// inactive users, password hashes moved to the current work factors, how many are checked at
// once, and the helper processes that check them.

#include "ServerFixture.h"

#include "appserver/login/LoginThrottle.h"
#include "appserver/login/Passwords.h"
#include "appserver/providers/GenericOperations.h"
#include "appserver/service/ServerObjects.h"
#include "tests/support/TestDatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <sodium.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nm::test {
namespace {

TEST(Login, UserCodesDifferingOnlyInCaseAreOneUser) {
  TestServerOptions options;
  options.process = true;
  options.user = QStringLiteral("ANA");
  TestServer server(options);
  const CommandRun again =
      runServer({QStringLiteral("adduser"), QStringLiteral("ana"), QStringLiteral("--company"),
                 QStringLiteral("2"), QStringLiteral("--database"), server.DatabaseFile(),
                 QStringLiteral("--config"), QStringLiteral("/nonexistent.ini")},
                "segunda\n");
  ASSERT_EQ(again.code, 0) << again.err.toStdString();
  EXPECT_TRUE(again.out.contains(QStringLiteral("ya existía como ANA"))) << again.out.toStdString();

  QSqlQuery users =
      server.Database().Execute(QStringLiteral("SELECT COD_USUA FROM GN_USUAR"), TParams());
  QStringList codes;
  while (users.next())
    codes << users.value(0).toString();
  users.finish();
  EXPECT_EQ(codes, QStringList{QStringLiteral("ANA")});
  // The table itself refuses a second code in another case.
  EXPECT_THROW(server.Database().ExecSQL(
                   QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, PAS_HASH) VALUES ('Ana', 'x')")),
               EDatabaseError);

  // The latest password works for both companies, under either spelling; the first no longer.
  struct Case {
    const char *user;
    QString password;
    int company;
    int32_t result;
  };
  const Case cases[] = {{"ana", QStringLiteral("segunda"), 2, 0},
                        {"ANA", QStringLiteral("segunda"), 1, 0},
                        {"ana", server.Password(), 1, 1}};
  for (const Case &c : cases) {
    SDCOMConnection cnx;
    server.Configure(cnx);
    LoginData data = LoginData::FromVariant(server.LoginData(c.company, c.password));
    data.user = QString::fromLatin1(c.user);
    const LoginResult r = Login(cnx, data.ToVariant());
    EXPECT_EQ(r.result, c.result) << c.user << " company " << c.company << ": "
                                  << r.message.toStdString();
  }
}

TEST(Login, ADatabaseFailureAtTheSessionInsertIsNotRetried) {
  TestServer server(ServerFixture::plain());
  std::atomic<int> inserts{0};
  // The hook throws in place of the session insert and lets other statements run. It counts before
  // throwing, so a repeated attempt would show as 2. The counter is atomic because the server's
  // threads call the hook.
  server.ServerDatabase()->SetStatementHook([&](const QString &sql) {
    if (sql.contains(QLatin1String("INSERT INTO GN_SESRV"))) {
      ++inserts;
      throw EDatabaseError(QStringLiteral("database is locked"));
    }
    return TStatementAction::Run;
  });
  SDCOMConnection cnx;
  server.Configure(cnx);
  const QString message = RemoteErrorOf([&] { Login(cnx, server.LoginData(1)); });
  EXPECT_TRUE(message.contains(QStringLiteral("database is locked"))) << message.toStdString();
  EXPECT_EQ(inserts.load(), 1) << "a lock is no key collision: one attempt, then the error";
  // The hook holds a reference to the counter, which is destroyed before the server, so it has to
  // be removed while both still exist.
  server.ServerDatabase()->SetStatementHook({});
}

TEST(Login, AClientThatLeftGetsNoSession) {
  TestServer server(ServerFixture::plain());
  std::atomic<bool> slowDone{false};
  std::atomic<int> after{0};
  // The user lookup is held up past the client's timeout. Statements are counted only once
  // slowDone is set, so those that precede the lookup do not spoil the count.
  server.ServerDatabase()->SetStatementHook([&](const QString &sql) {
    if (sql.contains(QLatin1String("FROM GN_USUAR"))) {
      QThread::msleep(1500); // longer than the client waits
      slowDone = true;
    } else if (slowDone) {
      ++after;
    }
    return TStatementAction::Run;
  });
  // Set before the connection is made and removed right after the call, so that later tests in
  // this process do not inherit the 500 ms.
  qputenv("NIVARA_CALL_TIMEOUT_MS", "500");
  SDCOMConnection cnx;
  server.Configure(cnx);
  const QString message = RemoteErrorOf([&] { Login(cnx, server.LoginData(1)); });
  qunsetenv("NIVARA_CALL_TIMEOUT_MS");
  // The client gives up after about 500 ms while the lookup sleeps for 1500, so the test must
  // first wait for the lookup to finish. The bound of ten seconds keeps a stuck server from
  // hanging it.
  const QDeadlineTimer slow(10000);
  while (!slowDone && !slow.hasExpired())
    QThread::msleep(20);
  ASSERT_TRUE(slowDone);
  // What the server would do next comes within milliseconds; a second is plenty to see it.
  const QDeadlineTimer settle(1000);
  // Leaves early only on a failure; when nothing follows the lookup, the whole second is waited
  // out.
  while (after == 0 && !settle.hasExpired())
    QThread::msleep(20);
  EXPECT_EQ(after.load(), 0) << "the server went on with the login after its client had left";
  QSqlQuery q =
      server.Database().Execute(QStringLiteral("SELECT COUNT(*) FROM GN_SESRV"), TParams());
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 0);
  server.ServerDatabase()->SetStatementHook({});
}

TEST(Login, FailedAttemptsDelayTheNextOnesAndASuccessClearsThem) {
  TestServerOptions options = ServerFixture::plain();
  // A short first delay and bound keep the test quick, yet leave enough time for the fourth
  // attempt to arrive during the wait.
  options.settings = [](TServerSettings &s) {
    s.loginDelayMs = 150;
    s.loginDelayMaxMs = 300;
  };
  TestServer server(options);
  SDCOMConnection cnx;
  server.Configure(cnx);
  const QString wrong = QStringLiteral("no-es-la-clave");
  LogCapture log;
  // Two typos cost nothing; the third failure makes the next attempt wait, even with the right
  // password.
  for (int i = 0; i < 3; ++i) {
    const LoginResult r = Login(cnx, server.LoginData(1, wrong));
    EXPECT_EQ(r.message, QStringLiteral("Usuario o contraseña incorrectos")) << "attempt " << i;
  }
  const LoginResult early = Login(cnx, server.LoginData(1));
  // The refusal has the same result, 1, as a wrong password; only the message tells them apart.
  EXPECT_EQ(early.result, 1);
  EXPECT_TRUE(early.message.startsWith(QStringLiteral("Demasiados intentos fallidos")))
      << early.message.toStdString();
  // The wait ends: the right password logs in.
  LoginResult later;
  const QDeadlineTimer deadline(5000);
  // Tries again about every 50 ms, well inside the wait of 150. It can succeed only if attempts
  // refused for coming too early do not restart the wait.
  do {
    QThread::msleep(50);
    later = Login(cnx, server.LoginData(1));
  } while (later.result != 0 && !deadline.hasExpired());
  EXPECT_EQ(later.result, 0) << later.message.toStdString();
  // And it cleared the count: a new typo is free again.
  EXPECT_EQ(Login(cnx, server.LoginData(1, wrong)).message,
            QStringLiteral("Usuario o contraseña incorrectos"));

  const QStringList lines = log.Lines();
  const QStringList refused = lines.filter(QStringLiteral("login refused"));
  ASSERT_FALSE(refused.isEmpty());
  EXPECT_TRUE(refused.first().contains(QStringLiteral("ana"))) << refused.first().toStdString();
  EXPECT_TRUE(refused.first().contains(QStringLiteral("127.0.0.1")))
      << refused.first().toStdString();
  // Neither the mistyped password nor the right one may appear in a log line, whether the attempt
  // was refused or accepted.
  for (const QString &line : lines) {
    EXPECT_FALSE(line.contains(wrong)) << line.toStdString();
    EXPECT_FALSE(line.contains(server.Password())) << line.toStdString();
  }
}

TEST(LoginThrottle, DelaysGrowPerUserAndPerPeerUpToTheirBound) {
  using std::chrono::milliseconds;
  struct Case {
    int failures;
    int delayMs; // after that many failures of ANA from peer A
  };
  // With a first delay of 100 and a bound of 400, two failures are free, the third costs 100 and
  // each further one doubles it: 200, 400, then 800 cut to 400. Forty failures would double 100
  // far past 32 bits, so that row also checks that the bound holds there.
  const Case cases[] = {{1, 0}, {2, 0}, {3, 100}, {4, 200}, {5, 400}, {6, 400}, {40, 400}};
  for (const Case &c : cases) {
    // A new throttle for each row, so that failures do not add up across rows.
    TLoginThrottle throttle(100, 400);
    for (int i = 0; i < c.failures; ++i)
      throttle.Failed(QStringLiteral("ana"), QStringLiteral("ipv4:10.0.0.1"));
    const auto wait = [&](const char *user, const char *peer) {
      return throttle.Wait(QString::fromLatin1(user), QString::fromLatin1(peer)).count();
    };
    // The same user from elsewhere and another user from the same peer wait alike.
    for (const auto &[user, peer] :
         {std::pair{" ANA ", "ipv4:10.0.0.9"}, std::pair{"pedro", "ipv4:10.0.0.1"}}) {
      EXPECT_LE(wait(user, peer), c.delayMs) << c.failures << " failures, " << user << peer;
      // Wait gives the time that remains, which shrinks while the test runs; up to 50 ms may have
      // passed since the last failure.
      EXPECT_GT(wait(user, peer), c.delayMs - 50) << c.failures << " failures, " << user << peer;
    }
    EXPECT_EQ(wait("pedro", "ipv4:10.0.0.9"), 0) << "another user from another peer";
    throttle.Succeeded(QStringLiteral("ana"), QStringLiteral("ipv4:10.0.0.1"));
    EXPECT_EQ(wait("ana", "ipv4:10.0.0.1"), 0) << "after a success";
  }
  // The port goes because it changes with each connection; a count kept per port would hardly ever
  // grow. IPv6 keeps its brackets, and a local socket has no port to remove.
  EXPECT_EQ(PeerAddress(QStringLiteral("ipv4:127.0.0.1:53412")), QStringLiteral("ipv4:127.0.0.1"));
  EXPECT_EQ(PeerAddress(QStringLiteral("ipv6:[::1]:53412")), QStringLiteral("ipv6:[::1]"));
  EXPECT_EQ(PeerAddress(QStringLiteral("unix:")), QStringLiteral("unix:"));
  // A local socket names no caller: its peers do not share a count.
  TLoginThrottle local(100, 400);
  for (int i = 0; i < 5; ++i)
    local.Failed(QStringLiteral("ana"), QStringLiteral("unix:"));
  EXPECT_EQ(local.Wait(QStringLiteral("pedro"), QStringLiteral("unix:")).count(), 0);
  EXPECT_GT(local.Wait(QStringLiteral("ana"), QStringLiteral("unix:")).count(), 0);
}

// Spraying codes fills the table; a caller still being delayed is never the one let go.
TEST(LoginThrottle, AFullTableNeverForgetsACallerStillDelayed) {
  TLoginThrottle throttle(60000, 60000);
  for (int i = 0; i < 3; ++i) {
    throttle.Failed(QStringLiteral("ana"), QStringLiteral("unix:"));
    throttle.Failed(QString(), QStringLiteral("ipv4:10.0.0.1"));
  }
  ASSERT_GT(throttle.Wait(QStringLiteral("ana"), QStringLiteral("unix:")).count(), 0);
  for (int i = 0; i < 10100; ++i)
    throttle.Failed(QStringLiteral("u%1").arg(i),
                    QStringLiteral("ipv4:10.1.%1.%2").arg(i / 250).arg(i % 250));
  EXPECT_GT(throttle.Wait(QStringLiteral("ana"), QStringLiteral("unix:")).count(), 50000);
  EXPECT_GT(throttle.Wait(QString(), QStringLiteral("ipv4:10.0.0.1")).count(), 50000);
}

// The delays of a user of the table, on both databases: on its row, so attempts sent at once,
// other servers and a restart all see them.
class LoginDelay : public ::testing::TestWithParam<bool> {
protected:
  static TestServerOptions options(bool postgres) {
    TestServerOptions o = ServerFixture::plain(postgres);
    o.settings = [](TServerSettings &s) { s = delays(s); };
    return o;
  }
  // Delays long enough that none ends while a test runs.
  static TServerSettings delays(TServerSettings s) {
    s.loginDelayMs = 60000;
    s.loginDelayMaxMs = 60000;
    return s;
  }
  // The users' rows as while a check of their password runs (three failures, a delay and the
  // check's lease a minute ahead), and as once it ended with a right password.
  static void checkRunning(SDatabase &db) {
    TParams later;
    later.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_LUEGO"))
        .SetAsDateTime(Now() + 60.0 / 86400.0);
    db.ExecSQL(QStringLiteral("UPDATE GN_USUAR SET NUM_FALL = 3, FEC_ESPE = :P_LUEGO, "
                              "FEC_CHEQ = :P_LUEGO"),
               later);
  }
  static void checkEnded(SDatabase &db) {
    db.ExecSQL(
        QStringLiteral("UPDATE GN_USUAR SET NUM_FALL = 0, FEC_ESPE = NULL, FEC_CHEQ = NULL"));
  }

  void SetUp() override {
    if (!server.Available())
      GTEST_SKIP() << "NMICENT_TEST_PG is not set: no PostgreSQL server to test against";
  }

  // Logins of ana with that password from that many clients at once: how many were let in,
  // checked and refused as wrong, refused without a check.
  struct Answers {
    int in = 0, wrong = 0, delayed = 0;
  };
  Answers AtOnce(int clients, const QString &password) {
    std::vector<std::thread> threads;
    std::atomic<int> in{0}, wrong{0}, delayed{0};
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&] {
        SDCOMConnection c;
        server.Configure(c);
        const LoginResult r = Login(c, server.LoginData(1, password));
        if (r.result == 0)
          ++in;
        else if (r.message == QStringLiteral("Usuario o contraseña incorrectos"))
          ++wrong;
        else if (r.message.startsWith(QStringLiteral("Demasiados intentos fallidos")))
          ++delayed;
      });
    for (std::thread &t : threads)
      t.join();
    EXPECT_EQ(in + wrong + delayed, clients) << "every answer is one of the three";
    return {in.load(), wrong.load(), delayed.load()};
  }

  TestServer server{options(GetParam())};
};

TEST_P(LoginDelay, AttemptsAtOnceGetOneCheckPerDelay) {
  SDCOMConnection cnx;
  server.Configure(cnx);
  // Two typos are free; the next failure sets the delay, so only one of the attempts sent at
  // once after them may be checked (the others count it while it is checked).
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Login(cnx, server.LoginData(1, QStringLiteral("typo"))).message,
              QStringLiteral("Usuario o contraseña incorrectos"));
  const Answers wrong = AtOnce(40, QStringLiteral("adivina"));
  EXPECT_EQ(wrong.wrong, 1);
  EXPECT_EQ(wrong.delayed, 39);
  EXPECT_TRUE(Login(cnx, server.LoginData(1))
                  .message.startsWith(QStringLiteral("Demasiados intentos fallidos")));
}

// Attempts that find a check running wait for its end instead of being refused: many logins at
// once with the right password all get in.
TEST_P(LoginDelay, RightPasswordsAtOnceAllGetIn) {
  EXPECT_EQ(AtOnce(24, server.Password()).in, 24);
}

TEST_P(LoginDelay, EveryServerAndARestartSeeTheDelay) {
  SDCOMConnection cnx;
  server.Configure(cnx);
  for (int i = 0; i < 3; ++i)
    Login(cnx, server.LoginData(1, QStringLiteral("adivina")));
  // Another server on the database, or this one started again: nothing of the first one's
  // memory, another peer.
  SDatabase db;
  db.SetDriverName(server.Database().DriverName());
  for (const char *key : {"Database", "Server", "Port", "User_Name"})
    db.SetParam(QLatin1String(key), server.Database().Param(QLatin1String(key)));
  TGenericOperations operations;
  TServerObjects other(db, operations, delays(TServerSettings{}));
  auto login = [&](const QString &password) {
    const QString token = QString::fromStdString(other.CreateInstance(kServerClassId, {}).token());
    std::vector<Variant> args = {server.LoginData(1, password), Variant(), Variant(QString())};
    const int32_t result = other
                               .Invoke(token, QStringLiteral("ProgramLogin"), args, {},
                                       QStringLiteral("ipv4:10.9.9.9:4000"))
                               .AsInteger();
    return std::pair{result, VarToStr(args[2])};
  };
  const auto [result, message] = login(server.Password());
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(message.startsWith(QStringLiteral("Demasiados intentos fallidos")))
      << message.toStdString();
  // A success clears it for every server.
  server.Database().ExecSQL(QStringLiteral("UPDATE GN_USUAR SET FEC_ESPE = NULL"));
  EXPECT_EQ(login(server.Password()).first, 0);
  QSqlQuery q =
      server.Database().Execute(QStringLiteral("SELECT NUM_FALL, FEC_ESPE FROM GN_USUAR"), {});
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 0);
  EXPECT_TRUE(q.value(1).isNull());
  q.finish();
  db.Close();
}

// A login that waits (here for another attempt's check, as a burst of logins of one user does;
// a password check is the same) holds none of the server's database threads: with one thread,
// another client's calls are answered while the login still waits.
TEST_P(LoginDelay, AWaitingLoginHoldsNoDatabaseThread) {
  TestServerOptions o = ServerFixture::plain(GetParam());
  o.settings = [](TServerSettings &s) {
    s = delays(s);
    s.databaseThreads = 1;
  };
  TestServer one(o);
  std::atomic<int> claimsRead{0};
  one.ServerDatabase()->SetStatementHook([&](const QString &sql) {
    if (sql.contains(QLatin1String("SELECT NUM_FALL")))
      ++claimsRead;
    return TStatementAction::Run;
  });
  // A check of ana's password is running, as far as the row says.
  checkRunning(one.Database());
  std::atomic<bool> loggedIn{false};
  int32_t result = -1;
  std::thread waiting([&] {
    SDCOMConnection cnx;
    one.Configure(cnx);
    result = Login(cnx, one.LoginData(1)).result;
    loggedIn = true;
  });
  const QDeadlineTimer reached(30000);
  while (claimsRead.load() == 0 && !reached.hasExpired())
    QThread::msleep(5);
  ASSERT_GT(claimsRead.load(), 0) << "the login reached its wait";
  SDCOMConnection other;
  one.Configure(other);
  EXPECT_NO_THROW(other.AppServer().BuscarFechaServidor());
  EXPECT_FALSE(loggedIn.load()) << "answered while the login waited, not after it";
  // The running check ends with a right password: the login goes on and gets in.
  checkEnded(one.Database());
  waiting.join();
  EXPECT_EQ(result, 0);
}

// Attempts of one user at once claim their checks one after another, in the order they came: no
// attempt reads the row only to lose the round to another, as all of them did after every check's
// end, and all get in. Only the first read, made with the user's row before the attempt lines up,
// may be out of date by its turn.
TEST_P(LoginDelay, AttemptsOfOneUserClaimInTurnWithoutLostRounds) {
  std::atomic<int> reads{0}, claims{0};
  server.ServerDatabase()->SetStatementHook([&](const QString &sql) {
    if (sql.contains(QLatin1String("SELECT NUM_FALL")))
      ++reads;
    if (sql.contains(QLatin1String("SET NUM_FALL = :P_NUEVO")))
      ++claims;
    return TStatementAction::Run;
  });
  // A check is running: the attempts line up behind it.
  checkRunning(server.Database());
  constexpr int kAttempts = 12;
  std::atomic<int> in{0};
  std::vector<std::thread> attempts;
  for (int i = 0; i < kAttempts; ++i)
    attempts.emplace_back([&] {
      SDCOMConnection cnx;
      server.Configure(cnx);
      if (Login(cnx, server.LoginData(1)).result == 0)
        ++in;
    });
  const QDeadlineTimer reached(30000);
  while (reads.load() == 0 && !reached.hasExpired())
    QThread::msleep(5);
  // It ends with a right password.
  checkEnded(server.Database());
  for (std::thread &t : attempts)
    t.join();
  EXPECT_EQ(in.load(), kAttempts);
  EXPECT_LE(claims.load(), kAttempts + 2) << "about one write per claim, no rounds lost";
}

// An instance's life once more on the same connection (created, logged in, used, released)
// prepares nothing and sends a known number of statements: printed and bounded, so a statement
// added to every login or call is seen.
TEST_P(LoginDelay, AnInstanceOnceMorePreparesNothingAndSendsFewStatements) {
  if (!GetParam())
    GTEST_SKIP() << "statements are kept prepared on PostgreSQL";
  SDatabase db;
  db.SetDriverName(server.Database().DriverName());
  for (const char *key : {"Database", "Server", "Port", "User_Name"})
    db.SetParam(QLatin1String(key), server.Database().Param(QLatin1String(key)));
  TGenericOperations operations;
  TServerObjects objects(db, operations, delays(TServerSettings{}));
  const auto life = [&] {
    const QString token =
        QString::fromStdString(objects.CreateInstance(kServerClassId, {}).token());
    std::vector<Variant> args = {server.LoginData(1), Variant(), Variant(QString())};
    EXPECT_EQ(
        objects.Invoke(token, QStringLiteral("ProgramLogin"), args, {}, QStringLiteral("unix:"))
            .AsInteger(),
        0)
        << VarToStr(args[2]).toStdString();
    std::vector<Variant> none;
    objects.Invoke(token, QStringLiteral("BuscarFechaServidor"), none, {}, QStringLiteral("unix:"));
    objects.ReleaseInstance(token);
  };
  life();
  const SDatabase::TSent sent = test::SentDuring("an instance once more", life);
  EXPECT_EQ(sent.prepared, 0);
  // The instance made; the login's: its instance, the user's row, the count of failures claimed
  // and cleared, the user's instances counted before the session is made and again once the
  // login holds its place, the session, the login written; the next call's instance; the
  // release.
  EXPECT_LE(sent.statements, 11);
  db.Close();
}

INSTANTIATE_TEST_SUITE_P(Backends, LoginDelay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("PostgreSQL") : std::string("SQLite");
                         });

TEST(Login, AnInactiveUserIsRefusedClearly) {
  TestServer server(ServerFixture::plain());
  server.Database().ExecSQL(QStringLiteral("UPDATE GN_USUAR SET ACT_ESTA = 'I'"));
  SDCOMConnection cnx;
  server.Configure(cnx);
  const LoginResult r = Login(cnx, server.LoginData(1));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.message, QStringLiteral("El usuario ana está inactivo; no puede iniciar sesión"));
  // A wrong password says nothing of the user's state.
  EXPECT_EQ(Login(cnx, server.LoginData(1, QStringLiteral("x"))).message,
            QStringLiteral("Usuario o contraseña incorrectos"));
}

TEST(Login, TextsLongerThanWhereTheyGoAreRefusedBeforeTheUserIsRead) {
  TestServerOptions options = ServerFixture::plain();
  const QString longestUser(30, u'U');
  options.user = longestUser;
  TestServer server(options);
  SDCOMConnection cnx;
  server.Configure(cnx);
  cnx.AppServer().BuscarFechaServidor(); // the instance itself is written before any login
  QStringList statements;
  std::mutex statementsLock;
  server.ServerDatabase()->SetStatementHook([&](const QString &sql) {
    const std::lock_guard<std::mutex> hold(statementsLock);
    statements << sql;
    return TStatementAction::Run;
  });
  LogCapture log;
  struct Case {
    const char *why;
    std::function<void(LoginData &)> change;
    QString refusal;
  };
  const Case cases[] = {
      {"alias", [](LoginData &d) { d.alias = QString(61, u'A'); },
       QStringLiteral(
           "ProgramLogin: el alias de la conexión tiene 61 caracteres; admite hasta 60.")},
      {"alias of a megabyte", [](LoginData &d) { d.alias = QString(1 << 20, u'A'); },
       QStringLiteral("ProgramLogin: el alias de la conexión tiene 1048576 caracteres; admite "
                      "hasta 60.")},
      {"user code", [](LoginData &d) { d.user += u'U'; },
       QStringLiteral("ProgramLogin: el código de usuario tiene 31 caracteres; admite hasta 30.")},
      {"program", [](LoginData &d) { d.program = QStringLiteral(" QNmIcEnt9 "); },
       QStringLiteral("ProgramLogin: el programa tiene 9 caracteres; admite hasta 8.")},
      {"client address", [](LoginData &d) { d.clientIp = QString(65, u'1'); },
       QStringLiteral("ProgramLogin: la dirección del cliente tiene 65 caracteres; admite hasta "
                      "64.")},
      {"protocol", [](LoginData &d) { d.protocol = QString(21, u'D'); },
       QStringLiteral("ProgramLogin: el protocolo tiene 21 caracteres; admite hasta 20.")},
  };
  for (const Case &c : cases) {
    LoginData data = LoginData::FromVariant(server.LoginData(1));
    c.change(data);
    EXPECT_EQ(RemoteErrorOf([&] { Login(cnx, data.ToVariant()); }), c.refusal) << c.why;
  }
  server.ServerDatabase()->SetStatementHook({});
  // Neither the user's row nor its password was looked at, and nothing was written.
  for (const QString &sql : statements)
    EXPECT_FALSE(sql.contains(QLatin1String("PAS_HASH")) ||
                 sql.startsWith(QLatin1String("INSERT")) || sql.startsWith(QLatin1String("UPDATE")))
        << sql.toStdString();
  const auto logins = [&] {
    QSqlQuery q = server.Database().Execute(
        QStringLiteral("SELECT COD_USUA, COD_PROG, NOM_ALIA, DIR_CLIE, NOM_PROT FROM GN_INSRV "
                       "WHERE COD_USUA IS NOT NULL OR COD_PROG IS NOT NULL OR NOM_ALIA IS NOT NULL "
                       "OR DIR_CLIE IS NOT NULL OR NOM_PROT IS NOT NULL"),
        TParams());
    QStringList rows;
    while (q.next())
      rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                          q.value(3).toString(), q.value(4).toString()}
                  .join(u'|');
    return rows;
  };
  EXPECT_EQ(logins(), QStringList());
  for (const QString &line : log.Lines())
    EXPECT_LT(line.size(), 400) << line.left(200).toStdString();

  // Texts as long as their bounds, with blanks around them, log in and are kept without the
  // blanks.
  LoginData longest = LoginData::FromVariant(server.LoginData(1));
  longest.alias = QStringLiteral(" %1 ").arg(QString(60, u'A'));
  longest.user = QStringLiteral(" %1 ").arg(longestUser);
  longest.program = QStringLiteral(" QNmIcEnt ");
  longest.clientIp =
      QStringLiteral("0000:0000:0000:0000:0000:ffff:255.255.255.255%eth0123456789ab");
  longest.protocol = QStringLiteral("%1 ").arg(QString(20, u'D'));
  ASSERT_EQ(longest.clientIp.size(), 61);
  const LoginResult r = Login(cnx, longest.ToVariant());
  EXPECT_EQ(r.result, 0) << r.message.toStdString();
  const QString kept = QStringList{longestUser, QStringLiteral("QNmIcEnt"), QString(60, u'A'),
                                   longest.clientIp, QString(20, u'D')}
                           .join(u'|');
  EXPECT_EQ(logins(), QStringList{kept});
}

TEST(Login, AHashWithOtherWorkFactorsStillLogsInAndIsRenewed) {
  TestServer server(ServerFixture::plain());
  // sodium_init returns 1 when the library is already initialised and a negative value on failure,
  // so 0 and 1 are both fine.
  ASSERT_GE(sodium_init(), 0);
  // What earlier versions stored: 64 MiB, stronger than today's hashes.
  const QByteArray password = server.Password().toUtf8();
  char stronger[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(
                stronger, password.constData(), static_cast<unsigned long long>(password.size()),
                crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  TParams p;
  p.CreateParam(TFieldType::ftString, QStringLiteral("H"))
      .SetAsString(QString::fromLatin1(stronger));
  server.Database().ExecSQL(QStringLiteral("UPDATE GN_USUAR SET PAS_HASH = :H"), p);
  // A precondition: if the stored hash did not count as outdated, the login below would prove
  // nothing about renewal.
  ASSERT_TRUE(NeedsRehash(QString::fromLatin1(stronger)));

  SDCOMConnection cnx;
  server.Configure(cnx);
  // The login has the clear password at hand, which a new hash needs, so this is where the stored
  // one is replaced.
  ASSERT_EQ(Login(cnx, server.LoginData(1)).result, 0);
  QSqlQuery q =
      server.Database().Execute(QStringLiteral("SELECT PAS_HASH FROM GN_USUAR"), TParams());
  ASSERT_TRUE(q.next());
  const QString renewed = q.value(0).toString();
  q.finish();
  // 19456 KiB is 19 MiB, less than the 64 MiB stored above: a hash is renewed when its factors
  // differ, even if they were higher.
  EXPECT_TRUE(renewed.startsWith(QStringLiteral("$argon2id$v=19$m=19456,t=2,p=1$")))
      << renewed.toStdString();
  EXPECT_FALSE(NeedsRehash(renewed));
  // The renewed hash logs in too, and a wrong password still fails against it.
  SDCOMConnection again;
  server.Configure(again);
  EXPECT_EQ(Login(again, server.LoginData(1)).result, 0);
  EXPECT_EQ(Login(again, server.LoginData(1, QStringLiteral("otra"))).result, 1);
}

// Logs in from that many clients at once, each on a thread of its own; how many were accepted.
int LoginsAtOnce(TestServer &server, int logins) {
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < logins; ++i)
    clients.emplace_back([&] {
      SDCOMConnection cnx;
      server.Configure(cnx);
      if (Login(cnx, server.LoginData(1)).result == 0)
        ++ok;
    });
  for (std::thread &t : clients)
    t.join();
  return ok.load();
}

TEST(Login, NoMorePasswordsAreCheckedAtOnceThanTheMachineHasCores) {
  TestServer server(ServerFixture::plain());
  const int limit = PasswordWorkStats().limit;
  ASSERT_EQ(limit, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  const int logins = 2 * limit + 2;
  EXPECT_EQ(LoginsAtOnce(server, logins), logins);
  const TPasswordWorkStats stats = PasswordWorkStats();
  EXPECT_LE(stats.peak, limit);
  EXPECT_GE(stats.peak, 1);
  EXPECT_EQ(stats.running, 0);
}

// A burst of clients is served by the server's database threads alone: every login succeeds, and
// no more threads (each with its own connections) run statements than the setting allows.
TEST(Login, ABurstOfLoginsIsServedByTheDatabaseThreadsAlone) {
  TestServerOptions o = ServerFixture::plain();
  o.settings = [](TServerSettings &s) { s.databaseThreads = 2; };
  TestServer server(o);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  server.ServerDatabase()->SetStatementHook([&](const QString &) {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    return TStatementAction::Run;
  });
  EXPECT_EQ(LoginsAtOnce(server, 12), 12);
  std::lock_guard lock(mutex);
  EXPECT_LE(threads.size(), 2u);
  EXPECT_GE(threads.size(), 1u);
}

// CPU time of a process in clock ticks (0 when it is gone).
long long cpuTicksOf(int64_t pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly))
    return 0;
  const QByteArray text = f.readAll();
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : 0;
}

TEST(Login, PasswordsAreCheckedInHelperProcessesAndHereOnceTheyAreGone) {
  const QString hash = HashPassword(QStringLiteral("clave de prueba"));
  StartPasswordHelpers();
  const std::vector<int64_t> pids = PasswordHelperPids();
  ASSERT_EQ(static_cast<int>(pids.size()), PasswordWorkStats().limit);
  const auto helpersCpu = [&] {
    long long ticks = 0;
    for (const int64_t pid : pids)
      ticks += cpuTicksOf(pid);
    return ticks;
  };
  const long long before = helpersCpu();
  // Enough checks at once to take every place, so each helper answers.
  const int checks = 2 * PasswordWorkStats().limit;
  std::atomic<int> right{0}, wrongRefused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < checks; ++i)
    threads.emplace_back([&, i] {
      if (VerifyPassword(QStringLiteral("clave de prueba"), hash))
        ++right;
      if (!VerifyPassword(i % 2 ? QStringLiteral("otra") : QString(), hash))
        ++wrongRefused;
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(right.load(), checks);
  EXPECT_EQ(wrongRefused.load(), checks);
  EXPECT_GT(helpersCpu(), before) << "the helpers did the checks";
  EXPECT_FALSE(VerifyPassword(QStringLiteral("clave de prueba"), QStringLiteral("$argon2id$no")));

  // Helpers that die leave their checks to this process: the answers stay right.
  for (const int64_t pid : pids)
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  for (int i = 0; i < PasswordWorkStats().limit + 1; ++i) {
    EXPECT_TRUE(VerifyPassword(QStringLiteral("clave de prueba"), hash));
    EXPECT_FALSE(VerifyPassword(QStringLiteral("otra"), hash));
  }
  EXPECT_LT(PasswordHelperPids().size(), pids.size()) << "a helper found gone is dropped";
}

// The helper processes of a server process: its children.
int helpersOf(qint64 pid) {
  int n = 0;
  for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                 .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
    if (f.open(QIODevice::ReadOnly))
      for (const QByteArray &child : f.readAll().split(' '))
        n += child.trimmed().toLongLong() > 0 ? 1 : 0;
  }
  return n;
}

// Whether the process waits for a file lock (a line "N: -> FLOCK ... PID ..." of /proc/locks).
bool waitsForALock(qint64 pid) {
  QFile f(QStringLiteral("/proc/locks"));
  if (!f.open(QIODevice::ReadOnly))
    return false;
  for (const QByteArray &line : f.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 5 && fields[1] == "->" && fields[2] == "FLOCK" &&
        fields[5].toLongLong() == pid)
      return true;
  }
  return false;
}

// Two server processes on one machine share its limit of password checks: with one slot, held
// by a third process, neither checks a password (each waits for the slot), and when that
// process dies the kernel gives the slot back and both logins go on. Each server starts as many
// helpers as the setting says.
TEST(Login, ServerProcessesShareTheMachinesSlotsForPasswordChecks) {
  TestServerOptions o = ServerFixture::plain();
  o.process = true;
  o.processSettings = QStringLiteral("PasswordChecks=1\n");
  TestServer server(o);
  const auto second = server.ServeAnother();
  const std::vector<qint64> servers = {server.ProcessId(), second->process->processId()};
  for (const qint64 pid : servers)
    EXPECT_EQ(helpersOf(pid), 1) << "server " << pid;

  // The third process: holds the machine's only slot until it is killed.
  const QByteArray slot = QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR") +
                                            QStringLiteral("/nmicent-passwords/slot-0"));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(slot.constData(), O_RDWR | O_CREAT, 0600);
    const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &held, 1);
    for (;;)
      ::pause();
  }
  ASSERT_GT(holder, 0);
  bool holding = true;
  const auto killHolder = [&] {
    if (std::exchange(holding, false)) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
  };
  const auto onExit = qScopeGuard(killHolder);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(held, 1);

  const QString registry = server.RegistryFile() + QStringLiteral(".second");
  {
    QFile out(registry);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QStringLiteral("[%1]\nProgID=%2\nPort=%3\n")
                  .arg(kServerClassId, kServerProgId)
                  .arg(second->port)
                  .toUtf8());
  }
  std::atomic<int> done{0};
  int32_t results[2] = {-1, -1};
  std::vector<std::thread> logins;
  for (int i = 0; i < 2; ++i)
    logins.emplace_back([&, i] {
      SDCOMConnection cnx;
      server.Configure(cnx);
      if (i == 1)
        cnx.SetRegistryFile(registry);
      results[i] = Login(cnx, server.LoginData(1)).result;
      ++done;
    });
  const QDeadlineTimer deadline(60000);
  while (!(waitsForALock(servers[0]) && waitsForALock(servers[1])) && !deadline.hasExpired())
    QThread::msleep(5);
  EXPECT_TRUE(waitsForALock(servers[0]) && waitsForALock(servers[1]))
      << "both servers wait for the slot";
  EXPECT_EQ(done.load(), 0) << "no password was checked without a slot";

  killHolder();
  for (std::thread &t : logins)
    t.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
}

} // namespace
} // namespace nm::test
