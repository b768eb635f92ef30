#pragma once

// The per-company key allocator of numbered tables (GenerarRMT): it issues one more than the larger
// of the last number recorded in GN_CORMT and the largest number stored in the numbered column for
// the company, and records the issued number in GN_CORMT.
//
// One allocation runs its statements inside one transaction that holds the counter row against
// other allocators on other connections (SQLite: an immediate transaction; PostgreSQL: the counter
// row locked for update, and the first insert of a counter row retried once when a concurrent
// allocator inserted it first; Oracle the same, SQL Server an update and range lock), so
// simultaneous allocations never issue the same number.

#include "platform/Variant.h"

#include <QString>

#include <optional>

#include "framework/data/SDatabase.h"

namespace nm::data {

// Issues the next number for pDataIn = [company, table, column] on the connection, which must be
// open and commit each statement by itself (an allocation inside a caller's transaction runs in
// it and holds the counter row until the caller ends it). A table or column that is not a plain
// identifier is refused before any statement runs; database errors reach the caller unchanged
// and then no number is issued.
int32_t GenerarRMT(SDatabase &database, const Variant &pDataIn);

// Statement texts; the table and column names are written into the maximum query.
QString SqlContadorRmt();
QString SqlMaximoRmt(const QString &tabla, const QString &columna);
QString SqlActualizacionRmt();
QString SqlInsercionRmt();
// The statement that holds the counter row for the rest of the allocation's transaction; empty
// for SQLite, whose immediate transaction already holds the whole database.
QString SqlBloqueoRmt(TSqlDialect dialecto);

// A plain identifier: only letters, digits, underscores and dots, not empty.
bool EsIdentificadorSimple(const QString &nombre);

// The number to issue: one more than the larger of the counter (none when the company has no
// counter row yet) and the largest stored number. Raises EConvertError when it would pass the
// largest 32-bit number.
qint32 SiguienteRmt(std::optional<qint32> contador, qint32 maximo);

// Company of a request: only the low 16 bits of the 32-bit value, read as a signed value.
qint16 EmpresaRmt(qint32 valor);

} // namespace nm::data
