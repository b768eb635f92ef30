/*
 * Opens a module library and resolves its three entry points at construction, so an object that
 * exists has them all ready to call.
 */
#include "host/ModuleLoader.h"

#include "platform/Exception.h"

#include <QFile>

#include <dlfcn.h>

namespace nm::host {

TModuleLibrary::TModuleLibrary(const QString &path) : path_(path) {
  // RTLD_NOW makes unresolved functions fail here, not at a later call.
  handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_)
    throw Exception(QStringLiteral("No se pudo cargar el módulo %1: %2")
                        .arg(path, QString::fromLocal8Bit(dlerror())));
  try {
    LoadW = reinterpret_cast<decltype(LoadW)>(find("QOpLoadDllW"));
    UnLoad = reinterpret_cast<decltype(UnLoad)>(find("QOpUnLoadDll"));
    Tamano = reinterpret_cast<decltype(Tamano)>(find("CambiarTamano"));
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the handle is closed here.
    dlclose(handle_);
    throw;
  }
}

TModuleLibrary::~TModuleLibrary() {
  if (handle_)
    dlclose(handle_);
}

void *TModuleLibrary::find(const char *name) {
  dlerror();
  void *symbol = dlsym(handle_, name);
  if (!symbol)
    throw Exception(QStringLiteral("El módulo %1 no tiene la función %2.")
                        .arg(path_, QString::fromLatin1(name)));
  return symbol;
}

} // namespace nm::host
