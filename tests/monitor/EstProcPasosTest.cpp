#include "monitor/EstProcPasos.h"

#include <gtest/gtest.h>

#include <vector>

namespace nm::estproc {
namespace {

struct Canal {
  int rojo;
  int verde;
};

// One refresh per record, 1..count, on a gauge whose maximum is the count.
std::vector<Canal> Secuencia(int32_t cantidad) {
  TCanalesColor canales;
  const double paso = PasoDeColor(cantidad);
  std::vector<Canal> vistos;
  for (int32_t hecho = 1; hecho <= cantidad; ++hecho) {
    AvanzarColor(canales, paso, hecho, cantidad);
    vistos.push_back({static_cast<int>(canales.Rojo), static_cast<int>(canales.Verde)});
  }
  return vistos;
}

TEST(EstProcColor, SequencesMoveOneStepPerRefresh) {
  struct Caso {
    int32_t cantidad;
    std::vector<Canal> esperado;
    int32_t colorFinal;
  };
  const std::vector<Caso> casos = {
      // Exactly half done (5 of 10) still raises red; the run ends pure red.
      {10,
       {{51, 255},
        {102, 255},
        {153, 255},
        {204, 255},
        {255, 255},
        {255, 204},
        {255, 153},
        {255, 102},
        {255, 51},
        {255, 0}},
       255},
      // Step 170: green would fall to -85 and stops at 0, so red never reaches 255.
      {3, {{170, 255}, {170, 85}, {170, 0}}, 170},
  };
  for (const Caso &caso : casos) {
    const auto visto = Secuencia(caso.cantidad);
    ASSERT_EQ(visto.size(), caso.esperado.size());
    for (size_t i = 0; i < visto.size(); ++i) {
      EXPECT_EQ(visto[i].rojo, caso.esperado[i].rojo)
          << "records " << caso.cantidad << ", refresh " << i + 1;
      EXPECT_EQ(visto[i].verde, caso.esperado[i].verde)
          << "records " << caso.cantidad << ", refresh " << i + 1;
    }
    TCanalesColor final{static_cast<double>(visto.back().rojo),
                        static_cast<double>(visto.back().verde)};
    EXPECT_EQ(final.Color(), caso.colorFinal) << "records " << caso.cantidad;
  }
}

TEST(EstProcColor, StepAndComposition) {
  EXPECT_DOUBLE_EQ(PasoDeColor(250), 2.04);
  EXPECT_DOUBLE_EQ(PasoDeColor(3), 170.0);
  // No records: no step, so the refreshes leave the gauge green instead of jumping to yellow.
  EXPECT_EQ(PasoDeColor(0), 0.0);
  TCanalesColor canales;
  AvanzarColor(canales, PasoDeColor(0), 0, 0);
  EXPECT_EQ(canales.Color(), 65280);

  EXPECT_EQ(ComponerColor(0, 255, 0), 65280);
  EXPECT_EQ(ComponerColor(255, 0, 0), 255);
  EXPECT_EQ(ComponerColor(255, 255, 0), 65535);
  // Each channel keeps its low 8 bits only.
  EXPECT_EQ(ComponerColor(256 + 1, 512 + 2, 3), 1 + 2 * 256 + 3 * 65536);
}

TEST(EstProcColor, ItemText) {
  EXPECT_EQ(TextoItem(0, 250), QStringLiteral("0 de 250"));
  EXPECT_EQ(TextoItem(12, 300), QStringLiteral("12 de 300"));
}

} // namespace
} // namespace nm::estproc
