/*
 * Appends rows to the run record as links of a SHA-256 chain and reads them back in the form the
 * hashes are taken from. One table of columns drives the canonical content, the select list, the
 * reading and the insert, so what is hashed and what is stored stay in step. An append locks the
 * head row, seals rows still without a place if the head is marked pending, numbers and hashes the
 * new row, inserts it and moves the head, relying on the caller's transaction. Reading brings
 * fingerprints as flags, and their bytes must be loaded before such a row is hashed. A migration
 * step registered at program start runs the same sealing.
 */
#include "appserver/history/RunChain.h"

#include "appserver/history/RunRecord.h"
#include "framework/data/PgNative.h"
#include "framework/data/SDatabase.h"
#include "framework/data/SQuery.h"
#include "framework/data/schema/Schema.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <QSqlQuery>
#include <QStringList>

#include <vector>

namespace nm::history {

// As wide as a SHA-256 in hexadecimal, so ChainValue hashes 128 characters for the first row just
// as for later ones.
const QString kChainStart = QString(64, u'0');

namespace {

// Chooses the text a value has in the canonical content, apart from how the database binds it.
// Fingerprint also makes the select list ask for a flag instead of the bytes.
enum class Kind { Integer, Date, Text, Fingerprint };

// The order and names of these entries enter every row hash: moving, renaming or adding one
// changes the canonical content, and hashes already stored would no longer match.
struct Column {
  const char *name;
  Kind kind;
  TFieldType type; // how the insert binds it
};

// The canonical content's columns, in its order. BYT_ARCH (the bytes of runs recorded before
// the pieces) is left out: SHA_ARCH stands for them, and a check compares the two.
const Column kColumns[] = {
    {"NRO_CADE", Kind::Integer, TFieldType::ftLargeint},
    {"NRO_EJEC", Kind::Integer, TFieldType::ftLargeint},
    {"RMT_EJEC", Kind::Text, TFieldType::ftString},
    {"COD_EMPR", Kind::Integer, TFieldType::ftSmallint},
    {"COD_USUA", Kind::Text, TFieldType::ftString},
    {"COD_PROG", Kind::Text, TFieldType::ftString},
    {"RMT_SESI", Kind::Integer, TFieldType::ftInteger},
    {"NRO_DOCU", Kind::Text, TFieldType::ftString},
    {"FEC_INIC", Kind::Date, TFieldType::ftDateTime},
    {"FEC_FINA", Kind::Date, TFieldType::ftDateTime},
    {"FEC_COMI", Kind::Date, TFieldType::ftDateTime},
    {"FEC_TERM", Kind::Date, TFieldType::ftDateTime},
    {"RES_EJEC", Kind::Text, TFieldType::ftString},
    {"NRO_MOVI", Kind::Integer, TFieldType::ftInteger},
    {"NRO_DETA", Kind::Integer, TFieldType::ftInteger},
    {"NRO_FALL", Kind::Integer, TFieldType::ftInteger},
    {"NRO_AVIS", Kind::Integer, TFieldType::ftInteger},
    {"NRO_GRUP", Kind::Integer, TFieldType::ftInteger},
    {"DEB_MOVI", Kind::Integer, TFieldType::ftLargeint},
    {"CRE_MOVI", Kind::Integer, TFieldType::ftLargeint},
    {"NRO_RDET", Kind::Integer, TFieldType::ftInteger},
    {"DEB_RDET", Kind::Integer, TFieldType::ftLargeint},
    {"CRE_RDET", Kind::Integer, TFieldType::ftLargeint},
    {"NRO_RCTL", Kind::Integer, TFieldType::ftInteger},
    {"DEB_RCTL", Kind::Integer, TFieldType::ftLargeint},
    {"CRE_RCTL", Kind::Integer, TFieldType::ftLargeint},
    {"COD_CODI", Kind::Text, TFieldType::ftString},
    {"NOM_ARCH", Kind::Text, TFieldType::ftString},
    {"TAM_ARCH", Kind::Integer, TFieldType::ftLargeint},
    {"SHA_ARCH", Kind::Text, TFieldType::ftString},
    {"HUE_ARCH", Kind::Fingerprint, TFieldType::ftBlob},
    {"TXT_MOTI", Kind::Text, TFieldType::ftString},
    {"ACT_USUA", Kind::Text, TFieldType::ftString},
    {"ACT_HORA", Kind::Date, TFieldType::ftDateTime},
    {"ACT_ESTA", Kind::Text, TFieldType::ftString},
    {"IND_SELL", Kind::Text, TFieldType::ftString},
};

// The chain's own columns, after the canonical ones in a select.
const char *const kChainOwn[] = {"HSH_FILA", "HSH_ANTE", "HSH_CADE"};

// Not a column name, so no lookup by column finds it: it marks a row whose fingerprint exists but
// has not been loaded, until FingerprintOf takes it away.
const QString kHueFlag = QStringLiteral("HUE_ARCH?");

QString Hex(const QByteArray &bytes) {
  return Sha256Hex(bytes);
}

// Each part is padded with zeros, so equal moments give equal bytes: 5 March 2024, 7:08:09 and 12
// ms gives "2024-03-05 07:08:09.012".
QByteArray DateText(TDateTime t) {
  int y, m, d, h, mi, s, ms;
  DecodeDateTime(t, y, m, d, h, mi, s, ms);
  return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, mi, s, ms).toLatin1();
}

// Expects a value that is not null; CanonicalContent writes nulls itself. Numbers and dates are
// formatted here, so the driver's way of printing them never reaches the hash.
QByteArray ValueText(Kind kind, const Variant &v) {
  switch (kind) {
  case Kind::Integer:
    return QByteArray::number(static_cast<qlonglong>(v.AsInt64()));
  case Kind::Date:
    // A stored text that is no date at all (RowValuesAt) enters as it is.
    return v.VarType() == varUString ? v.AsString().toUtf8() : DateText(v.AsDate());
  case Kind::Text:
    return v.AsString().toUtf8();
  case Kind::Fingerprint:
    // The fingerprint enters as 64 hexadecimal digits whatever its size, which keeps the canonical
    // content small even for a run with many details.
    return Hex(v.AsBytes()).toLatin1();
  }
  return {};
}

// The parameter is created before the null test, so a null column still has a typed parameter for
// its placeholder in the insert; it is merely left without a value.
void Bind(TParams &params, const Column &c, const Variant &v) {
  TParam &p = params.CreateParam(c.type, QStringLiteral("P_") + QLatin1String(c.name));
  if (v.IsNull() || v.IsEmpty())
    return;
  switch (c.type) {
  case TFieldType::ftSmallint:
    p.SetAsSmallInt(static_cast<int32_t>(v.AsInt64()));
    break;
  case TFieldType::ftInteger:
    p.SetAsInteger(static_cast<int32_t>(v.AsInt64()));
    break;
  case TFieldType::ftLargeint:
    p.SetValue(Variant(v.AsInt64()));
    break;
  case TFieldType::ftDateTime:
    p.SetAsDateTime(v.AsDate());
    break;
  case TFieldType::ftBlob:
    p.SetAsBlob(v.AsBytes());
    break;
  default:
    p.SetAsString(v.AsString());
    break;
  }
}

// A column missing from the row and one set to null come out alike, so both give the same
// canonical content and the same bound value.
Variant ValueOf(const RowValues &row, const char *name) {
  const auto it = row.find(QLatin1String(name));
  return it == row.end() ? Variant::Null() : it->second;
}

TParams One(TFieldType type, const QString &name, const Variant &value) {
  TParams p;
  p.CreateParam(type, name).SetValue(value);
  return p;
}

// The head, locked for this transaction: PostgreSQL holds the row until commit; on SQLite a
// write takes the database's one write lock first, so what is read next stays true.
ChainHead LockHead(SDatabase &db, bool &pending) {
  QString sql = QStringLiteral("SELECT NRO_CADE, HSH_CADE, EST_CADE FROM NM_ICCAD WHERE COD_CADE "
                               "= 1");
  if (db.Dialect() == TSqlDialect::PG)
    sql += QStringLiteral(" FOR UPDATE");
  else
    db.ExecSQL(QStringLiteral("UPDATE NM_ICCAD SET NRO_CADE = NRO_CADE WHERE COD_CADE = 1"));
  QSqlQuery q = db.Execute(sql, TParams());
  if (!q.next())
    throw EDatabaseError(QStringLiteral("Falta la cabeza de la cadena del registro de ejecuciones "
                                        "(NM_ICCAD): aplique el esquema con «nmicent-server "
                                        "init»."));
  // The value is trimmed because it becomes the front part of the next hash input: one padding
  // space would give another chain value.
  ChainHead head{q.value(0).toLongLong(), q.value(1).toString().trimmed()};
  // 'P' says that rows recorded before the chain may still lack a place. The caller must then run
  // SealUnchained before it appends, or the new row would come before older ones.
  pending = q.value(2).toString().trimmed() == u'P';
  return head;
}

// With `sealed` the state also becomes 'S' and the moment is stamped, which ends the pending
// phase. A plain append passes false and leaves both as they are.
void MoveHead(SDatabase &db, const ChainHead &head, bool sealed) {
  TParams p;
  p.CreateParam(TFieldType::ftLargeint, QStringLiteral("P_NRO_CADE"))
      .SetValue(Variant(head.position));
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_HSH_CADE")).SetAsString(head.value);
  QString sql =
      QStringLiteral("UPDATE NM_ICCAD SET NRO_CADE = :P_NRO_CADE, HSH_CADE = :P_HSH_CADE");
  if (sealed) {
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_SELL")).SetAsDateTime(Now());
    sql += QStringLiteral(", EST_CADE = 'S', FEC_SELL = :P_FEC_SELL");
  }
  db.ExecSQL(sql + QStringLiteral(" WHERE COD_CADE = 1"), p);
}

// The triggers that keep NM_ICHIS rows as they are, lifted while the rows recorded before the
// chain get their hashes, and put back as they were in the same transaction.
class LiftedTriggers {
public:
  // PostgreSQL can switch the triggers off in place. For SQLite their definitions are read from
  // the catalogue and kept here, then the triggers are dropped.
  explicit LiftedTriggers(SDatabase &db) : db_(db) {
    if (db_.Dialect() == TSqlDialect::PG) {
      db_.ExecSQL(QStringLiteral("ALTER TABLE NM_ICHIS DISABLE TRIGGER USER"));
      return;
    }
    QSqlQuery q = db_.Execute(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = "
                                             "'trigger' AND UPPER(tbl_name) = 'NM_ICHIS'"),
                              TParams());
    std::vector<QString> names;
    while (q.next()) {
      names.push_back(q.value(0).toString());
      definitions_.push_back(q.value(1).toString());
    }
    // The catalogue query has to be closed first: SQLite refuses to drop an object while a select
    // is still open on the connection. That is why the names are collected before the loop.
    q.finish();
    for (const QString &name : names)
      db_.ExecSQL(QStringLiteral("DROP TRIGGER \"%1\"").arg(QString(name).replace(u'"', "\"\"")));
  }
  // Called explicitly and not from a destructor: when sealing throws, it is the rollback of the
  // caller's transaction that brings the triggers back.
  void Restore() {
    if (db_.Dialect() == TSqlDialect::PG) {
      db_.ExecSQL(QStringLiteral("ALTER TABLE NM_ICHIS ENABLE TRIGGER USER"));
      return;
    }
    for (const QString &definition : definitions_)
      db_.ExecSQL(definition);
  }

private:
  SDatabase &db_;
  std::vector<QString> definitions_;
};

