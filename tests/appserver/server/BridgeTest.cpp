// The bridge on its private local socket: told the protocol and the server with Set_Appserver,
// it forwards a whole call sequence; what it cannot do it says clearly.

#include "ServerFixture.h"

#include <QStandardPaths>

namespace nm::test {
namespace {

// Starts from the fixture's plain options and adds the bridge. The flag chooses between running
// inside the test program and running as real processes, so both ways go through the same
// sequence.
TestServerOptions bridgeOptions(bool process) {
  TestServerOptions o = ServerFixture::plain();
  o.bridge = true;
  o.process = process;
  return o;
}

// The worker's road through the bridge: identity, Set_Appserver, login, calls, a provider.
void runSequence(TestServer &server) {
  // The order matters: the bridge has to be told its server before the login, and the calls after
  // it use the session the login returns. The fatal checks leave this function only, which is
  // enough because the tests do nothing after it.
  SDCOMConnection cnx;
  server.ConfigureBridge(cnx);
  ASSERT_NO_THROW(cnx.Open());
  QString protocol = QStringLiteral("TCP"), host = QStringLiteral("127.0.0.1");
  EXPECT_EQ(cnx.AppServer().Set_Appserver(protocol, host).AsInteger(), 0);

  // A wrong password comes back as a result with a message and not as an error, and the same
  // connection can log in afterwards.
  const LoginResult refused = Login(cnx, server.LoginData(1, QStringLiteral("mala")));
  EXPECT_EQ(refused.result, 1);
  EXPECT_EQ(refused.message, QStringLiteral("Usuario o contraseña incorrectos"));
  const LoginResult login = Login(cnx, server.LoginData(1));
  ASSERT_EQ(login.result, 0) << login.message.toStdString();
  const int32_t session = login.Session();
  EXPECT_GT(session, 0);

  EXPECT_EQ(cnx.AppServer().BuscarFechaServidor().VarType(), varDate);

  // The server's own error text has to reach the caller through the bridge.
  Variant request = VarArrayOf({Variant(QStringLiteral("NoExiste"))}), reply;
  EXPECT_TRUE(RemoteErrorOf([&] {
                cnx.AppServer().Generic(request, reply);
              }).contains(QStringLiteral("Operación Generic desconocida: NoExiste")));

  // Inserted straight into the server's database, so the DELETE sent through the bridge has a row
  // to remove. The session number serves as RMT_IPRO.
  server.Database().ExecSQL(
      QStringLiteral(
          "INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_USUA, COD_PROG, NRO_REGI) VALUES (%1, 1, "
          "'ana', 'QNmIcEnt', 5)")
          .arg(session));
  // The SQL text comes first, then the values in the order their parameters appear in it: company,
  // session, user and program.
  Variant statement = VarArrayOf(
      {Variant(QStringLiteral(" DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        "
                              "(RMT_IPRO = :PIN_RMT_IPRO) AND        (UPPER (COD_USUA) = UPPER "
                              "(:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER "
                              "(:PST_COD_PROG)) ")),
       Variant(int16_t(1)), Variant(session), Variant(QStringLiteral("ana")),
       Variant(QStringLiteral("QNmIcEnt"))});
  Variant unused;
  QString message;
  EXPECT_EQ(cnx.AppServer().EjecutarSQL(statement, unused, message).AsInteger(), 0)
      << message.toStdString();
  // Counted on the database itself: a result of 0 would also come from a DELETE that matched no
  // row.
  QSqlQuery q = server.Database().Execute(
      QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = %1").arg(session), TParams());
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 0);

  auto ds = OpenProvider(cnx, QStringLiteral("DtsPTemporal"),
                         QStringLiteral("select * from gn_paise"), nullptr);
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->First();
  // Checks that the column's type, and not just its value, survives the way through the bridge.
  EXPECT_EQ(ds->FieldByName(QStringLiteral("cod_pais")).DataType(), TFieldType::ftSmallint);
  cnx.Close();
}

TEST(Bridge, ForwardsAWholeCallSequenceInProcess) {
  TestServer server(bridgeOptions(false));
  runSequence(server);
}

TEST(Bridge, ForwardsAWholeCallSequenceAsRealProcesses) {
  TestServer server(bridgeOptions(true));
  runSequence(server);
}

TEST(Bridge, SaysClearlyWhatItCannotDo) {
  TestServer server(bridgeOptions(false));
  SDCOMConnection cnx;
  server.ConfigureBridge(cnx);
  struct Case {
    const char *why;
    QString protocol, host;
    QString contains;
  };
  const Case cases[] = {
      {"unknown protocol", QStringLiteral("DCOM"), QStringLiteral("127.0.0.1"),
       QStringLiteral("Protocolo no admitido por el puente: DCOM (use TCP o TLS)")},
      {"TLS without an authority", QStringLiteral("TLS"), QStringLiteral("127.0.0.1"),
       QStringLiteral("No hay una autoridad de certificados configurada")},
      {"plain TCP to another computer", QStringLiteral("TCP"), QStringLiteral("10.9.8.7"),
       QStringLiteral("No se permite TCP sin cifrar hacia otro equipo")},
  };
  // The cases share one connection, so a refused Set_Appserver has to leave it able to answer the
  // next one.
  for (const Case &c : cases) {
    QString protocol = c.protocol, host = c.host;
    const QString message = RemoteErrorOf([&] { cnx.AppServer().Set_Appserver(protocol, host); });
    EXPECT_TRUE(message.contains(c.contains)) << c.why << ": " << message.toStdString();
  }
  // Nothing set: a call has nowhere to go.
  SDCOMConnection fresh;
  // A separate connection, on which Set_Appserver was not called; the error has to name the call
  // that is missing.
  server.ConfigureBridge(fresh);
  EXPECT_TRUE(RemoteErrorOf([&] {
                fresh.AppServer().BuscarFechaServidor();
              }).contains(QStringLiteral("Set_Appserver")));
}

TEST(Bridge, TheApplicationServerIsNotTakenForTheBridge) {
  TestServer server(bridgeOptions(false));
  // The bridge's class asked of the application server's port: that server refuses it.
  SDCOMConnection cnx;
  server.Configure(cnx);
  // These settings come after Configure, so that they replace the class and name it has set.
  cnx.SetServerGUID(kBridgeClassId);
  cnx.SetServerName(kBridgeProgId);
  TempDir dir;
  const QString wrong = dir.file(QStringLiteral("Clases.ini"));
  QFile f(wrong);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Registers the bridge's class under the application server's port, so the client reaches the
  // wrong server and the refusal has to come from there.
  f.write(QStringLiteral("[%1]\nProgID=%2\nPort=%3\n")
              .arg(kBridgeClassId, kBridgeProgId)
              .arg(server.Port())
              .toUtf8());
  // Closed here because f stays in scope, and the lines have to be on disk before the connection
  // reads them.
  f.close();
  cnx.SetRegistryFile(wrong);
  EXPECT_TRUE(RemoteErrorOf([&] {
                cnx.Open();
              }).contains(QStringLiteral("Este servidor no sirve la clase")));
}

TEST(Bridge, ForwardsOverTlsWithTheServersCertificateChecked) {
  if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
    GTEST_SKIP() << "the openssl tool is not installed: no certificates to test TLS with";
  // Declared before the server, so the certificate files outlive it.
  TempDir certs;
  ASSERT_TRUE(MakeTestCertificates(certs, QStringLiteral("s-")));
  TestServerOptions o = bridgeOptions(false);
  o.tlsCert = certs.file(QStringLiteral("s-srv.pem"));
  o.tlsKey = certs.file(QStringLiteral("s-srv.key"));
  o.tlsCa = certs.file(QStringLiteral("s-ca.pem"));
  TestServer server(o);
  SDCOMConnection cnx;
  server.ConfigureBridge(cnx);
  // Plain TCP cannot speak to a TLS port (the bridge passes on the clerk's sentence).
  QString protocol = QStringLiteral("TCP"), host = QStringLiteral("127.0.0.1");
  // The failed attempt does not spoil the connection: the same one is told TLS next and goes on to
  // log in.
  EXPECT_TRUE(RemoteErrorOf([&] {
                cnx.AppServer().Set_Appserver(protocol, host);
              }).contains(QStringLiteral("No se pudo comunicar con el servidor local")));
  protocol = QStringLiteral("TLS");
  host = QStringLiteral("localhost");
  EXPECT_EQ(cnx.AppServer().Set_Appserver(protocol, host).AsInteger(), 0);
  const LoginResult login = Login(cnx, server.LoginData(1));
  EXPECT_EQ(login.result, 0) << login.message.toStdString();
  EXPECT_EQ(cnx.AppServer().BuscarFechaServidor().VarType(), varDate);
}

} // namespace
} // namespace nm::test
