#pragma once

// The library's text and rounding operations that the interface file is built with, gathered in
// one place so that the record building depends on them through a single seam.

#include "platform/DateTime.h"

#include <QString>

#include <cstdint>

namespace nm::generation::fmt {

// Text of exactly `length` characters: cut by `cut` ("D" keeps the first characters, "I" the
// last) or filled with `fill` by `justify` ("D" fills on the left, "I" on the right).
QString CorregirLongitud(int16_t length, const QString &text, QChar cut, QChar fill, QChar justify);

// Whole part, separator, `decimals` digits of the fraction; an empty separator gives implied
// decimals.
QString FormatearNumero(long double number, const QString &separator, int16_t decimals);

// The date in the runtime's pattern language, placeholders compared without regard to case.
QString FormatearFecha(TDateTime date, const QString &pattern);

// The two-decimal currency rule.
long double RedondearVenez(long double number);

} // namespace nm::generation::fmt
