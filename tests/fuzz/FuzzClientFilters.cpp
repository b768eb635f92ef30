// Client filter expressions come from callers' texts: a bad one is refused with the data layer's
// error, a good one evaluates against any record without a crash.

#include "framework/data/Filter.h"
#include "platform/Exception.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const nm::TFieldDefs defs = [] {
    nm::TFieldDefs d;
    d.Add(QStringLiteral("COD_EMPR"), nm::TFieldType::ftSmallint);
    d.Add(QStringLiteral("TXT_ERRO"), nm::TFieldType::ftString, 1024);
    d.Add(QStringLiteral("VAL_TRAN"), nm::TFieldType::ftFloat);
    d.Add(QStringLiteral("FEC_PROC"), nm::TFieldType::ftDateTime);
    return d;
  }();
  const QString text = FuzzText(data, size).left(4096);
  try {
    const nm::TFilterExpression filter(text, defs);
    const nm::Variant values[] = {nm::Variant(int16_t{5}), nm::Variant(QStringLiteral("<b>1:</b>")),
                                  nm::Variant(12.5), nm::Variant::Null()};
    filter.Matches([&](int i) { return values[i]; });
  } catch (const nm::Exception &) {
  }
  return 0;
}
