#pragma once

// What an operator sets up before the first run, without the demo: the module's row in the
// program master (GN_PROGR), which the run's error log names, and the companies (GN_EMPRE).

#include <QString>

#include <cstdint>
#include <optional>

namespace nm {

class SDatabase;

// The program code the screen logs in with and the error log writes.
inline constexpr char16_t kModuleProgram[] = u"QNmIcEnt";

// Adds the module's GN_PROGR row when it is missing; an existing row is kept as it is.
void RegisterModuleProgram(SDatabase &db);

struct TCompany {
  int16_t code = 0;
  QString name;
  double nit = 0;                  // the tax number, whole
  std::optional<int16_t> division; // COD_DIFL; unset keeps what the company had
};

// Creates the company or updates its name, tax number and (when given) division.
void SaveCompany(SDatabase &db, const TCompany &company);

bool CompanyExists(SDatabase &db, int16_t code);

} // namespace nm
