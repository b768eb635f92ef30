// The base process form: layout, company selection, size requests, creation.

#include "framework/ui/UGnProce.h"
#include "platform/Exception.h"
#include "tests/framework/ui/LoggingScreen.h"
#include "tests/support/ModalAnswerer.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace nm {
namespace {

class ProcessForm : public ::testing::Test {
protected:
  // The session globals belong to the process, so they are cleared on both sides: no test inherits
  // values from an earlier one or leaves its own behind.
  void SetUp() override { ResetSessionGlobals(); }
  void TearDown() override { ResetSessionGlobals(); }
};

using Screen = test::LoggingScreen;

TEST_F(ProcessForm, ButtonsAndPanelsLiveInTheScrollArea) {
  // Constructed directly and not through CreateForm, so FormCreate does not run and no connection
  // or login is needed.
  TFrmFormaProcesos form;
  EXPECT_EQ(form.ScrollBox->widget(), form.PnlContenido);
  for (QWidget *inside :
       {form.PnlParametros, form.PnlBotones, form.PnlProgreso,
        static_cast<QWidget *>(form.QSDBQbe1), static_cast<QWidget *>(form.BitBtnAcepta)})
    EXPECT_TRUE(form.PnlContenido->isAncestorOf(inside)) << inside->objectName().toStdString();
  EXPECT_EQ(form.ControlBloqueado(), form.BitBtnAcepta);
  // The controls must also be found by object name, so renaming one breaks code that looks it up
  // that way.
  EXPECT_EQ(form.findChild<QPushButton *>(QStringLiteral("BitBtnAcepta")), form.BitBtnAcepta);
  EXPECT_EQ(form.findChild<TQSDBQbe *>(QStringLiteral("QSDBQbe1")), form.QSDBQbe1);
}

TEST_F(ProcessForm, TheSessionsCompanyIsSelectedAndBecomesTheApplicationsTag) {
  struct Case {
    const char *parEmp;
    int index;
    int tag;
  };
  // Blanks around the host's company text do not matter (a host may pass "7 ").
  const Case cases[] = {{"3", 1, 3}, {"", 0, 1}, {" 7", 2, 7}, {"7 ", 2, 7}, {" 3 ", 1, 3}};
  for (const Case &c : cases) {
    Screen screen;
    gStParEmp = QString::fromUtf8(c.parEmp);
    // Gives the Tag a value that no company has. Several cases in a row expect the same result,
    // and one that set nothing would otherwise pass on what the last one left.
    Application()->Tag = -1;
    screen.CargarEmpresas({{1, "Uno"}, {3, "Tres"}, {7, "Siete"}});
    EXPECT_EQ(screen.cmbEmpresa->currentIndex(), c.index) << "gStParEmp '" << c.parEmp << "'";
    EXPECT_EQ(Application()->Tag, c.tag) << "gStParEmp '" << c.parEmp << "'";
    EXPECT_EQ(gStCodiEmpr, QString::number(c.tag));
    EXPECT_TRUE(screen.log.isEmpty()) << "the handler is for the user's choices";
    EXPECT_EQ(screen.cmbEmpresa->itemText(1), QStringLiteral("3 - Tres"));
  }
}

TEST_F(ProcessForm, ACompanyOutsideTheUsersListIsRefused) {
  struct Case {
    const char *parEmp;
    std::vector<TEmpresa> empresas;
    const char *message;
  };
  // The two refusals have separate texts. An empty list is reported as such, without naming the
  // requested company, because no choice could have succeeded.
  const Case cases[] = {
      {"9", {{1, "Uno"}}, "La empresa 9 no está habilitada para el usuario ADMIN."},
      {"1", {}, "El usuario ADMIN no tiene empresas habilitadas."},
  };
  for (const Case &c : cases) {
    gStParUsu = QStringLiteral("ADMIN");
    gStParEmp = QString::fromUtf8(c.parEmp);
    TFrmFormaProcesos form;
    try {
      form.CargarEmpresas(c.empresas);
      ADD_FAILURE() << "no error for company " << c.parEmp;
    } catch (const Exception &error) {
      EXPECT_EQ(error.Message(), QString::fromUtf8(c.message));
    }
  }
  // Text that is not a number fails in the conversion, before the list is searched, and so gives
  // EConvertError and not the message about a company that is not enabled.
  gStParEmp = QStringLiteral("uno");
  TFrmFormaProcesos form;
  EXPECT_THROW(form.CargarEmpresas({{1, "Uno"}}), EConvertError);
}

TEST_F(ProcessForm, ChoosingAnotherCompanyRunsTheScreensHandler) {
  Screen screen;
  screen.show();
  screen.CargarEmpresas({{1, "Uno"}, {3, "Tres"}});
  // Drops whatever was noted so far, so that the log below holds only what the key press causes.
  screen.log.clear();
  screen.cmbEmpresa->setFocus();
  // A real key press is needed, because a selection made from code is not treated as the user's
  // choice. It moves from index 0 to 1, and the screen's line reads "company 3" because the base
  // handler has already set the Tag when the screen adds its own.
  QTest::keyClick(screen.cmbEmpresa, Qt::Key_Down); // the user picks the next company
  EXPECT_EQ(Application()->Tag, 3);
  EXPECT_EQ(gStCodiEmpr, QStringLiteral("3"));
  EXPECT_EQ(screen.log, QStringList{"screen company 3"});
}

TEST_F(ProcessForm, SizeRequestsResizeTheForm) {
  TFrmFormaProcesos form;
  form.resize(640, 480);
  form.CambiarTamano(800, 600);
  EXPECT_EQ(form.size(), QSize(800, 600));
  // Changes the height alone: the width of 800 from the request before must stay.
  form.CambiarAltura(500);
  EXPECT_EQ(form.size(), QSize(800, 500));
}

} // namespace
} // namespace nm
