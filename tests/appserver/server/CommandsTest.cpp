// nmicent-server as users run it: init, adduser with the password on standard input, serve as
// a real process, and the settings it refuses.

#include "ServerFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlRecord>

namespace nm::test {
namespace {

// Runs the server binary's commands one after another on a temporary SQLite database, checks their
// exit codes and messages, and then opens that database directly to see what was stored. The order
// follows a real installation: init makes the schema, addcompany must come before the users of
// that company, and adduser takes the password from standard input. Other tests feed tables of bad
// arguments or loosely protected files and expect a refusal. One starts a serving process and
// talks to it as a client before and after it stops.
TEST(ServerCommands, InitAndAddUserPrepareADatabaseALoginWorksWith) {
  TempDir dir;
  const QString db = dir.file(QStringLiteral("nm.db"));
  // This file is never created, so the commands work from the options given here.
  const QString config = dir.file(QStringLiteral("none.ini"));
  CommandRun r = runServer({QStringLiteral("init"), QStringLiteral("--database"), db,
                            QStringLiteral("--config"), config});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Twice is harmless.
  r = runServer({QStringLiteral("init"), QStringLiteral("--database"), db,
                 QStringLiteral("--config"), config});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  r = runServer({QStringLiteral("addcompany"), QStringLiteral("1"), QStringLiteral("--name"),
                 QStringLiteral("Uno"), QStringLiteral("--nit"), QStringLiteral("1"),
                 QStringLiteral("--database"), db, QStringLiteral("--config"), config});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  r = runServer({QStringLiteral("adduser"), QStringLiteral("maria"), QStringLiteral("--company"),
                 QStringLiteral("1"), QStringLiteral("--database"), db, QStringLiteral("--config"),
                 config},
                "clave-secreta\n");
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Neither stream may echo the password, since console output often ends up in logs.
  EXPECT_FALSE(r.out.contains(QStringLiteral("clave-secreta")));
  EXPECT_FALSE(r.err.contains(QStringLiteral("clave-secreta")));

  // Opened without the server binary, so the check does not rely on the code that wrote the row.
  SDatabase check;
  check.SetDriverName(QStringLiteral("SQLite"));
  check.SetParam(QStringLiteral("Database"), db);
  QSqlQuery q = check.Execute(
      QStringLiteral("SELECT PAS_HASH FROM GN_USUAR WHERE COD_USUA = 'maria'"), TParams());
  ASSERT_TRUE(q.next());
  // The stored text names its algorithm in front; only the Argon2id hash is kept, not the
  // password.
  EXPECT_TRUE(q.value(0).toString().startsWith(QStringLiteral("$argon2id$")));
  EXPECT_FALSE(q.value(0).toString().contains(QStringLiteral("clave-secreta")));
}

// A database made without the demo, as an operator sets it up: the program row that the run's
// error log names, a company created then updated, and users only for companies that exist.
TEST(ServerCommands, SetUpWithoutTheDemo) {
  TempDir dir;
  const QString db = dir.file(QStringLiteral("nm.db"));
  // Appended to each command below, so that all of them work on the same database.
  const QStringList where = {QStringLiteral("--database"), db, QStringLiteral("--config"),
                             dir.file(QStringLiteral("none.ini"))};
  CommandRun r = runServer(QStringList{QStringLiteral("init")} + where);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // The accented name also checks that text from the command line is stored unchanged.
  r = runServer(QStringList{QStringLiteral("addcompany"), QStringLiteral("7"),
                            QStringLiteral("--name"), QStringLiteral("Confecciones Ñandú S.A.S."),
                            QStringLiteral("--nit"), QStringLiteral("900111222"),
                            QStringLiteral("--division"), QStringLiteral("3")} +
                where);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Again with another name and no division: updated, the division kept.
  r = runServer(QStringList{QStringLiteral("addcompany"), QStringLiteral("7"),
                            QStringLiteral("--name"), QStringLiteral("Confecciones Ñandú"),
                            QStringLiteral("--nit"), QStringLiteral("900111223")} +
                where);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // One missing company among two is enough to refuse the command. Code 1, since the arguments are
  // well formed and only the data is lacking.
  r = runServer(QStringList{QStringLiteral("adduser"), QStringLiteral("ana"),
                            QStringLiteral("--company"), QStringLiteral("99"),
                            QStringLiteral("--company"), QStringLiteral("7")} +
                    where,
                "clave\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("La empresa 99 no existe"))) << r.err.toStdString();
  // The same user is accepted once only the existing company is named.
  r = runServer(QStringList{QStringLiteral("adduser"), QStringLiteral("ana"),
                            QStringLiteral("--company"), QStringLiteral("7")} +
                    where,
                "clave\n");
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // init again (as an upgrade would) keeps everything and adds no second program row.
  ASSERT_EQ(runServer(QStringList{QStringLiteral("init")} + where).code, 0);

  SDatabase check;
  check.SetDriverName(QStringLiteral("SQLite"));
  check.SetParam(QStringLiteral("Database"), db);
  // Turns each row into one string, its fields joined by a bar, so that a whole result compares
  // with a list. Fields are trimmed because fixed-width columns may come back padded with blanks.
  const auto rows = [&](const char *sql) {
    QStringList out;
    QSqlQuery q = check.Execute(QString::fromUtf8(sql), TParams());
    while (q.next()) {
      QStringList fields;
      // The number of columns comes from the query itself, so the helper serves any SELECT.
      for (int i = 0; i < q.record().count(); ++i)
        fields << q.value(i).toString().trimmed();
      out << fields.join(u'|');
    }
    return out;
  };
  // A single row, although init ran twice.
  EXPECT_EQ(rows("SELECT COD_PROG FROM GN_PROGR"), QStringList{QStringLiteral("QNmIcEnt")});
  // Name and NIT come from the second addcompany and division 3 from the first. The cast makes the
  // NIT read as plain digits.
  EXPECT_EQ(rows("SELECT COD_EMPR, NOM_EMPR, CAST(NIT_EMPR AS INTEGER), COD_DIFL FROM GN_EMPRE"),
            QStringList{QStringLiteral("7|Confecciones Ñandú|900111223|3")});
  // Only company 7: the refused attempt with company 99 left no link behind.
  EXPECT_EQ(rows("SELECT COD_USUA, COD_EMPR FROM GN_USUEM"), QStringList{QStringLiteral("ana|7")});
}

TEST(ServerCommands, AddCompanyRefusesBadInput) {
  TempDir dir;
  const QString db = dir.file(QStringLiteral("nm.db"));
  const QStringList where = {QStringLiteral("--database"), db, QStringLiteral("--config"),
                             dir.file(QStringLiteral("none.ini"))};
  // The schema must exist, so that the final query can run and find the company table empty.
  ASSERT_EQ(runServer(QStringList{QStringLiteral("init")} + where).code, 0);
  struct Case {
    QStringList args;
    const char *err;
  };
  // A null pointer leaves the option out altogether, while a blank string passes it with a blank
  // value; both must be refused, with the same message.
  const auto company = [](const char *code, const char *name, const char *nit) {
    QStringList a{QStringLiteral("addcompany"), QString::fromUtf8(code)};
    if (name)
      a << QStringLiteral("--name") << QString::fromUtf8(name);
    if (nit)
      a << QStringLiteral("--nit") << QString::fromUtf8(nit);
    return a;
  };
  // The codes cover zero, text, a fraction and 40000, which is above 32767, the largest int16_t.
  // The NITs cover separating dots and a number of 16 digits. Each row is otherwise valid, so only
  // the fault it names can cause the refusal.
  const Case cases[] = {
      {company("0", "A", "1"), "Código de empresa no válido: 0"},
      {company("abc", "A", "1"), "Código de empresa no válido: abc"},
      {company("40000", "A", "1"), "Código de empresa no válido: 40000"},
      {company("3.5", "A", "1"), "Código de empresa no válido: 3.5"},
      {company("5", nullptr, "1"), "Indique el nombre de la empresa con --name"},
      {company("5", "  ", "1"), "Indique el nombre de la empresa con --name"},
      {company("5", "A", nullptr), "Indique el NIT de la empresa con --nit"},
      {company("5", "A", "900.111.222"), "NIT no válido: 900.111.222"},
      {company("5", "A", "1234567890123456"), "NIT no válido: 1234567890123456"},
      {company("5", "A", "1") << QStringLiteral("--division") << QStringLiteral("x"),
       "Código de división no válido: x"},
      {{QStringLiteral("addcompany")}, "Indique un único código de empresa"},
  };
  for (const Case &c : cases) {
    const CommandRun r = runServer(c.args + where);
    // Code 2 marks wrong arguments, in contrast to the code 1 given for a company that does not
    // exist.
    EXPECT_EQ(r.code, 2) << c.args.join(u' ').toStdString() << ": " << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err)))
        << c.args.join(u' ').toStdString() << ": " << r.err.toStdString();
  }
  SDatabase check;
  check.SetDriverName(QStringLiteral("SQLite"));
  check.SetParam(QStringLiteral("Database"), db);
  // No refused command may have stored a company, not even in part.
  EXPECT_FALSE(check.Execute(QStringLiteral("SELECT 1 FROM GN_EMPRE"), TParams()).next());
  // Help works without a database option and goes to standard output with code 0.
  const CommandRun help = runServer({QStringLiteral("addcompany"), QStringLiteral("--help")});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.contains(QStringLiteral("--nit"))) << help.out.toStdString();
}

