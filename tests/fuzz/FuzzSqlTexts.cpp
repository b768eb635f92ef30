// Phrases and command texts that reach the text helpers from other programs' queries.

#include "library/calendar/SqlText.h"
#include "platform/Exception.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = FuzzText(data, size).left(8192);
  try {
    nm::texts::SepararPalabras(text);
    nm::texts::SentenciaWhere(text);
  } catch (const nm::Exception &) {
  }
  return 0;
}
