#pragma once

// The progress monitor's arithmetic, kept out of the widgets: the gauge colour that moves one
// step per refresh (green, rising red up to yellow while at most half done, then falling green
// towards red) and the texts of its labels.

#include <QString>

#include <cstdint>

namespace nm::estproc {

// Colour value red + green * 256 + blue * 65536, each channel taken as its low 8 bits.
int32_t ComponerColor(int rojo, int verde, int azul = 0);

// Amount one refresh moves a channel: 255 / (count / 2) in floating point. A run of no records
// (or a nonsensical negative count) has no step at all, so the gauge stays green.
double PasoDeColor(int32_t cantRegistros);

// Red and green channels of the gauge, 0..255, as doubles because the step is fractional.
struct TCanalesColor {
  double Rojo = 0;
  double Verde = 255;

  // Colour value with each channel truncated.
  int32_t Color() const;
};

// One colour step for a gauge at progreso of maximo: past half done the green falls (not below
// 0), otherwise the red rises (not above 255). A gauge without a maximum counts as not started.
void AvanzarColor(TCanalesColor &canales, double paso, int32_t progreso, int32_t maximo);

// "<done> de <total>".
QString TextoItem(int32_t hechos, int32_t total);

// Texts of the labels right after a run is (re)initialised.
inline const QString kTiempoInicial = QStringLiteral("0D:0H:0M:0S");
inline const QString kDescripcionInicial = QStringLiteral("Procesando...");

} // namespace nm::estproc