// Rows held in memory at once while sealing; the value affects neither the order nor the hashes.
constexpr int kBatch = 256;

// Gives the rows recorded before the chain (no place yet) their places after the head, in the
// order they were recorded, marked as sealed late ('M'). Inside the caller's transaction, with
// the head locked.
void SealUnchained(SDatabase &db, ChainHead &head) {
  // Counted first so that the triggers are left alone when there is nothing to seal.
  QSqlQuery any =
      db.Execute(QStringLiteral("SELECT COUNT(*) FROM NM_ICHIS WHERE NRO_CADE IS NULL"), TParams());
  const bool rows = any.next() && any.value(0).toLongLong() > 0;
  any.finish();
  if (rows) {
    LiftedTriggers lifted(db);
    for (;;) {
      // In batches, so a large record is never held whole; sealed rows leave the selection.
      QSqlQuery q = db.Execute(ChainSelectList() +
                                   QStringLiteral(" FROM NM_ICHIS WHERE NRO_CADE IS NULL ORDER BY "
                                                  "NRO_EJEC LIMIT %1")
                                       .arg(kBatch),
                               TParams());
      // ReadPage also finishes the query, so the fingerprint reads and updates below can use the
      // same connection.
      std::vector<RowValues> batch = ReadPage(q);
      // Each row of a batch gets its NRO_CADE below and drops out of the next select, so no offset
      // is needed and the loop ends on the first empty batch.
      if (batch.empty())
        break;
      for (RowValues &row : batch) {
        // Must come before RowHash: the select brought only a flag, and without the bytes HUE_ARCH
        // would be hashed as null.
        FingerprintOf(db, row);
        // Place and mark are part of the canonical content, so they are set before hashing, with
        // the very values the update below stores.
        row[QStringLiteral("NRO_CADE")] = Variant(head.position + 1);
        row[QStringLiteral("IND_SELL")] = Variant(QStringLiteral("M"));
        const QString rowHash = RowHash(row);
        const QString chain = ChainValue(head.value, rowHash);
        TParams p;
        p.CreateParam(TFieldType::ftLargeint, QStringLiteral("P_NRO_CADE"))
            .SetValue(Variant(head.position + 1));
        p.CreateParam(TFieldType::ftString, QStringLiteral("P_HSH_FILA")).SetAsString(rowHash);
        p.CreateParam(TFieldType::ftString, QStringLiteral("P_HSH_ANTE")).SetAsString(head.value);
        p.CreateParam(TFieldType::ftString, QStringLiteral("P_HSH_CADE")).SetAsString(chain);
        p.CreateParam(TFieldType::ftLargeint, QStringLiteral("P_NRO_EJEC"))
            .SetValue(ValueOf(row, "NRO_EJEC"));
        db.ExecSQL(QStringLiteral("UPDATE NM_ICHIS SET NRO_CADE = :P_NRO_CADE, HSH_FILA = "
                                  ":P_HSH_FILA, HSH_ANTE = :P_HSH_ANTE, HSH_CADE = :P_HSH_CADE, "
                                  "IND_SELL = 'M' WHERE NRO_EJEC = :P_NRO_EJEC"),
                   p);
        // The next row links to this one. From an empty chain the first row gets place 1 and
        // kChainStart as HSH_ANTE; the second gets place 2 and the first row's HSH_CADE.
        head = {head.position + 1, chain};
      }
    }
    lifted.Restore();
  }
  // Done even when no row needed sealing, so that the state leaves 'P' and later appends skip this
  // work.
  MoveHead(db, head, true);
}

