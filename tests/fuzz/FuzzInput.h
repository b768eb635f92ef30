#pragma once

// Fuzz input as the text a user or a host would hand over: UTF-8, or UTF-16 when it starts with
// a zero byte, so both ASCII-heavy and arbitrary code-unit inputs are covered.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline QString FuzzText(const uint8_t *data, size_t size) {
  if (size > 0 && data[0] == 0) {
    std::u16string units((size - 1) / 2, u'\0');
    std::memcpy(units.data(), data + 1, units.size() * sizeof(char16_t));
    return QString::fromStdU16String(units);
  }
  return QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}
