// The monitor in remote mode: the run's row of GN_RGPRO read through a real application server,
// the server's clock for the elapsed time, the refresh timer.

#include "framework/data/Params.h"
#include "framework/remote/RunMessages.h"
#include "monitor/UEstProc.h"
#include "platform/DateTime.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>

namespace nm {
namespace {

class EstProcRemoto : public ::testing::Test {
protected:
  void SetUp() override {
    LiberarEstado();
    servidor_.Configure(cnx_);
    cnx_.Open();
    Variant login = servidor_.LoginData(), respuesta = VarArrayOf(TVariantList{});
    QString mensaje;
    ASSERT_EQ(cnx_.AppServer().ProgramLogin(login, respuesta, mensaje).AsInteger(), 0)
        << mensaje.toStdString();
    sesion_ = LoginReply::FromVariant(respuesta).sessionId;
  }
  void TearDown() override { LiberarEstado(); }

  void Registrar(int32_t sesion, const QString &marca, int32_t nroRegi, double numRgpr,
                 const QString &nombre, const QString &descripcion) {
    TParams p;
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("RMT_IPRO")).SetAsInteger(sesion);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("NRO_REGI")).SetAsInteger(nroRegi);
    p.CreateParam(TFieldType::ftString, QStringLiteral("NOM_EMPL")).SetAsString(nombre);
    p.CreateParam(TFieldType::ftString, QStringLiteral("RES_RGPR")).SetAsString(marca);
    p.CreateParam(TFieldType::ftString, QStringLiteral("DES_RGPR")).SetAsString(descripcion);
    p.CreateParam(TFieldType::ftFloat, QStringLiteral("NUM_RGPR")).SetAsFloat(numRgpr);
    p.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(servidor_.User());
    servidor_.Database().ExecSQL(
        QStringLiteral("INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, "
                       "COD_USUA, COD_PROG, RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR) VALUES "
                       "(:RMT_IPRO, 1, 79456123, :NOM_EMPL, :NRO_REGI, :COD_USUA, 'QNmIcEnt', "
                       ":RES_RGPR, :DES_RGPR, CURRENT_TIMESTAMP, :NUM_RGPR)"),
        p);
  }

  test::TestServer servidor_;
  SDCOMConnection cnx_;
  int32_t sesion_ = 0;
  TGauge barra_;
  QLabel info_, tiempo_, item_, descripcion_;
};

TEST_F(EstProcRemoto, RefreshReadsTheRunsRowThroughTheServer) {
  Registrar(sesion_, QStringLiteral("A"), 40, 250, QStringLiteral("  OTRO  "),
            QStringLiteral("Paso A"));
  Registrar(sesion_, QStringLiteral("B"), 150, 300, QStringLiteral("  GÓMEZ RUIZ, ANA  "),
            QStringLiteral("  Agrupando movimientos  "));

  InicEstado(&barra_, 250, &info_, &tiempo_, &item_, &descripcion_, false);
  EXPECT_FALSE(gEstTimer->Timer()->isActive());

  // Started a day, two hours and three minutes ago by the server's clock.
  const TDateTime ahora = cnx_.AppServer().BuscarFechaServidor().AsDate();
  const TDateTime inicio = ahora - 1.0 - (2.0 * 60 + 3.0) / MinsPerDay;
  QElapsedTimer reloj;
  reloj.start();
  // The key picks the row by its marker without regard to case.
  gEstTimer->ActualizarEstado(&cnx_, 1, sesion_, &barra_, &info_, &tiempo_, &item_, inicio, nullptr,
                              QStringLiteral(" b "));
  // A remote refresh leaves the server two pauses before the next one.
  EXPECT_GE(reloj.elapsed(), 2 * TEstTimer::kPausaMs);

  EXPECT_EQ(info_.text(), QStringLiteral("79456123 GÓMEZ RUIZ, ANA"));
  EXPECT_TRUE(tiempo_.text().startsWith(QStringLiteral("1D:2H:3M:")))
      << tiempo_.text().toStdString();
  EXPECT_EQ(item_.text(), QStringLiteral("150 de 300"));
  EXPECT_EQ(descripcion_.text(), QStringLiteral("Agrupando movimientos"));
  EXPECT_EQ(barra_.MaxValue(), 300);
  EXPECT_EQ(barra_.Progress(), 150);
  // One step at 150 of 300 (half done): red rises by 255 / 125.
  EXPECT_EQ(barra_.ForeColor(), RGB(2, 255, 0));
  EXPECT_EQ(gEstTimer->CodEmpl(), 79456123.0);
  EXPECT_TRUE(gEstTimer->Timer()->isActive()) << "remote mode polls on";
  EXPECT_EQ(gEstTimer->Timer()->interval(), 10000);

  // The timer's tick refreshes again; the colour moves although nothing advanced.
  gEstTimer->TimerActualizar(gEstTimer->Timer());
  EXPECT_EQ(barra_.ForeColor(), RGB(4, 255, 0));

  gEstTimer->FinalizarEstado();
  EXPECT_FALSE(gEstTimer->Timer()->isActive());
}

TEST_F(EstProcRemoto, ARunWithNoProgressChangesNothing) {
  Registrar(sesion_, QStringLiteral("A"), 0, 250, QStringLiteral("NADIE"), QStringLiteral("x"));
  InicEstado(&barra_, 250, &info_, &tiempo_, &item_, &descripcion_, false);
  gEstTimer->ActualizarEstado(&cnx_, 1, sesion_, &barra_, &info_, &tiempo_, &item_, Now(), nullptr,
                              QString());
  EXPECT_EQ(info_.text(), QString());
  EXPECT_EQ(tiempo_.text(), QStringLiteral("0D:0H:0M:0S"));
  EXPECT_EQ(item_.text(), QStringLiteral("0 de 250"));
  EXPECT_EQ(descripcion_.text(), QStringLiteral("Procesando..."));
  EXPECT_EQ(barra_.ForeColor(), 65280u);
  gEstTimer->FinalizarEstado();
}

TEST_F(EstProcRemoto, AFailedFirstRefreshLeavesTheTimerStopped) {
  InicEstado(&barra_, 10, &info_, &tiempo_, &item_, nullptr, false);
  // A session that is not this login's: the server refuses to show its registry.
  EXPECT_ANY_THROW(gEstTimer->ActualizarEstado(&cnx_, 1, sesion_ + 1, &barra_, &info_, &tiempo_,
                                               &item_, Now(), nullptr, QString()));
  EXPECT_FALSE(gEstTimer->Timer()->isActive());
}

} // namespace
} // namespace nm
