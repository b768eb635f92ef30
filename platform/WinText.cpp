/*
 * Keeps each string in one malloc block: a 32-bit prefix, the UTF-16 characters and a final 0,
 * with callers holding a pointer to the first character. Both string kinds go through
 * allocPrefixed and freePrefixed and differ only in the prefix: "abc" takes 12 bytes either way,
 * with prefix 6 as a BSTR and 3 as a counted string. Nothing in the block marks its kind, so it
 * must be read with the functions of the kind that allocated it.
 */
#include "platform/WinText.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace nm {

namespace {

// Allocates the 32-bit prefix, `length` characters and the final 0; returns the first character.
WideChar *allocPrefixed(const WideChar *text, uint32_t length, uint32_t prefix) {
  // SysAllocStringLen doubles the length before this check runs; a product that wrapped past 32
  // bits is never stored, because null is returned here.
  if (length > (std::numeric_limits<uint32_t>::max() - 8) / sizeof(WideChar))
    return nullptr;
  const size_t bytes = sizeof(uint32_t) + (size_t(length) + 1) * sizeof(WideChar);
  auto *block = static_cast<unsigned char *>(std::malloc(bytes));
  if (!block)
    return nullptr;
  std::memcpy(block, &prefix, sizeof prefix);
  auto *chars = reinterpret_cast<WideChar *>(block + sizeof(uint32_t));
  if (text)
    std::memcpy(chars, text, size_t(length) * sizeof(WideChar));
  else
    std::memset(chars, 0, size_t(length) * sizeof(WideChar));
  chars[length] = 0;
  return chars;
}

uint32_t prefixOf(const WideChar *chars) {
  uint32_t v;
  // Steps back over the prefix, so the pointer must be exactly the one allocPrefixed returned, and
  // not null.
  std::memcpy(&v, reinterpret_cast<const unsigned char *>(chars) - sizeof(uint32_t), sizeof v);
  return v;
}

void freePrefixed(WideChar *chars) {
  if (chars)
    std::free(reinterpret_cast<unsigned char *>(chars) - sizeof(uint32_t));
}

size_t wideLen(const WideChar *text) {
  size_t n = 0;
  while (text[n])
    ++n;
  return n;
}

} // namespace

BSTR SysAllocString(const WideChar *text) {
  if (!text)
    return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(wideLen(text)));
}

BSTR SysAllocStringLen(const WideChar *text, uint32_t length) {
  return allocPrefixed(text, length, length * static_cast<uint32_t>(sizeof(WideChar)));
}

void SysFreeString(BSTR bstr) {
  freePrefixed(bstr);
}

uint32_t SysStringByteLen(BSTR bstr) {
  return bstr ? prefixOf(bstr) : 0;
}
uint32_t SysStringLen(BSTR bstr) {
  return SysStringByteLen(bstr) / sizeof(WideChar);
}

bool SysReAllocString(BSTR *target, const QString &value) {
  // The copy is made before the old string is freed, so a failed allocation leaves *target as it
  // was.
  BSTR fresh = ToBSTR(value);
  if (!fresh)
    return false;
  SysFreeString(*target);
  *target = fresh;
  return true;
}

QString FromBSTR(BSTR bstr) {
  if (!bstr)
    return QString();
  // The length comes from the prefix, so 0 characters inside the text survive.
  return QString::fromUtf16(bstr, SysStringLen(bstr));
}

BSTR ToBSTR(const QString &value) {
  return SysAllocStringLen(reinterpret_cast<const WideChar *>(value.utf16()),
                           static_cast<uint32_t>(value.size()));
}

QString FromWide(const WideChar *text) {
  if (!text)
    return QString();
  return QString::fromUtf16(text, static_cast<qsizetype>(wideLen(text)));
}

WideChar *AllocCountedString(const QString &value) {
  const auto n = static_cast<uint32_t>(value.size());
  return allocPrefixed(reinterpret_cast<const WideChar *>(value.utf16()), n, n);
}

void FreeCountedString(WideChar *text) {
  freePrefixed(text);
}

int32_t CountedStringLen(const WideChar *text) {
  return text ? static_cast<int32_t>(prefixOf(text)) : 0;
}

QString FromCountedString(const WideChar *text) {
  if (!text)
    return QString();
  const int32_t n = CountedStringLen(text);
  // A size of -1 would make fromUtf16 search for the terminator instead of using the count.
  return n <= 0 ? QString() : QString::fromUtf16(text, n);
}

} // namespace nm
