#pragma once

// The module's session handoff and lifetime: what the load and unload entry points do, in
// C++ terms. CNmIcEnt.cpp only converts the C arguments and keeps errors from crossing into the
// host.

#include "framework/remote/ServerIdentity.h"

#include <QPointer>
#include <QString>

#include <cstdint>

class QObject;

namespace nm {

class TFrmFormaProcesos;

// Identities of this module's application server (framework/remote/ServerIdentity.h).
inline constexpr const char16_t *kServerGUID = kServerClassIdText;
inline constexpr const char16_t *kServerName = kServerProgIdText;
inline constexpr const char16_t *kServerGUIDNet = kBridgeClassIdText;
inline constexpr const char16_t *kServerNameNet = kBridgeProgIdText;
inline constexpr const char16_t *kPublicKeyToken = kBridgePublicKeyTokenText;

// Splits the parameter string T into words (kept in a new gSlParams) and leaves in T the first
// word that begins with "AND" in any letter case, or empty. A word is ended by a single space;
// one that starts with a double quote runs to the next double quote, spaces included, without
// the quotes.
void LeerParametros(QString &T);

// "version;date[;ignored]" into its version and date; no ";" leaves the date empty.
void SepararVersion(const QString &text, QString &version, QString &date);

// The host's values into the session globals, in the order the framework expects them, the
// parameter string parsed when it is not blank, the fixed server identities written.
void CargarSesion(int32_t hostHandle, const QString &protocol, const QString &alias,
                  const QString &server, const QString &user, const QString &password,
                  const QString &company, const QString &parameters, const QString &version);

// Creates the screen's data module, the library data module and the screen, in that order,
// owned by the application object. Errors go on to the caller.
void CrearModulo();

// Closes and frees the screen, then the library data module, then the screen's data module;
// what is already gone is skipped.
void DescargarModulo();

// The module's objects while loaded (null once freed).
extern QPointer<QObject> gDtmNmIcEnt;
extern QPointer<QObject> gDtmGnLibre;
extern QPointer<TFrmFormaProcesos> gFrmNmIcEnt;

} // namespace nm
