#pragma once

// Password hashes of the users table: Argon2id in libsodium's text form ("$argon2id$v=19$..."),
// salted, with the work factors inside the text, so a hash made with other factors still checks.

#include <QString>

namespace nm {

// Work factors for new hashes: libsodium's "interactive" or "moderate" levels.
enum class TPasswordStrength { Interactive, Moderate };

// EInOutError when the machine cannot give the memory the hash needs.
QString HashPassword(const QString &password,
                     TPasswordStrength strength = TPasswordStrength::Interactive);
// True when the password matches the hash; false for a wrong password or a text that is not a
// hash of ours.
bool VerifyPassword(const QString &password, const QString &hash);
// A hash that matches no password, checked against when a user does not exist so that a
// missing user and a wrong password take the same time.
const QString &DummyPasswordHash();

} // namespace nm
