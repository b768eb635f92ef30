#pragma once

// The demo data set that `nmicent-server init --demo` loads: two companies, each with three
// payroll documents over one month that show the three outcomes of a generation run:
//
//   company 1 "Compañía Andina de Servicios S.A.":  1001 clean, 1002 does not balance
//                                                   after rounding to cents, 1003 has
//                                                   movements that fail validation;
//   company 2 "Distribuidora Núñez & Peña Ltda.":   2001, 2002, 2003 likewise.
//
// FillDemoData writes the companies (GN_EMPRE, NM_PARCO), the program master row of the screen
// (GN_PROGR "QNmIcEnt"), the accounting parameters (NM_NCMCO, NM_NCRCO), the process names
// (NM_NCIPR) and the movements (NM_NCMOV), in one transaction. The users, their passwords and
// their companies are the init command's (it gives each demo user both companies).

#include "platform/DateTime.h"

#include <QString>
#include <QVector>

#include <cstdint>

namespace nm {
class SDatabase;
}

namespace nm::generation {

enum class DemoOutcome { Clean, Unbalanced, Faults };

struct DemoDocument {
  int16_t company;
  QString document;
  DemoOutcome outcome;
};

QVector<DemoDocument> DemoDocuments();
QVector<int16_t> DemoCompanies();

// `month`: any day of the month the movements fall in (the current month by default, so the
// screen's default dates show them). The schema must be applied. Running it again adds nothing:
// a company that already has demo documents is left as it is, and rows that exist (a company, a
// program, a parameter) are kept, never replaced.
void FillDemoData(SDatabase &database, TDateTime month = Date());

} // namespace nm::generation
