// The screen's keyboard under a real X server (Xvfb with Qt's xcb platform, started by
// tests/support/with-xvfb.sh): editing keys as X11 delivers them, the focus when the screen
// opens, the Tab road, Enter on a button and the mnemonics. Against a real application server.

#include "framework/data/SClientDataSet.h"
#include "framework/ui/Session.h"
#include "screen/DNmIcEnt.h"
#include "screen/UNmIcEnt.h"
#include "tests/screen/TeclasEdicion.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSession.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

#include <map>
#include <memory>

namespace nm {
namespace {

// A null widget gives "(nada)", so a failure message can still be built from
// QApplication::focusWidget() when nothing holds the focus.
QString Nombre(const QWidget *w) {
  return w ? w->objectName() : QStringLiteral("(nada)");
}

class TecladoX11 : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    servidor_ = new test::TestServer();
    servidor_->ExportRegistry();
  }
  static void TearDownTestSuite() {
    delete servidor_;
    servidor_ = nullptr;
  }

  // A failed ASSERT here skips the test body, but TearDown still runs; frm_ and datos_ may then be
  // null, which reset() accepts.
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "these tests run under a real X server (tests/support/with-xvfb.sh)";
    test::SetHostSessionGlobals(*servidor_);
    datos_ = std::make_unique<TDtmNmIcEnt>();
    // The form is given a raw pointer to the data module, so datos_ is created before it and
    // released after it in TearDown.
    frm_.reset(Application()->CreateForm<TFrmNmIcEnt>(nullptr, datos_.get()));
    frm_->show();
    frm_->activateWindow();
    // Activation comes back from the X server asynchronously, and QApplication::focusWidget() is
    // null until the window is active, so the focus checks need this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm_.get())) << "the window never became active";
  }
  void TearDown() override {
    frm_.reset();
    datos_.reset();
    ResetSessionGlobals();
  }

  static inline test::TestServer *servidor_ = nullptr;
  std::unique_ptr<TDtmNmIcEnt> datos_;
  std::unique_ptr<TFrmNmIcEnt> frm_;
};

TEST_F(TecladoX11, EditingKeysEditTheFilteredFields) {
  test::EditingKeysAlwaysWork(*frm_);
  // Typed characters are still filtered.
  frm_->EdtNroDocu->clear();
  frm_->EdtNroDocu->setFocus();
  // The letter, the slash and the hyphen are dropped one by one, so the seven keys leave 1, 0, 0
  // and 1.
  QTest::keyClicks(frm_->EdtNroDocu, QStringLiteral("1a0/0-1"));
  EXPECT_EQ(frm_->EdtNroDocu->text(), QStringLiteral("1001"));
}

TEST_F(TecladoX11, TheScreenOpensOnTheFirstDateAndTabStopsOnlyWhereItCanBeSeen) {
  EXPECT_EQ(QApplication::focusWidget(), frm_->EdtFecInic)
      << "focus on " << Nombre(QApplication::focusWidget()).toStdString();
  // Once round the Tab road: every stop a visible, enabled control; the first ones the inputs
  // in order; never the scroll area.
  QStringList camino;
  QWidget *inicio = QApplication::focusWidget();
  // The limit of 40 keeps a Tab order that never comes back to the start from looping forever.
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    // Leaving before the append keeps the starting edit out of camino, which therefore begins with
    // the second stop.
    if (f == inicio)
      break;
    camino << Nombre(f);
    EXPECT_TRUE(f->isVisible() && f->isEnabled()) << Nombre(f).toStdString();
    EXPECT_NE(f, frm_->ScrollBox) << "the scroll area is an invisible stop";
  }
  // The whole path is printed when it is too short. Past the sixth stop the order is free: later
  // stops are checked in the loop only for being visible, enabled and not the scroll area.
  ASSERT_GE(camino.size(), 6) << camino.join(u' ').toStdString();
  EXPECT_EQ(camino.mid(0, 6),
            QStringList({QStringLiteral("EdtFecFina"), QStringLiteral("cmbEmpresa"),
                         QStringLiteral("EdtNroDocu"), QStringLiteral("EdtObsErva"),
                         QStringLiteral("QSDBQbe1"), QStringLiteral("BitBtnAcepta")}))
      << camino.join(u' ').toStdString();
}

TEST_F(TecladoX11, EnterOnAFocusedButtonPressesIt) {
  // Only the document is filled in; the dates stay as the form set them when it was created.
  frm_->EdtNroDocu->setText(QStringLiteral("1001"));
  frm_->QSDBQbe1->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), frm_->QSDBQbe1);
  QTest::keyClick(frm_->QSDBQbe1, Qt::Key_Return);
  EXPECT_TRUE(datos_->QryNmIcEnt->Active()) << "Enter did not press the query button";
  EXPECT_GT(datos_->QryNmIcEnt->RecordCount(), 0);
}

TEST_F(TecladoX11, MnemonicsAreUniqueAndReachTheirControls) {
  // Groups widget names by mnemonic, so a list with two names is a clash.
  std::map<QKeySequence, QStringList> usos;
  for (QWidget *w : frm_->findChildren<QWidget *>()) {
    QString texto;
    if (auto *l = qobject_cast<QLabel *>(w); l && l->buddy())
      texto = l->text();
    else if (auto *b = qobject_cast<QAbstractButton *>(w))
      texto = b->text();
    // Text without a mnemonic, or the empty text left for other kinds of widget, gives an empty
    // sequence and is skipped; "&Errores" gives Alt+E.
    const QKeySequence tecla = QKeySequence::mnemonic(texto);
    if (!tecla.isEmpty())
      usos[tecla] << Nombre(w);
  }
  for (const auto &[tecla, controles] : usos)
    EXPECT_EQ(controles.size(), 1)
        << tecla.toString().toStdString() << " is used by " << controles.join(u' ').toStdString();
  // The company label's letter takes the focus to the selector.
  QTest::keyClick(frm_.get(), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), frm_->cmbEmpresa)
      << "focus on " << Nombre(QApplication::focusWidget()).toStdString();
}

} // namespace
} // namespace nm
