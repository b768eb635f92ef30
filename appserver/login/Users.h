#pragma once

// The users table (GN_USUAR) and the companies each user may log into (GN_USUEM).

#include <QList>
#include <QString>

#include <cstdint>

namespace nm {

class SDatabase;

// Creates the user or updates its name, type and password hash; adds the companies given (those
// it already had stay). One transaction. A code differing only in letter case from a stored one
// is that user: the stored code is kept and returned (the code given when the user is new).
QString SaveUser(SDatabase &db, const QString &user, const QString &name, const QString &type,
                 const QString &passwordHash, const QList<int16_t> &companies);

} // namespace nm
