// The preview of a large document on the real screen against a real application server (in this
// process, on a real SQLite file): the rows come while the screen's event loop keeps turning, the
// count grows, the cursor is busy, and the clerk can cancel with Esc, which leaves the screen as
// it was before the preview. The rows, their order and their count are those of a plain read.

#include "framework/data/SClientDataSet.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/ui/Session.h"
#include "screen/DNmIcEnt.h"
#include "screen/PreviewFeed.h"
#include "screen/UNmIcEnt.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSession.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace nm {
namespace {

// 1001's movements copied 6000 times into document 1999: 1,008,000 rows.
const QString kGrande = QStringLiteral("1999");

class VistaPrevia : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    servidor_ = new test::TestServer();
    servidor_->ExportRegistry();
    servidor_->Database().ExecSQL(
        QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, "
                       "COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "6000) SELECT COD_EMPR, '1999', COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, "
                       "TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC + i, CAM_RELA, VAL_TRAN FROM "
                       "NM_NCMOV, n WHERE COD_EMPR = 1 AND NRO_DOCU = '1001'"));
  }
  static void TearDownTestSuite() {
    delete servidor_;
    servidor_ = nullptr;
  }

  void SetUp() override {
    test::SetHostSessionGlobals(*servidor_);
    datos_ = std::make_unique<TDtmNmIcEnt>();
    frm_.reset(Application()->CreateForm<TFrmNmIcEnt>(nullptr, datos_.get()));
    frm_->show();
    QApplication::setActiveWindow(frm_.get());
  }
  void TearDown() override {
    frm_.reset();
    datos_.reset();
    ResetSessionGlobals();
  }

  // What a timer of the screen's thread saw while the preview was read.
  struct Vista {
    QVector<qint64> ticks; // ms since the press, while rows were coming
    QVector<int> cuentas;  // the count label's figure at each of them
    bool cursorOcupado = true;
    bool cancelarVisible = true;
  };

  // Presses "Consultar" for the document; `durante` runs on each tick while rows come.
  Vista Consultar(const QString &documento, const std::function<void(int)> &durante = {}) {
    frm_->EdtNroDocu->setText(documento);
    Vista vista;
    QElapsedTimer reloj;
    QTimer mirar;
    mirar.setInterval(20);
    QObject::connect(&mirar, &QTimer::timeout, [&] {
      if (!frm_->PreviewFeed->Loading())
        return;
      const QString texto = frm_->LblNroRegistros->text();
      const int cuenta = texto.mid(texto.indexOf(u':') + 1).trimmed().toInt();
      if (cuenta == 0)
        return; // the server still runs the query: no rows yet
      vista.ticks << reloj.elapsed();
      vista.cuentas << cuenta;
      vista.cursorOcupado = vista.cursorOcupado && QApplication::overrideCursor() &&
                            QApplication::overrideCursor()->shape() == Qt::BusyCursor;
      vista.cancelarVisible = vista.cancelarVisible && frm_->BitBtnCancelar->isVisible();
      if (durante)
        durante(cuenta);
    });
    reloj.start();
    mirar.start();
    frm_->QSDBQbe1->click();
    return vista;
  }

  static inline test::TestServer *servidor_ = nullptr;
  std::unique_ptr<TDtmNmIcEnt> datos_;
  std::unique_ptr<TFrmNmIcEnt> frm_;
};

TEST_F(VistaPrevia, AMillionRowsComeWhileTheScreenKeepsTurning) {
  test::ModalAnswerer respuestas;
  const Vista vista = Consultar(kGrande);
  EXPECT_TRUE(respuestas.texts().isEmpty()) << respuestas.texts().join(u'|').toStdString();
  ASSERT_TRUE(datos_->QryNmIcEnt->Active());
  EXPECT_EQ(datos_->QryNmIcEnt->RecordCount(), 1008000);
  EXPECT_EQ(frm_->LblNroRegistros->text(), QStringLiteral("Nro. Registros: 1008000"));
  ASSERT_GE(vista.ticks.size(), 3) << "the timer hardly ran while the rows came";
  // A loop that reads the rows itself stands still for the whole read, or for every packet; one
  // gap of a busy machine's scheduler is tolerated, up to a second, so the test judges the screen
  // and not the machine's load.
  QVector<qint64> huecos;
  for (qsizetype i = 1; i < vista.ticks.size(); ++i)
    huecos << vista.ticks[i] - vista.ticks[i - 1];
  std::sort(huecos.begin(), huecos.end(), std::greater<>());
  EXPECT_LE(huecos.front(), 1000) << "the event loop stood still for " << huecos.front() << " ms";
  EXPECT_LE(huecos.size() > 1 ? huecos[1] : 0, 200)
      << "the event loop stood still twice, the second time for " << huecos[1] << " ms";
  EXPECT_LT(vista.cuentas.front(), vista.cuentas.back()) << "the count grows as rows come";
  EXPECT_TRUE(vista.cursorOcupado);
  EXPECT_TRUE(vista.cancelarVisible);
  // Over: the cursor and the buttons as before.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(frm_->BitBtnCancelar->isVisible());
  EXPECT_TRUE(frm_->BitBtnAcepta->isEnabled());
}

TEST_F(VistaPrevia, EscCancelsAndLeavesTheScreenUsable) {
  test::ModalAnswerer respuestas;
  bool enviado = false;
  Consultar(kGrande, [&](int cuenta) {
    if (enviado || cuenta < 50000)
      return;
    enviado = true;
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frm_.get(),
                    Qt::Key_Escape);
  });
  ASSERT_TRUE(enviado) << "the rows never reached 50000";
  EXPECT_TRUE(respuestas.texts().isEmpty())
      << "a cancel is no error: " << respuestas.texts().join(u'|').toStdString();
  EXPECT_FALSE(datos_->QryNmIcEnt->Active());
  EXPECT_EQ(frm_->LblNroRegistros->text(), QStringLiteral("Nro. Registros: 0 "));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(frm_->BitBtnCancelar->isVisible());
  EXPECT_FALSE(frm_->EdtNroDocu->isReadOnly());
  EXPECT_TRUE(frm_->QSDBQbe1->isEnabled());
  // The screen and its connection work on: the next preview is whole.
  Consultar(QStringLiteral("1001"));
  ASSERT_TRUE(datos_->QryNmIcEnt->Active());
  EXPECT_GT(datos_->QryNmIcEnt->RecordCount(), 0);
  EXPECT_TRUE(respuestas.texts().isEmpty()) << respuestas.texts().join(u'|').toStdString();
}

TEST_F(VistaPrevia, TheRowsAndTheirOrderAreThoseOfAPlainRead) {
  Consultar(QStringLiteral("1001"));
  SClientDataSet &vista = *datos_->QryNmIcEnt;
  ASSERT_TRUE(vista.Active());
  // The same statement and parameters read straight through the connection.
  SClientDataSet directa;
  directa.SetRemoteServer(frm_->DCOMCnction);
  directa.SetProviderName(vista.ProviderName());
  directa.SetCommandText(vista.CommandText());
  directa.Params() = vista.Params();
  directa.Open();
  ASSERT_EQ(directa.RecordCount(), vista.RecordCount());
  ASSERT_EQ(directa.FieldCount(), vista.FieldCount());
  for (int r = 0; r < vista.RecordCount(); ++r)
    for (int f = 0; f < vista.FieldCount(); ++f)
      ASSERT_EQ(VarToStr(directa.RowValue(r, f)), VarToStr(vista.RowValue(r, f)))
          << "row " << r << " field " << f;
}

} // namespace
} // namespace nm
