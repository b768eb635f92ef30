#pragma once

// TDtmGnLibre: the suite's general library data module. The suite's programs call its operations
// by these names and in this parameter order; the work itself lives in the parts under
// calendar/, errorlog/ and data/, which this facade forwards to.

#include <QObject>

namespace nm {

class TDtmGnLibre : public QObject {
  Q_OBJECT

public:
  explicit TDtmGnLibre(QObject *owner = nullptr);
  ~TDtmGnLibre() override;

  // ---- Calendar arithmetic, stopwatches, rounding and number texts, text operations ----

  // ---- end of calendar section ----

  // ---- Connection setup, server info, re-query helpers, ordering clauses ----

  // ---- end of connection section ----

  // ---- Error log, key allocator, flags log, file names ----

  // ---- end of error log section ----

  // ---- Lookup helpers ----

  // ---- end of lookup section ----

  // ---- Log cleanup and error report ----

  // ---- end of report section ----

private:
  // ---- state of the connection section ----

  // ---- state of the error log section ----

  // ---- state of the report section ----
};

} // namespace nm
