// Date, time and number texts typed by users, and patterns taken from settings: the parsers
// either give a value or refuse, and formatting any pattern never crashes.

#include "platform/DateFormat.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"
#include "tests/fuzz/FuzzInput.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = FuzzText(data, size).left(4096);
  nm::TDateTime date = 0;
  if (nm::TryStrToDate(text, date) && (date < nm::MinDateTime || date > nm::MaxDateTime))
    std::abort();
  nm::TryStrToTime(text, date);
  nm::TryStrToDateTime(text, date);
  double number = 0;
  nm::TryStrToFloat(text, number);
  int32_t integer = 0;
  nm::TryStrToInt(text, integer);
  int64_t wide = 0;
  nm::TryStrToInt64(text, wide);
  try {
    nm::FormatDateTime(text.left(256), 45356.5880);
    nm::FormatFloat(text.left(256), std::isfinite(number) ? number : 1234.5);
  } catch (const nm::Exception &) {
    // a pattern the runtime refuses is a clear error, not a crash
  }
  return 0;
}
