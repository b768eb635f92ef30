#pragma once

// The demo data set of `nmicent-server init --demo`: companies, movements and accounting
// parameters of the generation, and the geographic tables of the lookups. Running it twice
// adds nothing the second time. Users are not created here: `nmicent-server adduser` makes them,
// with a password that never appears on a command line.

namespace nm {

class SDatabase;

void FillServerDemoData(SDatabase &db);
// Only the geographic tables (GN_PAISE, GN_DIVIP), when they are empty.
void FillDemoGeography(SDatabase &db);

} // namespace nm
