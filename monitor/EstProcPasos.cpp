/*
 * Computes the gauge colour and the item text without touching a widget; the caller keeps the
 * channels from one refresh to the next.
 */
#include "monitor/EstProcPasos.h"

#include <cmath>

namespace nm::estproc {

int32_t ComponerColor(int rojo, int verde, int azul) {
  return (rojo & 0xFF) + (verde & 0xFF) * 256 + (azul & 0xFF) * 65536;
}

double PasoDeColor(int32_t cantRegistros) {
  if (cantRegistros <= 0)
    return 0;
  // For 100 records the step is 255 / 50 = 5.1, so fifty steps take a channel across its range.
  return 255.0 / (static_cast<double>(cantRegistros) / 2.0);
}

int32_t TCanalesColor::Color() const {
  return ComponerColor(static_cast<int>(std::trunc(Rojo)), static_cast<int>(std::trunc(Verde)), 0);
}

void AvanzarColor(TCanalesColor &canales, double paso, int32_t progreso, int32_t maximo) {
  const double razon = maximo > 0 ? static_cast<double>(progreso) / maximo : 0.0;
  // At 50 of 100 red still rises; green starts to fall at 51.
  if (razon > 0.5) {
    canales.Verde -= paso;
    if (canales.Verde < 0)
      canales.Verde = 0;
  } else {
    canales.Rojo += paso;
    if (canales.Rojo > 255)
      canales.Rojo = 255;
  }
}

QString TextoItem(int32_t hechos, int32_t total) {
  return QString::number(hechos) + QStringLiteral(" de ") + QString::number(total);
}

} // namespace nm::estproc