// The migration that adds the chain seals the rows recorded before it, in its own transaction.
// Every program that records runs links this unit, and so registers it.
[[maybe_unused]] const bool kSealStepRegistered = [] {
  // Registered during static initialization, before main. The step does its work only while the
  // head is pending, so once the state is 'S' it seals nothing more.
  RegisterMigrationStep(QStringLiteral("170_run_chain"), [](SDatabase &db) {
    bool pending = false;
    ChainHead head = LockHead(db, pending);
    if (pending)
      SealUnchained(db, head);
  });
  return true;
}();

} // namespace

// The length before each value makes the content unambiguous: a text that contains a line break or
// a column name cannot pass for the next column. A place of 7 gives "NRO_CADE 1 7", a null one
// "NRO_CADE -".
QByteArray CanonicalContent(const RowValues &row) {
  QByteArray out("NM_ICHIS 1\n");
  for (const Column &c : kColumns) {
    const Variant v = ValueOf(row, c.name);
    out += c.name;
    if (v.IsNull() || v.IsEmpty()) {
      out += " -\n";
      continue;
    }
    const QByteArray text = ValueText(c.kind, v);
    out += ' ';
    // Counted in bytes after the UTF-8 conversion, not in characters: "año" has length 4.
    out += QByteArray::number(text.size());
    out += ' ';
    out += text;
    out += '\n';
  }
  return out;
}

