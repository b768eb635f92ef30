#include "library/UGnLibre.h"

namespace nm {

TDtmGnLibre::TDtmGnLibre(QObject *owner) : QObject(owner) {
  // ---- construction of the connection section ----
  // ---- construction of the error log section ----
}

TDtmGnLibre::~TDtmGnLibre() = default;

// ---- calendar section ----

// ---- end of calendar section ----

// ---- connection section ----

// ---- end of connection section ----

// ---- error log section ----

// ---- end of error log section ----

// ---- lookup section ----

// ---- end of lookup section ----

// ---- report section ----

// ---- end of report section ----

} // namespace nm
