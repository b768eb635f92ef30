#pragma once

// Texts that the error log writes: driver prefixes removed from a message, and the entry form of a
// message with an error code, whose bold tags the error report renders.

#include <QString>

namespace nm::errorlog {

// Longest text of a client-list entry and of a row when the log inserts it.
inline constexpr int kMaxTextoEntrada = 1024;

// The message without the prefixes that the database drivers put before their texts; each prefix
// is removed, ignoring case, from the result of the previous removal, in a fixed order.
QString DepurarMensaje(const QString &texto);

// "<b>", the code text, ":</b>  " and the message.
QString TextoEntrada(const QString &codigo, const QString &mensaje);

// The first kMaxTextoEntrada characters of a text.
QString Recortar(const QString &texto);

} // namespace nm::errorlog