TEST(ServerCommands, ARealServerProcessLogsInAndServes) {
  TestServerOptions options = ServerFixture::plain();
  // Starts the server as a separate process instead of inside the test.
  options.process = true;
  TestServer server(options);
  SDCOMConnection cnx;
  server.Configure(cnx);
  const LoginResult ok = Login(cnx, server.LoginData(1));
  ASSERT_EQ(ok.result, 0) << ok.message.toStdString();
  // A second login on the same connection, this time with a wrong password.
  const LoginResult refused = Login(cnx, server.LoginData(1, QStringLiteral("mala")));
  EXPECT_EQ(refused.result, 1);
  EXPECT_EQ(refused.message, QStringLiteral("Usuario o contraseña incorrectos"));
  // The refused login must not have broken the connection for later calls.
  EXPECT_NO_THROW(cnx.AppServer().BuscarFechaServidor());
  server.Stop();
  // With the server gone, the client's error has to say which endpoint it could not reach.
  const QString message = RemoteErrorOf([&] { cnx.AppServer().BuscarFechaServidor(); });
  EXPECT_TRUE(message.contains(server.Endpoint())) << message.toStdString();
}

TEST(ServerCommands, RefusesWhatWouldBeUnsafeOrIsIncomplete) {
  TempDir dir;
  const QString db = dir.file(QStringLiteral("nm.db"));
  const QString config = dir.file(QStringLiteral("none.ini"));
  // With a prepared database, the cases that use it fail for the reason they name and not for a
  // missing schema.
  ASSERT_EQ(runServer({QStringLiteral("init"), QStringLiteral("--database"), db,
                       QStringLiteral("--config"), config})
                .code,
            0);
  const QString openFolder = dir.file(QStringLiteral("abierta"));
  QDir().mkpath(openFolder);
  // Others may list and enter the folder. That alone must be enough to refuse a socket inside it.
  QFile::setPermissions(openFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadOther | QFile::ExeOther);
  const QString passwordFile = dir.file(QStringLiteral("clave.txt"));
  const QString leakyConfig = dir.file(QStringLiteral("abierta.ini"));
  {
    // This inner block closes the settings file at its end, so its content is on disk before a
    // server reads it.
    QFile pw(passwordFile);
    ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
    pw.write("secreto\n");
    pw.close();
    // Others can now read the password file, while writing remains with the owner.
    QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QFile ini(leakyConfig);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The settings name a PostgreSQL database, but the expected message is about the password
    // file, so the refusal must come before any connection matters.
    ini.write(QStringLiteral("[Database]\nDriverID=PG\nDatabase=x\nPasswordFile=%1\n")
                  .arg(passwordFile)
                  .toUtf8());
  }
  struct Case {
    const char *why;
    QStringList args;
    // Sent to the command's standard input; it stays empty for commands that ask for nothing.
    QByteArray input;
    int code;
    QString err;
  };
  // Port 0 lets the system pick a free port, so only the address is at issue in the first case. A
  // lone line break is an empty password. The user code usuario9x has nine characters, one over
  // the limit of eight. Code 2 is for wrong arguments or input, code 1 for a setup the server will
  // not run with.
  const Case cases[] = {
      {"plain TCP on every address",
       {QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0"),
        QStringLiteral("--database"), db, QStringLiteral("--config"), config},
       {},
       1,
       QStringLiteral("sin TLS no está permitido")},
      {"no database",
       {QStringLiteral("serve"), QStringLiteral("--config"), config},
       {},
       1,
       QStringLiteral("No hay base de datos configurada")},
      {"empty password",
       {QStringLiteral("adduser"), QStringLiteral("x"), QStringLiteral("--database"), db,
        QStringLiteral("--config"), config},
       "\n",
       2,
       QStringLiteral("La contraseña no puede estar vacía")},
      {"a user code wider than the error log keeps",
       {QStringLiteral("adduser"), QStringLiteral("usuario9x"), QStringLiteral("--database"), db,
        QStringLiteral("--config"), config},
       "clave\n",
       2,
       QStringLiteral("de 1 a 8 caracteres")},
      {"unknown command", {QStringLiteral("borrar")}, {}, 2, QStringLiteral("Orden desconocida")},
      {"a socket in a folder others can open",
       {QStringLiteral("serve"), QStringLiteral("--socket"), openFolder + QStringLiteral("/s.sock"),
        QStringLiteral("--database"), db, QStringLiteral("--config"), config},
       {},
       1,
       QStringLiteral("no es privada de este usuario")},
      {"a database password file others can read",
       {QStringLiteral("serve"), QStringLiteral("--config"), leakyConfig},
       {},
       1,
       QStringLiteral("lo pueden leer otros usuarios")},
  };
  for (const Case &c : cases) {
    const CommandRun r = runServer(c.args, c.input);
    // The reason is printed with the error text, since the loop would otherwise not show which
    // case failed.
    EXPECT_EQ(r.code, c.code) << c.why << ": " << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.err)) << c.why << ": " << r.err.toStdString();
  }
  // A TLS key others can read, refused like the database password file.
  if (MakeTestCertificates(dir, QStringLiteral("t-"))) {
    // Works on a copy, leaving the permissions of the generated key as they were.
    const QString leakyKey = dir.file(QStringLiteral("abierta.key"));
    ASSERT_TRUE(QFile::copy(dir.file(QStringLiteral("t-srv.key")), leakyKey));
    QFile::setPermissions(leakyKey, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // Certificate, address and database are all acceptable here, which leaves the key's
    // permissions as the cause of the refusal.
    const CommandRun r =
        runServer({QStringLiteral("serve"), QStringLiteral("--listen"),
                   QStringLiteral("127.0.0.1:0"), QStringLiteral("--tls-cert"),
                   dir.file(QStringLiteral("t-srv.pem")), QStringLiteral("--tls-key"), leakyKey,
                   QStringLiteral("--database"), db, QStringLiteral("--config"), config});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    // This message says "la" for the key where the password file's says "lo", so the two checks
    // cannot stand in for each other.
    EXPECT_TRUE(r.err.contains(QStringLiteral("la pueden leer otros usuarios")))
        << r.err.toStdString();
  } else {
    // Without certificates the key check cannot run, and that counts as a failure here, not as a
    // skip.
    ADD_FAILURE() << "openssl could not make the test certificates";
  }
  const CommandRun help = runServer({QStringLiteral("serve"), QStringLiteral("--help")});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.contains(QStringLiteral("--listen")));
}

} // namespace
} // namespace nm::test