// The three HSH columns are not in kColumns, so filling them in afterwards leaves this hash
// unchanged.
QString RowHash(const RowValues &row) {
  return Hex(CanonicalContent(row));
}

// Hashes the hexadecimal texts, not the bytes they stand for. As each value takes in the one
// before, changing an earlier row alters every chain value computed after it.
QString ChainValue(const QString &previous, const QString &rowHash) {
  return Hex((previous + rowHash).toLatin1());
}

// Must run inside a transaction: the lock on the head has to last until the row and the new head
// are both written. The row comes by value because its number, place, mark and hashes are filled
// in here.
ChainHead InsertChained(SDatabase &db, RowValues row) {
  bool pending = false;
  ChainHead head = LockHead(db, pending);
  if (pending)
    SealUnchained(db, head);
  const bool pg = db.Dialect() == TSqlDialect::PG;
  // The row's number is given under the lock too, so that the order of NRO_EJEC is the chain's
  // and the canonical content can hold it.
  QSqlQuery q = db.Execute(
      pg ? QStringLiteral("SELECT nextval(pg_get_serial_sequence('nm_ichis', 'nro_ejec'))")
         : QStringLiteral("SELECT COALESCE(MAX(NRO_EJEC), 0) + 1 FROM NM_ICHIS"),
      TParams());
  if (!q.next())
    throw EDatabaseError(QStringLiteral("No se pudo numerar la fila del registro de ejecuciones."));
  // On SQLite an empty table gives 1 and a highest number of 41 gives 42. The number is part of
  // the canonical content, so it must be known before the hash.
  row[QStringLiteral("NRO_EJEC")] = Variant(static_cast<int64_t>(q.value(0).toLongLong()));
  q.finish();
  row[QStringLiteral("NRO_CADE")] = Variant(head.position + 1);
  row[QStringLiteral("IND_SELL")] = Variant(QStringLiteral("E"));
  const QString rowHash = RowHash(row);
  // Kept apart from `head`, whose old value is still needed for HSH_ANTE.
  ChainHead next{head.position + 1, ChainValue(head.value, rowHash)};
  row[QStringLiteral("HSH_FILA")] = Variant(rowHash);
  row[QStringLiteral("HSH_ANTE")] = Variant(head.value);
  row[QStringLiteral("HSH_CADE")] = Variant(next.value);

  // The statement is built from the same columns and the same map that were just hashed, so a
  // column added to kColumns is stored as well as hashed.
  TParams params;
  QStringList names, values;
  for (const Column &c : kColumns) {
    Bind(params, c, ValueOf(row, c.name));
    names << QLatin1String(c.name);
    values << QStringLiteral(":P_") + QLatin1String(c.name);
  }
  for (const char *own : kChainOwn) {
    Bind(params, {own, Kind::Text, TFieldType::ftString}, ValueOf(row, own));
    names << QLatin1String(own);
    values << QStringLiteral(":P_") + QLatin1String(own);
  }
  // The number was drawn above, and PostgreSQL takes an explicit value for a column that is
  // GENERATED ALWAYS AS IDENTITY only with this clause.
  const QString insert = QStringLiteral("INSERT INTO NM_ICHIS (%1)%2 VALUES (%3)")
                             .arg(names.join(QStringLiteral(", ")),
                                  pg ? QStringLiteral(" OVERRIDING SYSTEM VALUE") : QString(),
                                  values.join(QStringLiteral(", ")));
  // The fingerprint in binary on PostgreSQL, not as hexadecimal text twice its size.
  if (pg && PgHandleOf(db))
    PgExec(db, insert, params);
  else
    db.ExecSQL(insert, params);
  // The state is left alone: if it was pending, SealUnchained has already set it.
  MoveHead(db, next, false);
  return next;
}

