#pragma once

// Values as the database gives them back (QSqlQuery::value), as a field of a type stores them:
// below the datasets and the queries, which both read them.

#include "framework/data/FieldTypes.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

#include <QString>
#include <QVariant>

namespace nm {

// A value read from the database (QSqlQuery::value) as a field of that type stores it: dates from
// the stored text ("yyyy-mm-dd hh:mm:ss.zzz"), a timestamp or a serial; EConvertError naming the
// field for a text that is no date. For code that reads with SDatabase::Execute directly.
Variant FromSqlValue(const QVariant &value, TFieldType type, const QString &fieldName);
// The date-time of such a value: the one conversion every date read from the database goes
// through (no time-zone lookups; SQLite's stored text parsed directly).
TDateTime StoredDateTime(const QVariant &value, const QString &fieldName);

} // namespace nm
