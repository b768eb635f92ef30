/*
 * Checks the memory layout of two kinds of wide string and the form of generated GUID text. Both
 * string kinds keep a 4-byte length just before the characters, in bytes for BSTR and in
 * characters for counted strings. Each allocation is released by the function of its own kind.
 */
#include "platform/WinText.h"
#include "platform/Guid.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace nm {
namespace {

TEST(WinText, BstrLayoutHasTheByteLengthBeforeTheCharacters) {
  const QString text = QStringLiteral("Nómina €");
  BSTR b = ToBSTR(text);
  ASSERT_NE(b, nullptr);
  uint32_t prefix;
  // The pointer addresses the first character, so the prefix is copied from the four bytes before
  // it; 8 characters give 16.
  std::memcpy(&prefix, reinterpret_cast<const char *>(b) - 4, 4);
  EXPECT_EQ(prefix, uint32_t(text.size() * 2));
  EXPECT_EQ(SysStringLen(b), uint32_t(text.size()));
  EXPECT_EQ(SysStringByteLen(b), uint32_t(text.size() * 2));
  EXPECT_EQ(b[text.size()], 0) << "terminated for callers that read it as a wide pointer";
  EXPECT_EQ(FromBSTR(b), text);
  EXPECT_EQ(FromWide(b), text);
  SysFreeString(b);

  // Embedded zeros survive, since the length comes from the prefix.
  const char16_t raw[] = {u'a', 0, u'b'};
  BSTR z = SysAllocStringLen(raw, 3);
  EXPECT_EQ(FromBSTR(z), QString::fromUtf16(raw, 3));
  // FromWide ignores the prefix and stops at the first zero.
  EXPECT_EQ(FromWide(z), QStringLiteral("a"));
  // Reallocation replaces the pointer through its address, so only the new one is freed below.
  EXPECT_TRUE(SysReAllocString(&z, QStringLiteral("otro")));
  EXPECT_EQ(FromBSTR(z), QStringLiteral("otro"));
  SysFreeString(z);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(FromBSTR(nullptr), QString());
  SysFreeString(nullptr);
  // An empty text still yields a real allocation that must be freed, unlike a null source.
  BSTR e = ToBSTR(QString());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(SysStringLen(e), 0u);
  SysFreeString(e);
  BSTR w = SysAllocString(u"hola");
  EXPECT_EQ(SysStringLen(w), 4u);
  SysFreeString(w);
}

TEST(WinText, CountedStringsHaveTheCharacterCountBefore) {
  const QString text = QStringLiteral("Año");
  WideChar *c = AllocCountedString(text);
  int32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<const char *>(c) - 4, 4);
  EXPECT_EQ(prefix, 3);
  EXPECT_EQ(CountedStringLen(c), 3);
  EXPECT_EQ(FromCountedString(c), text);
  FreeCountedString(c);
  EXPECT_EQ(FromCountedString(nullptr), QString());
  EXPECT_EQ(FromWide(nullptr), QString());
}

TEST(Guid, TextIsBracedUpperCaseAndFresh) {
  std::set<QString> seen;
  for (int i = 0; i < 50; ++i) {
    const QString g = CreateGuidText();
    EXPECT_EQ(g.size(), 38) << g.toStdString();
    EXPECT_TRUE(IsGuidText(g)) << g.toStdString();
    EXPECT_EQ(g, g.toUpper()) << g.toStdString();
    // Index 15 follows the brace, 8 digits, a dash, 4 digits and a dash, so it opens the third
    // group.
    EXPECT_EQ(g[15], QLatin1Char('4')) << "random version: " << g.toStdString();
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_TRUE(IsGuidText(QStringLiteral("{CA57A568-E356-4074-B9F3-6773DE263E7A}")));
  EXPECT_FALSE(IsGuidText(QStringLiteral("CA57A568-E356-4074-B9F3-6773DE263E7A")));
  EXPECT_FALSE(IsGuidText(QStringLiteral("{CA57A568-E356-4074-B9F3-6773DE263E7}")));
}

} // namespace
} // namespace nm
