#include "appserver/login/Passwords.h"

#include "platform/Exception.h"

#include <sodium.h>

namespace nm {

namespace {

void initSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready)
    throw EInOutError(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
}

} // namespace

QString HashPassword(const QString &password, TPasswordStrength strength) {
  initSodium();
  QByteArray utf8 = password.toUtf8();
  char out[crypto_pwhash_STRBYTES];
  const bool moderate = strength == TPasswordStrength::Moderate;
  const int rc = crypto_pwhash_str(
      out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
      moderate ? crypto_pwhash_OPSLIMIT_MODERATE : crypto_pwhash_OPSLIMIT_INTERACTIVE,
      moderate ? crypto_pwhash_MEMLIMIT_MODERATE : crypto_pwhash_MEMLIMIT_INTERACTIVE);
  sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
  if (rc != 0)
    throw EInOutError(QStringLiteral("No hay memoria suficiente para calcular el resumen de la "
                                     "contraseña"));
  return QString::fromLatin1(out);
}

bool VerifyPassword(const QString &password, const QString &hash) {
  initSodium();
  const QByteArray stored = hash.trimmed().toLatin1();
  if (stored.isEmpty() || stored.size() >= static_cast<int>(crypto_pwhash_STRBYTES))
    return false;
  QByteArray utf8 = password.toUtf8();
  const int rc = crypto_pwhash_str_verify(stored.constData(), utf8.constData(),
                                          static_cast<unsigned long long>(utf8.size()));
  sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
  return rc == 0;
}

const QString &DummyPasswordHash() {
  // Made once per process from random bytes nobody knows.
  static const QString hash = [] {
    initSodium();
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    return HashPassword(
        QString::fromLatin1(QByteArray(reinterpret_cast<char *>(secret), sizeof secret).toHex()));
  }();
  return hash;
}

} // namespace nm
