#pragma once

// Whether a message that travels as a variant array is, element for element, the one a shared
// builder makes: same count, and each element of the same variant type and value. A test that
// reads a message through its parser checks with it that nothing else travels beside the fields
// (the operation's name, a closing flag), without knowing their positions.

#include "platform/Variant.h"

#include <gtest/gtest.h>

namespace nm::test {

inline ::testing::AssertionResult SameElements(const Variant &actual, const Variant &expected) {
  if (!actual.IsArray() || actual.Count() != expected.Count())
    return ::testing::AssertionFailure() << "expected " << expected.Count() << " elements, got "
                                         << (actual.IsArray() ? actual.Count() : -1);
  // Byte arrays compare by their bytes (the variant's own comparison refuses them).
  const auto text = [](const Variant &v) {
    return v.IsByteArray() ? QStringLiteral("%1 bytes").arg(v.AsBytes().size()) : VarToStr(v);
  };
  for (int i = 0; i < expected.Count(); ++i) {
    const Variant a = actual.At(actual.LowBound() + i);
    const Variant e = expected.At(expected.LowBound() + i);
    const bool same =
        a.VarType() == e.VarType() && (e.IsByteArray() ? a.AsBytes() == e.AsBytes() : a == e);
    if (!same)
      return ::testing::AssertionFailure()
             << "element " << i << ": got «" << text(a).toStdString() << "» of type " << a.VarType()
             << ", expected «" << text(e).toStdString() << "» of type " << e.VarType();
  }
  return ::testing::AssertionSuccess();
}

} // namespace nm::test