// Takes no lock, so another writer may move the head right after. Where LockHead throws for a
// missing head row, this gives an empty chain.
ChainHead ReadHead(SDatabase &db) {
  QSqlQuery q = db.Execute(
      QStringLiteral("SELECT NRO_CADE, HSH_CADE FROM NM_ICCAD WHERE COD_CADE = 1"), TParams());
  if (!q.next())
    return {0, kChainStart};
  return {q.value(0).toLongLong(), q.value(1).toString().trimmed()};
}

// RowValuesAt reads by position, so both must walk kColumns and then kChainOwn in the same order;
// further columns may only follow these.
QString ChainSelectList() {
  QStringList names;
  for (const Column &c : kColumns)
    names << (c.kind == Kind::Fingerprint
                  ? QStringLiteral("CASE WHEN %1 IS NULL THEN 0 ELSE 1 END").arg(c.name)
                  : QString::fromLatin1(c.name));
  for (const char *own : kChainOwn)
    names << QString::fromLatin1(own);
  return QStringLiteral("SELECT ") + names.join(QStringLiteral(", "));
}

RowValues RowValuesAt(const QSqlQuery &q) {
  RowValues row;
  int at = 0;
  for (const Column &c : kColumns) {
    // The position advances before any `continue`, so a null or a flag column does not shift the
    // ones after it.
    const QVariant v = q.value(at++);
    const QString name = QString::fromLatin1(c.name);
    if (c.kind == Kind::Fingerprint) {
      // HUE_ARCH itself stays out of the map until FingerprintOf loads it; hashing the row before
      // that would treat it as null.
      if (v.toInt() != 0)
        row[kHueFlag] = Variant(true);
      continue;
    }
    if (v.isNull()) {
      row[name] = Variant::Null();
      continue;
    }
    switch (c.kind) {
    case Kind::Integer:
      row[name] = Variant(static_cast<int64_t>(v.toLongLong()));
      break;
    case Kind::Date:
      try {
        row[name] = Variant::FromDate(StoredDateTime(v, name));
      } catch (const Exception &) {
        // A date no calendar holds, written behind the server's back: its text, which no
        // canonical date matches, so the row shows as changed instead of stopping the check.
        row[name] = Variant(v.toString());
      }
      break;
    default:
      // Not trimmed, unlike the hashes below: the row hash covers the text exactly as stored,
      // spaces included.
      row[name] = Variant(v.toString());
      break;
    }
  }
  for (const char *own : kChainOwn) {
    const QVariant v = q.value(at++);
    row[QString::fromLatin1(own)] = v.isNull() ? Variant::Null() : Variant(v.toString().trimmed());
  }
  return row;
}

std::vector<RowValues> ReadPage(QSqlQuery &q) {
  std::vector<RowValues> page;
  while (q.next())
    page.push_back(RowValuesAt(q));
  q.finish();
  return page;
}

void FingerprintOf(SDatabase &db, RowValues &row) {
  // Erasing the flag both tests and clears it, so a row without a fingerprint, or one already
  // loaded, costs no query.
  if (row.erase(kHueFlag) == 0)
    return;
  QSqlQuery q = db.Execute(
      QStringLiteral("SELECT HUE_ARCH FROM NM_ICHIS WHERE NRO_EJEC = :P_NRO_EJEC"),
      One(TFieldType::ftLargeint, QStringLiteral("P_NRO_EJEC"), ValueOf(row, "NRO_EJEC")));
  if (q.next() && !q.value(0).isNull())
    row[QStringLiteral("HUE_ARCH")] = Variant(q.value(0).toByteArray());
}

} // namespace nm::history
