#pragma once

// The identities of this module's application server and of its local bridge: the class
// identifiers and program names the class registry keys them by, and the bridge's public key
// token. Written once, here, for the module, the server, the bridge, the tests and the benches.

#include <QString>

namespace nm {

// As the module hands them to the host (wide C strings that live as long as the library).
inline constexpr char16_t kServerClassIdText[] = u"{CA57A568-E356-4074-B9F3-6773DE263E7A}";
inline constexpr char16_t kServerProgIdText[] = u"QNmIcEnt.QNmIcEntDmr";
inline constexpr char16_t kBridgeClassIdText[] = u"{5C683EE4-3015-4673-AB74-873AB64E9A48}";
inline constexpr char16_t kBridgeProgIdText[] = u"QNmIcEntBD.QNmIcEnt";
inline constexpr char16_t kBridgePublicKeyTokenText[] = u"9c04f1e7d2b83a65";

inline const QString kServerClassId = QString::fromUtf16(kServerClassIdText);
inline const QString kServerProgId = QString::fromUtf16(kServerProgIdText);
inline const QString kBridgeClassId = QString::fromUtf16(kBridgeClassIdText);
inline const QString kBridgeProgId = QString::fromUtf16(kBridgeProgIdText);
inline const QString kBridgePublicKeyToken = QString::fromUtf16(kBridgePublicKeyTokenText);

} // namespace nm
