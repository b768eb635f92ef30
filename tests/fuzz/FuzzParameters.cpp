// The host's free parameter string: any text up to the parser's 32,767 characters must be split
// without a crash, and no word that begins with "AND" may stay in the list.

#include "framework/ui/Session.h"
#include "module/Modulo.h"
#include "platform/Strings.h"
#include "tests/fuzz/FuzzInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QString text = FuzzText(data, size).left(32767);
  nm::LeerParametros(text);
  if (!nm::gSlParams)
    std::abort();
  for (int i = 0; i < nm::gSlParams->Count(); ++i)
    if ((*nm::gSlParams)[i].left(3).toUpper() == QLatin1String("AND"))
      std::abort();
  // What stays is the first "AND" word, or nothing but blanks.
  if (!nm::Trim(text).isEmpty() && text.left(3).toUpper() != QLatin1String("AND"))
    std::abort();
  return 0;
}
