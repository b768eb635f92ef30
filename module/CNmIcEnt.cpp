// The module's C entry points. Each converts its C arguments, does its work through Modulo.h and
// is a wall: no C++ exception crosses into the host; the error is shown by the application's
// standard error display instead.

#include "module/CNmIcEnt.h"

#include "framework/ui/Forms.h"
#include "framework/ui/Guard.h"
#include "framework/ui/UGnProce.h"
#include "module/Modulo.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"
#include "platform/WinText.h"

#include <QApplication>

#include <cstdio>

namespace {

using namespace nm;

QString fromBstr(NmBSTR text) {
  return text ? FromBSTR(text) : QString();
}
QString fromWide(const NmWideChar *text) {
  return text ? FromWide(text) : QString();
}

uint32_t load(int32_t hostHandle, const QString &protocol, const QString &alias,
              const QString &server, const QString &user, const QString &password,
              const QString &company, const QString &parameters, const QString &version) {
  // Without the host's QApplication there is neither a screen nor a box to tell why.
  if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
    std::fputs("CNmIcEnt: el programa anfitrión no creó su QApplication; el módulo no se carga.\n",
               stderr);
    return 0;
  }
  uint32_t handle = 0;
  RunGuarded([&] {
    CargarSesion(hostHandle, protocol, alias, server, user, password, company, parameters, version);
    CrearModulo();
    // The native window comes into being here if it does not exist yet.
    handle = static_cast<uint32_t>(gFrmNmIcEnt->winId());
  });
  return handle;
}

void storeBstr(NmBSTR *result, const char16_t *value) {
  if (!result)
    return;
  RunGuarded([&] {
    if (!SysReAllocString(result, QString::fromUtf16(value)))
      throw Exception(QStringLiteral("No hay memoria suficiente para el texto del resultado."));
  });
}

} // namespace

uint32_t QOpLoadDll(int32_t hostHandle, NmBSTR protocol, NmBSTR alias, NmBSTR server, NmBSTR user,
                    NmBSTR password, NmBSTR company, NmBSTR parameters, NmBSTR version) {
  return load(hostHandle, fromBstr(protocol), fromBstr(alias), fromBstr(server), fromBstr(user),
              fromBstr(password), fromBstr(company), fromBstr(parameters), fromBstr(version));
}

uint32_t QOpLoadDllW(int32_t hostHandle, const NmWideChar *protocol, const NmWideChar *alias,
                     const NmWideChar *server, const NmWideChar *user, const NmWideChar *password,
                     const NmWideChar *company, const NmWideChar *parameters,
                     const NmWideChar *version) {
  return load(hostHandle, fromWide(protocol), fromWide(alias), fromWide(server), fromWide(user),
              fromWide(password), fromWide(company), fromWide(parameters), fromWide(version));
}

void QOpUnLoadDll(void) {
  RunGuarded([] { DescargarModulo(); });
  // The application object is made of this library's code, which the host unloads next.
  FreeApplication();
}

void getServerGuidNet(NmBSTR *result) {
  storeBstr(result, kServerGUIDNet);
}
void getServerNameNet(NmBSTR *result) {
  storeBstr(result, kServerNameNet);
}
void getServerPublicT(NmBSTR *result) {
  storeBstr(result, kPublicKeyToken);
}

void getServerGuidNetW(const NmWideChar **result) {
  if (result)
    *result = kServerGUIDNet;
}
void getServerNameNetW(const NmWideChar **result) {
  if (result)
    *result = kServerNameNet;
}
void getServerPublicTW(const NmWideChar **result) {
  if (result)
    *result = kPublicKeyToken;
}

void CambiarAltura(int32_t height) {
  RunGuarded([&] {
    if (gFrmNmIcEnt)
      gFrmNmIcEnt->CambiarAltura(height);
  });
}

void CambiarTamano(int32_t width, int32_t height) {
  RunGuarded([&] {
    if (gFrmNmIcEnt)
      gFrmNmIcEnt->CambiarTamano(width, height);
  });
}

void CambiarTamanoW(const NmWideChar *width, const NmWideChar *height) {
  RunGuarded([&] {
    // Both texts are converted before anything is resized.
    const int32_t w = StrToInt(width ? FromCountedString(width) : QString());
    const int32_t h = StrToInt(height ? FromCountedString(height) : QString());
    if (gFrmNmIcEnt)
      gFrmNmIcEnt->CambiarTamano(w, h);
  });
}
