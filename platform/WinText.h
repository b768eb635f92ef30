#pragma once

// The Windows text types that the module's C exports pass, as a small layer of our own:
//  - BSTR: UTF-16 characters preceded by a 32-bit byte length and followed by a 0 character;
//    the pointer addresses the first character. SysAllocString* allocate, the caller frees with
//    SysFreeString. A null BSTR counts as the empty string.
//  - Wide pointer: a 0-terminated char16_t string owned by whoever passes it.
//  - Counted string: a 32-bit count of UTF-16 units stored just before the first character,
//    followed by a 0 character; the pointer addresses the first character.

#include <QString>

#include <cstdint>

namespace nm {

using WideChar = char16_t;
using PWideChar = WideChar *;
using BSTR = WideChar *;

// Copy of a 0-terminated string; a null pointer gives a null BSTR.
BSTR SysAllocString(const WideChar *text);
// `length` characters from text (or zeros when text is null).
BSTR SysAllocStringLen(const WideChar *text, uint32_t length);
// Frees a BSTR; null is allowed.
void SysFreeString(BSTR bstr);
// Characters and bytes of a BSTR from its prefix; 0 for null.
uint32_t SysStringLen(BSTR bstr);
uint32_t SysStringByteLen(BSTR bstr);
// Frees *target and stores a fresh copy of value; false when allocation failed.
bool SysReAllocString(BSTR *target, const QString &value);

// Conversions at the boundary.
QString FromBSTR(BSTR bstr);
// A new BSTR the caller frees (never null, even for '').
BSTR ToBSTR(const QString &value);
// Up to the first 0 character; null gives ''.
QString FromWide(const WideChar *text);

// Counted strings: allocate (caller frees with FreeCountedString), read, free.
WideChar *AllocCountedString(const QString &value);
void FreeCountedString(WideChar *text);
int32_t CountedStringLen(const WideChar *text);
QString FromCountedString(const WideChar *text);

} // namespace nm
