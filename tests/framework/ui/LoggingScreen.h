#pragma once

// A screen as the suite's derive from the base form: its handlers run the base ones in the
// documented place and note what ran, for the tests of the base form.

#include "framework/ui/UGnProce.h"

#include <QStringList>

namespace nm::test {

class LoggingScreen : public TFrmFormaProcesos {
public:
  QStringList log;
  void FormCreate(QObject *Sender) override {
    log << QStringLiteral("screen create");
    TFrmFormaProcesos::FormCreate(Sender);
  }
  void cmbEmpresaChange(QObject *Sender) override {
    TFrmFormaProcesos::cmbEmpresaChange(Sender);
    log << QStringLiteral("screen company %1").arg(Application()->Tag);
  }
};

} // namespace nm::test
