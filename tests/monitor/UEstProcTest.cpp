// The monitor on real widgets: a gauge and labels, in local mode fed by RegistrarProceso.

#include "monitor/UEstProc.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <memory>

namespace nm {
namespace {

// The monitor is given the addresses of these widgets, so they have to outlive it. As a fixture
// member they are destroyed only after TearDown has called LiberarEstado.
struct Pantalla {
  TGauge barra;
  QLabel info, tiempo, item, descripcion;
};

class EstProcTest : public ::testing::Test {
protected:
  // gEstTimer is global and keeps its label bindings from one run to the next, so it is released
  // on both sides of each test.
  void SetUp() override { LiberarEstado(); }
  void TearDown() override { LiberarEstado(); }

  // One registration of a local run; the rest of the row is fixed.
  void Registrar(int32_t nroRegi, int32_t numRgpr = 0, const QString &descripcion = {}) {
    // Goes through gEstTimer, so InicEstado must have run first. The employee code varies with the
    // record (record 13 gives 1033), which shows whose row was used last; the blanks around the
    // name check that it is trimmed.
    gEstTimer->RegistrarProceso(QStringLiteral("ANA"), QStringLiteral("QNmIcEnt"), 77, 3,
                                1020.0 + nroRegi, QStringLiteral("  PÉREZ GÓMEZ  "), nroRegi,
                                QStringLiteral("A"), descripcion, Now(), numRgpr);
  }

