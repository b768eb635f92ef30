#pragma once

// A module library opened with dlopen and the entry points the host calls. No C++ type crosses
// this boundary: only the C functions of module/CNmIcEnt.h.

#include "module/CNmIcEnt.h"

#include <QString>

namespace nm::host {

class TModuleLibrary {
public:
  // Opens the library and finds its entry points; throws Exception with a Spanish message that
  // names the file and what is missing.
  explicit TModuleLibrary(const QString &path);
  // Closes the library (the module must be unloaded first).
  ~TModuleLibrary();
  TModuleLibrary(const TModuleLibrary &) = delete;
  TModuleLibrary &operator=(const TModuleLibrary &) = delete;

  const QString &Path() const { return path_; }

  decltype(&::QOpLoadDllW) LoadW = nullptr;
  decltype(&::QOpUnLoadDll) UnLoad = nullptr;
  decltype(&::CambiarTamano) Tamano = nullptr;

private:
  void *find(const char *name);

  QString path_;
  void *handle_ = nullptr;
};

} // namespace nm::host
