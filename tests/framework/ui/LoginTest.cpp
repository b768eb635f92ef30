// The base form's creation against a real application server: connection, login, the session
// values it fills and the company selector; and the ways it fails.

#include "framework/ui/UGnProce.h"
#include "platform/Exception.h"
#include "tests/framework/ui/LoggingScreen.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSession.h"

#include <QComboBox>

#include <gtest/gtest.h>

namespace nm {
namespace {

// One application server serves the whole suite, while the session globals are set before each
// test and reset after it. Tests may therefore change the globals freely, but they share the
// server's database.
class Login : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    test::TestServerOptions options;
    options.companies = {1, 2};
    server_ = new test::TestServer(options);
    // The selector tests need a second company. The row is inserted only where it is absent, so a
    // database that already has company 2 does not fail on a duplicate.
    server_->Database().ExecSQL(
        QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, COD_DIFL, ACT_ESTA) "
                       "SELECT 2, 'SEGUNDA EMPRESA', 800111222, 1, 'A' "
                       "WHERE NOT EXISTS (SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = 2)"));
    server_->ExportRegistry();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // The host asks for company 2, the second in the list. With the first one, a form that ignored
    // the request and took the default would pass unnoticed.
    test::SetHostSessionGlobals(*server_, QStringLiteral("2"));
    gStNombProg = QStringLiteral("QNmIcEnt");
  }
  void TearDown() override { ResetSessionGlobals(); }

  static inline test::TestServer *server_ = nullptr;
};

using Screen = test::LoggingScreen;

TEST_F(Login, CreationLogsInAndFillsTheSessionAndTheCompanies) {
  auto *screen = Application()->CreateForm<Screen>();
  // The list is filled and a company selected during creation, yet the log holds no company line:
  // filling the selector must not run the change handler.
  EXPECT_EQ(screen->log, QStringList{"screen create"});
  EXPECT_TRUE(screen->DCOMCnction->Connected());
  EXPECT_EQ(gStCodiUsua, server_->User());
  EXPECT_EQ(gStPassUsua, server_->Password());
  EXPECT_EQ(gStCodiEmpr, QStringLiteral("2"));
  EXPECT_GT(gInSessionID, 0);
  EXPECT_FALSE(gStTipoUsuario.isEmpty());
  EXPECT_FALSE(gStDirIP.isEmpty());
  EXPECT_EQ(Application()->Tag, 2);
  ASSERT_EQ(screen->cmbEmpresa->count(), 2);
  EXPECT_TRUE(screen->cmbEmpresa->itemText(0).startsWith(QStringLiteral("1 - ")))
      << screen->cmbEmpresa->itemText(0).toStdString();
  // Indexes count from 0, so index 1 is company 2.
  EXPECT_EQ(screen->cmbEmpresa->currentIndex(), 1);
  ASSERT_TRUE(screen->CdsEmpresa->Active());
  EXPECT_EQ(screen->CdsEmpresa->FieldByName(QStringLiteral("COD_EMPR")).AsInteger(), 2)
      << "the company dataset stands on the session's company";

  const int32_t firstSession = gInSessionID;
  // The selection is changed from code and the handler called by hand, in the place of a user's
  // choice. The handler must move the dataset, the Tag and the session's company together, and
  // open a new session.
  screen->cmbEmpresa->setCurrentIndex(0);
  screen->cmbEmpresaChange(screen->cmbEmpresa);
  EXPECT_EQ(Application()->Tag, 1);
  EXPECT_EQ(screen->CdsEmpresa->FieldByName(QStringLiteral("COD_EMPR")).AsInteger(), 1);
  EXPECT_EQ(gStCodiEmpr, QStringLiteral("1"));
  EXPECT_NE(gInSessionID, firstSession) << "a login holds one company: another one logs in again";
  // The form belongs to the application, which would keep it until its own end. Deleting it here
  // takes it off the list, and the failure test below counts on finding that list empty.
  delete screen;
}

TEST_F(Login, ABlankCompanyTakesTheUsersFirst) {
  // Blanks alone count as no company given, so the first in the list is taken and written back to
  // the session.
  gStParEmp = QStringLiteral("  ");
  auto *screen = Application()->CreateForm<Screen>();
  EXPECT_EQ(Application()->Tag, 1);
  EXPECT_EQ(gStCodiEmpr, QStringLiteral("1"));
  delete screen;
}

TEST_F(Login, FailuresStopTheCreationWithTheirReason) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    QString message; // the start of the error's text
  };
  // The prefix tells at which stage the creation stopped. Company 5 is a valid number that the
  // login refuses, while "cinco" already fails when the text is converted, so its message starts
  // with the quoted text and has no login prefix.
  const Case cases[] = {
      {"wrong password", [] { gStParPas = QStringLiteral("otra"); },
       QStringLiteral("Error al iniciar sesión: Usuario o contraseña incorrectos")},
      {"unknown user", [] { gStParUsu = QStringLiteral("nadie"); },
       QStringLiteral("Error al iniciar sesión: Usuario o contraseña incorrectos")},
      {"company not allowed", [] { gStParEmp = QStringLiteral("5"); },
       QStringLiteral("Error al iniciar sesión: El usuario ")},
      {"company not a number", [] { gStParEmp = QStringLiteral("cinco"); },
       QStringLiteral("'cinco'")},
      {"no server there", [] { gStServerName = QStringLiteral("Otro.Servidor"); },
       QStringLiteral("No se pudo conectar con el servidor de aplicaciones: ")},
  };
  for (const Case &c : cases) {
    // Called again by hand because gtest runs it once per test, not once per case. Without it the
    // wrong password of the first case would carry over into the next ones.
    SetUp();
    c.arrange();
    try {
      Application()->CreateForm<Screen>();
      ADD_FAILURE() << c.name << ": the creation did not fail";
    } catch (const Exception &error) {
      EXPECT_TRUE(error.Message().startsWith(c.message))
          << c.name << ": got [" << error.Message().toStdString() << "] expected it to start with ["
          << c.message.toStdString() << "]";
      // The message is shown to the user, so it must not repeat the password.
      EXPECT_FALSE(error.Message().contains(server_->Password())) << c.name;
    }
    // Checked after the exception has been handled: CreateForm has to free and forget the form
    // although its caller never received it.
    EXPECT_TRUE(Application()->Components().empty()) << c.name << ": a failed form is freed";
  }
}

} // namespace
} // namespace nm
