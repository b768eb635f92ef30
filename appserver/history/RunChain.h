#pragma once

// The chain over the run record. Every NM_ICHIS row carries its place (NRO_CADE), the SHA-256 of
// its canonical content (HSH_FILA), the chain value of the row before it (HSH_ANTE) and its own
// chain value (HSH_CADE = SHA-256 of the two hexadecimal texts, HSH_ANTE first). The head row of
// NM_ICCAD holds the last place and value; a writer locks it before it appends, so two servers
// on one database wait for each other instead of giving two rows one place.
//
//   RowValues row = ...;                           // every column of the run, by name
//   ChainHead head = InsertChained(db, row);       // inside the caller's transaction
//
// The canonical content is a byte form of its own, independent of the database and of how a
// driver prints a number or a date (docs/server.md, "The record's chain"):
//   "NM_ICHIS 1\n", then per column of kChainColumns, in that order:
//   NAME ' ' LENGTH ' ' VALUE '\n'   (LENGTH: bytes of VALUE in UTF-8, in decimal)
//   NAME ' -\n'                      (SQL null)
// integers in decimal, dates as "AAAA-MM-DD HH:MM:SS.mmm", texts as stored, HUE_ARCH as the
// SHA-256 of its bytes in hexadecimal.

#include "platform/Variant.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

class QSqlQuery;

namespace nm {
class SDatabase;
}

namespace nm::history {

// The chain value before the first row.
extern const QString kChainStart;

struct ChainHead {
  int64_t position = 0; // place of the last row; 0: no row yet
  QString value;        // its chain value, 64 lower-case hexadecimal digits
  QString Text() const { return QStringLiteral("%1:%2").arg(position).arg(value); }
};

// One row of NM_ICHIS by column name; Variant::Null() or a missing column is SQL null.
using RowValues = std::map<QString, Variant>;

QByteArray CanonicalContent(const RowValues &row);
QString RowHash(const RowValues &row);
QString ChainValue(const QString &previous, const QString &rowHash);

// Inserts the row at the end of the chain: locks the head, seals what a program without this
// code left unsealed, gives the row its place, number (NRO_EJEC) and hashes, and moves the head.
// Runs in the caller's transaction. EDatabaseError when a statement fails.
ChainHead InsertChained(SDatabase &db, RowValues row);

// The head as NM_ICCAD holds it.
ChainHead ReadHead(SDatabase &db);

// The canonical columns, and the chain's own, as a select list: RowValuesAt reads them back from
// a query that selected them first. HUE_ARCH comes as a flag (1: it has bytes); FingerprintOf
// reads its bytes.
QString ChainSelectList();
RowValues RowValuesAt(const QSqlQuery &q);
// Every row of a query that selected ChainSelectList() first, then the query finished: a page of
// the record, so that the next statements may run on the same connection.
std::vector<RowValues> ReadPage(QSqlQuery &q);
void FingerprintOf(SDatabase &db, RowValues &row);

} // namespace nm::history
