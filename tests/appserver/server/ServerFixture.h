#pragma once

// A test server with one logged-in connection, and helpers to call it.

#include "appserver/service/ServerSettings.h"
#include "framework/data/SClientDataSet.h"
#include "framework/remote/CallErrors.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/Exception.h"
#include "tests/support/TestServer.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace nm::test {

// Runs fn and returns the message of the ERemoteError it raised (a transport failure's
// technical text after it, in brackets); fails the test when it raised nothing or something else.
template <class Fn> QString RemoteErrorOf(Fn &&fn) {
  try {
    fn();
  } catch (const ETransportError &e) {
    return e.Message() + QStringLiteral(" [") + e.Detail() + QLatin1Char(']');
  } catch (const ERemoteError &e) {
    return e.Message();
  } catch (const Exception &e) {
    ADD_FAILURE() << "expected ERemoteError, got another error: " << e.Message().toStdString();
    return e.Message();
  }
  ADD_FAILURE() << "expected ERemoteError, the call succeeded";
  return {};
}

struct LoginResult {
  int32_t result = -1;
  Variant reply;
  QString message;

  // The session of an accepted login.
  int32_t Session() const { return LoginReply::FromVariant(reply).sessionId; }
};

// One run of the server program: `nmicent-server ARGS` with INPUT on its standard input.
struct CommandRun {
  int code;
  QString out;
  QString err;
};

inline CommandRun runServer(const QStringList &args, const QByteArray &input = QByteArray()) {
  QProcess p;
  p.start(ServerBinary(), args);
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(60000))
    p.kill();
  return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

inline LoginResult Login(SDCOMConnection &cnx, const Variant &data) {
  Variant login = data;
  Variant reply = VarArrayOf(TVariantList{});
  Variant message = Variant(QString());
  LoginResult r;
  r.result = cnx.AppServer()
                 .Invoke(QStringLiteral("ProgramLogin"), {&login, &reply, &message})
                 .AsInteger();
  r.reply = reply;
  r.message = VarToStr(message);
  return r;
}

// Opens a client dataset on a provider of the connection.
inline std::unique_ptr<SClientDataSet> OpenProvider(SDCOMConnection &cnx, const QString &provider,
                                                    const QString &commandText,
                                                    const std::function<void(TParams &)> &params) {
  auto ds = std::make_unique<SClientDataSet>();
  ds->SetRemoteServer(&cnx);
  ds->SetProviderName(provider);
  ds->SetCommandText(commandText);
  if (params)
    params(ds->Params());
  ds->Open();
  return ds;
}

class ServerFixture : public ::testing::Test {
public:
  // Fixtures of their own rows: no demo data set unless asked for.
  static TestServerOptions plain(bool postgres = false) {
    TestServerOptions o;
    o.demo = false;
    o.postgres = postgres;
    return o;
  }

protected:
  explicit ServerFixture(TestServerOptions options = plain()) : server(std::move(options)) {}

  void SetUp() override {
    if (!server.Available())
      GTEST_SKIP() << "NMICENT_TEST_PG is not set: no PostgreSQL server to test against";
    server.Configure(cnx);
    const LoginResult r = Login(cnx, server.LoginData(1));
    ASSERT_EQ(r.result, 0) << r.message.toStdString();
    session = r.Session();
  }

  // Another connection, logged in as the same user.
  std::unique_ptr<SDCOMConnection> Connect(int company = 1) {
    auto c = std::make_unique<SDCOMConnection>();
    server.Configure(*c);
    const LoginResult r = Login(*c, server.LoginData(company));
    EXPECT_EQ(r.result, 0) << r.message.toStdString();
    return c;
  }

  void Exec(const QString &sql) { server.Database().ExecSQL(sql); }
  int Count(const QString &sql) {
    QSqlQuery q = server.Database().Execute(sql, TParams());
    return q.next() ? q.value(0).toInt() : -1;
  }

  TestServer server;
  SDCOMConnection cnx;
  int32_t session = 0;
};

} // namespace nm::test
