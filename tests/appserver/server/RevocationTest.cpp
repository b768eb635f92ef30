// A login ends when its user loses the right to it: made inactive, removed from the login's
// company, removed, or with another password (by adduser or by any writer of the users table).
// Every call of every instance of that user is refused at once, on both databases, whatever the
// idle limit says; a hash renewed to the current work factors ends no login.

#include "ServerFixture.h"

#include "appserver/login/Passwords.h"
#include "appserver/login/Users.h"

#include <sodium.h>

namespace nm::test {
namespace {

class Revocation : public ServerFixture, public ::testing::WithParamInterface<bool> {
protected:
  Revocation() : ServerFixture(plain(GetParam())) {}

  // A call that needs the login: DiviPol of one country code.
  void Call(SDCOMConnection &c) {
    Variant codes = VarArrayOf(TVariantList{Variant(int32_t(1))});
    Variant names = VarArrayOf(TVariantList{});
    Variant message = Variant(QString());
    c.AppServer().Invoke(QStringLiteral("DiviPol"), {&codes, &names, &message});
  }
  void Stream(SDCOMConnection &c) {
    OpenProvider(c, QStringLiteral("DtsPTemporal"), QStringLiteral("select * from gn_paise"),
                 nullptr);
  }
  void SetPassword(const QString &password) {
    SaveUser(server.Database(), server.User(), QStringLiteral("Usuaria de prueba"),
             QStringLiteral("A"), HashPassword(password), {1});
  }
};

TEST_P(Revocation, EveryInstanceOfARevokedUserIsRefusedAtItsNextCall) {
  struct Case {
    const char *why;
    std::function<void()> revoke;
    QString message;
  };
  const QString changed = QStringLiteral(
      "La contraseña del usuario ana cambió después de iniciar sesión; vuelva a iniciar sesión");
  const Case cases[] = {
      {"made inactive", [&] { Exec(QStringLiteral("UPDATE GN_USUAR SET ACT_ESTA = 'I'")); },
       QStringLiteral("El usuario ana está inactivo; no puede iniciar sesión")},
      {"removed from the company", [&] { Exec(QStringLiteral("DELETE FROM GN_USUEM")); },
       QStringLiteral("El usuario ana no tiene acceso a la empresa 1")},
      {"new password by adduser", [&] { SetPassword(QStringLiteral("otra clave")); }, changed},
      {"hash rewritten by another writer",
       [&] { Exec(QStringLiteral("UPDATE GN_USUAR SET PAS_HASH = 'x'")); }, changed},
      {"removed",
       [&] {
         Exec(QStringLiteral("DELETE FROM GN_USUEM"));
         Exec(QStringLiteral("DELETE FROM GN_USUAR"));
       },
       QStringLiteral("El usuario ana ya no existe; no puede continuar la sesión")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    // Two instances logged in before, one calling a method and one opening a provider.
    auto calls = Connect(1);
    auto streams = Connect(1);
    ASSERT_NO_THROW(Call(*calls));
    ASSERT_NO_THROW(Stream(*streams));
    c.revoke();
    EXPECT_EQ(RemoteErrorOf([&] { Call(*calls); }), c.message);
    const QString streamRefused = RemoteErrorOf([&] { Stream(*streams); });
    EXPECT_TRUE(streamRefused.contains(c.message)) << streamRefused.toStdString();
    // The instance was logged out; it stays and may log in again once the user may.
    EXPECT_TRUE(RemoteErrorOf([&] { Call(*calls); }).startsWith(QStringLiteral("Debe iniciar")));
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM GN_INSRV WHERE COD_USUA IS NOT NULL")), 1)
        << "only the fixture's own instance, not called yet, still holds its login";

    // The user as it was, for the next case; the fixture's login ends with this case too.
    Exec(QStringLiteral("DELETE FROM GN_USUEM"));
    SetPassword(server.Password());
    EXPECT_EQ(Login(*calls, server.LoginData(1)).result, 0);
    EXPECT_NO_THROW(Call(*calls));
    Login(cnx, server.LoginData(1));
  }
}

// The login of an upgraded user moves its hash to today's work factors: the password is the
// same, so the user's other instances go on.
TEST_P(Revocation, ARenewedHashEndsNoLogin) {
  ASSERT_GE(sodium_init(), 0);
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
  // The fixture's instance as if it had logged in with that hash.
  Exec(QStringLiteral("UPDATE GN_INSRV SET VER_CLAV = (SELECT VER_CLAV FROM GN_USUAR)"));
  ASSERT_NO_THROW(Call(cnx));

  auto renewing = Connect(1);
  ASSERT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE PAS_HASH = '") +
                  QString::fromLatin1(stronger) + QStringLiteral("'")),
            0)
      << "the second login renewed the hash";
  EXPECT_NO_THROW(Call(cnx));
  EXPECT_NO_THROW(Call(*renewing));
}

INSTANTIATE_TEST_SUITE_P(Backends, Revocation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("PostgreSQL") : std::string("SQLite");
                         });

} // namespace
} // namespace nm::test