  Pantalla p;
};

TEST_F(EstProcTest, InitialStateOfARun) {
  // Both labels start with text of their own: info must be cleared, while descripcion must keep
  // its text because nullptr is passed in its place.
  p.info.setText(QStringLiteral("antes"));
  p.descripcion.setText(QStringLiteral("sin tocar"));
  InicEstado(&p.barra, 250, &p.info, &p.tiempo, &p.item, nullptr, false);
  ASSERT_NE(gEstTimer, nullptr);
  EXPECT_EQ(p.info.text(), QString());
  EXPECT_EQ(p.tiempo.text(), QStringLiteral("0D:0H:0M:0S"));
  EXPECT_EQ(p.item.text(), QStringLiteral("0 de 250"));
  EXPECT_EQ(p.descripcion.text(), QStringLiteral("sin tocar"));
  EXPECT_EQ(p.barra.MinValue(), 0);
  EXPECT_EQ(p.barra.MaxValue(), 250);
  EXPECT_EQ(p.barra.Progress(), 0);
  EXPECT_EQ(p.barra.ForeColor(), 65280u);
  // Red rises over the first half of the run and green falls over the second, so a step is 255 /
  // (250 / 2) = 2.04.
  EXPECT_DOUBLE_EQ(gEstTimer->PasosDeColor(), 2.04);
  ASSERT_NE(gEstTimer->Timer(), nullptr);
  EXPECT_FALSE(gEstTimer->Timer()->isActive());
  EXPECT_EQ(gEstTimer->Timer()->interval(), 10000);

  // A later run reuses the monitor; a description label given once stays bound.
  TEstTimer *primero = gEstTimer;
  // The last argument selects local mode, which the Registrar call below needs in order to have
  // any effect.
  InicEstado(&p.barra, 10, &p.info, &p.tiempo, &p.item, &p.descripcion, true);
  EXPECT_EQ(gEstTimer, primero);
  EXPECT_EQ(p.descripcion.text(), QStringLiteral("Procesando..."));
  InicEstado(&p.barra, 10, &p.info, &p.tiempo, &p.item, nullptr, true);
  Registrar(1, 0, QStringLiteral("Paso dos"));
  EXPECT_EQ(p.descripcion.text(), QStringLiteral("Paso dos"));
}

TEST_F(EstProcTest, LocalRunMovesTheColourOneStepPerRegistration) {
  struct Caso {
    int32_t registros;
    std::vector<TColor> colores; // after each registration 1..registros
  };
  // With 10 records the step is 51: five rises of red, then five falls of green. With 3 it is 170:
  // record 2 is already past the half of 1.5, and record 3 would take green from 85 below zero, so
  // it stops at 0.
  const std::vector<Caso> casos = {
      {10,
       {RGB(51, 255, 0), RGB(102, 255, 0), RGB(153, 255, 0), RGB(204, 255, 0), RGB(255, 255, 0),
        RGB(255, 204, 0), RGB(255, 153, 0), RGB(255, 102, 0), RGB(255, 51, 0), RGB(255, 0, 0)}},
      {3, {RGB(170, 255, 0), RGB(170, 85, 0), RGB(170, 0, 0)}},
  };
  for (const Caso &caso : casos) {
    InicEstado(&p.barra, caso.registros, &p.info, &p.tiempo, &p.item, &p.descripcion, true);
    // Local mode needs no connection. The 3 and 77 match the values in Registrar, which passes
    // them in the opposite order. This first refresh must not use up a colour step, or every
    // expected colour below would be one ahead.
    gEstTimer->ActualizarEstado(nullptr, 3, 77, &p.barra, &p.info, &p.tiempo, &p.item, Now(),
                                &p.descripcion, QString());
    for (int32_t n = 1; n <= caso.registros; ++n) {
      Registrar(n);
      EXPECT_EQ(p.barra.ForeColor(), caso.colores[static_cast<size_t>(n - 1)])
          << "records " << caso.registros << ", registration " << n;
      EXPECT_EQ(p.barra.Progress(), n);
      EXPECT_EQ(p.item.text(), QStringLiteral("%1 de %2").arg(n).arg(caso.registros));
    }
    EXPECT_EQ(p.info.text(), QStringLiteral("%1 PÉREZ GÓMEZ").arg(1020 + caso.registros));
    EXPECT_FALSE(gEstTimer->Timer()->isActive()) << "local mode never starts the timer";
  }
}

TEST_F(EstProcTest, RegistryRowsThatChangeTheTotalOrNothing) {
  InicEstado(&p.barra, 250, &p.info, &p.tiempo, &p.item, &p.descripcion, true);

  // No progress yet: nothing on screen moves, the colour included.
  Registrar(0, 0, QStringLiteral("no se muestra"));
  EXPECT_EQ(p.item.text(), QStringLiteral("0 de 250"));
  EXPECT_EQ(p.descripcion.text(), QStringLiteral("Procesando..."));
  EXPECT_EQ(p.barra.ForeColor(), 65280u);

  // A larger total from the registry becomes the gauge's maximum; the step stays.
  Registrar(12, 300, QStringLiteral("   "));
  EXPECT_EQ(p.barra.MaxValue(), 300);
  EXPECT_EQ(p.item.text(), QStringLiteral("12 de 300"));
  EXPECT_EQ(gEstTimer->CantRegis(), 300);
  // The step still comes from the 250 given to InicEstado; recomputed for 300 it would be 1.7.
  EXPECT_DOUBLE_EQ(gEstTimer->PasosDeColor(), 2.04);
  EXPECT_EQ(p.descripcion.text(), QStringLiteral("Procesando...")) << "blank description";

  // A registration without a total keeps the run's own count in the row.
  Registrar(13, 0);
  // The count that fills in for the zero is the 300 adopted from the previous registration, not
  // the initial 250.
  EXPECT_EQ(gEstTimer->Registro()->FieldByName(QStringLiteral("NUM_RGPR")).AsInteger(), 300);
  EXPECT_EQ(gEstTimer->Registro()->RecordCount(), 1) << "the registry keeps only the last row";
  EXPECT_EQ(gEstTimer->CodEmpl(), 1033.0);
}

TEST_F(EstProcTest, RegistrarProcesoInRemoteModeDoesNothing) {
  InicEstado(&p.barra, 10, &p.info, &p.tiempo, &p.item, &p.descripcion, false);
  Registrar(5, 20);
  EXPECT_EQ(p.barra.Progress(), 0);
  EXPECT_EQ(p.item.text(), QStringLiteral("0 de 10"));
  // The call returns without even opening the local registry dataset.
  EXPECT_EQ(gEstTimer->Registro()->Active(), false);
}

} // namespace
} // namespace nm
