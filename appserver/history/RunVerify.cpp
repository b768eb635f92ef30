/*
 * Recomputes the hash chain over the run rows of NM_ICHIS and hands the caller one Spanish line
 * for each difference found. A walk in chain order tests each row against its own hashes, the row
 * before it and its stored file, carrying forward both the stored chain value and one recomputed
 * from the contents. Later steps look for rows without a place, compare the recorded head with the
 * last row walked, and check that the protecting triggers exist. They depend on the state the walk
 * leaves, so they must follow it. The counts and the head reached go back in a VerifyResult, which
 * can also be turned into a one-line summary.
 */
#include "appserver/history/RunVerify.h"

#include "appserver/history/RunRecord.h"
#include "framework/data/SDatabase.h"
#include "framework/data/SQuery.h"
#include "platform/Exception.h"

#include <QRegularExpression>
#include <QSqlQuery>

#include <vector>

namespace nm::history {

namespace {

// Rows per query, both in the walk and in the search for rows without a place; it bounds how many
// rows are held in memory at once.
constexpr int kBatch = 256;

// A missing column and a NULL both give an empty string, so a hash that was never stored compares
// as different from a computed one and is reported instead of throwing.
QString Text(const RowValues &row, const char *name) {
  const auto it = row.find(QLatin1String(name));
  return it == row.end() || it->second.IsNull() ? QString() : it->second.AsString();
}

// Keeps NULL apart from zero: a NULL TAM_ARCH means the run has no file, while 0 is a recorded
// size that gets checked.
std::optional<int64_t> Number(const RowValues &row, const char *name) {
  const auto it = row.find(QLatin1String(name));
  if (it == row.end() || it->second.IsNull())
    return std::nullopt;
  return it->second.AsInt64();
}

// Handles only strings and integers: whatever is not a varUString is declared as ftLargeint. Start
// builds its date parameter by hand for that reason.
TParams Params(std::initializer_list<std::pair<const char *, Variant>> values) {
  TParams p;
  for (const auto &[name, value] : values)
    p.CreateParam(value.VarType() == varUString ? TFieldType::ftString : TFieldType::ftLargeint,
                  QString::fromLatin1(name))
        .SetValue(value);
  return p;
}

// The chain head the caller expects to find. Without a position, the value may match at whichever
// row is walked.
struct Expected {
  std::optional<int64_t> position;
  QString value;
};

// Accepts a bare 64-digit value or one with its place in front: "120:" followed by the digits
// gives position 120. The value is lowered because it is later compared as text with lower-case
// digests. Anything else throws EConvertError.
Expected ParseExpected(const QString &text) {
  static const QRegularExpression form(QStringLiteral("^(?:(\\d+):)?([0-9a-fA-F]{64})$"));
  const QRegularExpressionMatch m = form.match(text.trimmed());
  if (!m.hasMatch())
    throw EConvertError(QStringLiteral("«%1» no es una cabeza de la cadena (LUGAR:VALOR, con el "
                                       "valor en 64 dígitos hexadecimales, como la imprime "
                                       "«runs verify»).")
                            .arg(text));
  Expected e;
  if (!m.captured(1).isEmpty())
    e.position = m.captured(1).toLongLong();
  e.value = m.captured(2).toLower();
  return e;
}

// A stored file's size and SHA-256 from its pieces, read one at a time, or from the row's own
// bytes for runs recorded before the pieces.
std::pair<int64_t, QString> StoredFile(SDatabase &db, const QString &runId, int64_t number) {
  // Fed piece by piece, so memory holds one piece of the file and not the whole of it.
  Sha256 sha;
  int64_t size = 0;
  // Pieces are numbered from 1 and the first absent number ends the file. If piece 3 of 5 is gone,
  // size and digest cover pieces 1 and 2 only, and the comparison in File shows the difference.
  for (int64_t part = 1;; ++part) {
    QSqlQuery q =
        db.Execute(QStringLiteral("SELECT BYT_PART FROM NM_ICHAR WHERE RMT_EJEC = "
                                  ":P_RMT_EJEC AND NRO_PART = :P_NRO_PART"),
                   Params({{"P_RMT_EJEC", Variant(runId)}, {"P_NRO_PART", Variant(part)}}));
    if (!q.next()) {
      // Only a run without even a first piece falls back to the bytes in its own row. If that
      // column is NULL too, the result is size 0 and the digest of no bytes.
      if (part == 1) {
        QSqlQuery row =
            db.Execute(QStringLiteral("SELECT BYT_ARCH FROM NM_ICHIS WHERE NRO_EJEC = :P_NRO_EJEC"),
                       Params({{"P_NRO_EJEC", Variant(number)}}));
        if (row.next() && !row.value(0).isNull()) {
          const QByteArray bytes = row.value(0).toByteArray();
          sha.Add(bytes);
          size = bytes.size();
        }
      }
      break;
    }
    const QByteArray piece = q.value(0).toByteArray();
    sha.Add(piece);
    size += piece.size();
  }
  return {size, sha.Hex()};
}

QString Short(const QString &hash) {
  return hash.isEmpty() ? QStringLiteral("(vacío)") : hash.left(16) + QStringLiteral("…");
}

// One pass over the chain. Its counters and chain values are not reset, so an object serves for a
// single Run.
class Walk {
public:
  Walk(SDatabase &db, const VerifyOptions &options,
       const std::function<void(const QString &)> &problem)
      : db_(db), options_(options), problem_(problem) {
    // Parsed in the constructor so that a malformed value throws before any query runs.
    if (!options.expect.isEmpty())
      expected_ = ParseExpected(options.expect);
  }

  // The order matters: Unchained and Head use the head left by the last row walked, and the
  // expected head can be judged missing only after the last page.
  VerifyResult Run() {
    Start();
    // Keyset pages by (place, number): rows that share a place are all seen.
    int64_t lastPosition = result_.firstPosition;
    int64_t lastNumber = 0;
    // The first page includes the starting place itself; later ones resume after the last row
    // seen. If a page ends at place 300 with row number 41, the next takes place 300 with numbers
    // above 41, then places above 300.
    for (bool first = true;; first = false) {
      // Without --since every placed row, whatever its place, so none hides below the first.
      const QString where =
          first ? (options_.since ? QStringLiteral("NRO_CADE >= :P_NRO_CADE")
                                  : QStringLiteral("NRO_CADE IS NOT NULL"))
                : QStringLiteral("NRO_CADE > :P_NRO_CADE OR (NRO_CADE = :P_NRO_CADE AND NRO_EJEC > "
                                 ":P_NRO_EJEC)");
      QSqlQuery q = db_.Execute(
          ChainSelectList() +
              QStringLiteral(" FROM NM_ICHIS WHERE %1 ORDER BY NRO_CADE, NRO_EJEC LIMIT %2")
                  .arg(where)
                  .arg(kBatch),
          Params({{"P_NRO_CADE", Variant(lastPosition)}, {"P_NRO_EJEC", Variant(lastNumber)}}));
      std::vector<RowValues> batch = ReadPage(q);
      if (batch.empty())
        break;
      for (RowValues &row : batch) {
        // Safe to dereference because every form of the WHERE clause leaves out rows whose
        // NRO_CADE is NULL.
        lastPosition = *Number(row, "NRO_CADE");
        lastNumber = Number(row, "NRO_EJEC").value_or(0);
        Check(row);
      }
      // Called after each page with the rows checked so far, not with a total.
      if (options_.progress)
        options_.progress(result_.rows);
    }
    Unchained();
    Head();
    Triggers();
    // Clears the last row's identity so that Report attributes a missing expected head to the
    // register as a whole and not to that run.
    current_ = {};
    if (expected_ && !result_.expectedAt)
      Report(QStringLiteral("la cabeza esperada %1 no es un antecesor de la cadena actual: %2")
                 .arg(options_.expect.trimmed(),
                      expectBroken_.isEmpty()
                          ? QStringLiteral("ninguna fila recorrida llega a ella; algo anterior a "
                                           "ella cambió o se retiró")
                          : expectBroken_),
             result_.head.position);
    return result_;
  }

private:
  // Where the walk starts: the first row, or the first of a run started on or after --since,
  // whose link is then taken as given.
  void Start() {
    // Defaults for a walk from the beginning: the head stands at place 0, before the first row,
    // which is also the right answer for an empty table.
    result_.firstPosition = 1;
    computed_ = kChainStart;
    storedBefore_ = kChainStart;
    result_.head = {0, kChainStart};
    if (!options_.since)
      return;
    TParams p;
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_COMI"))
        .SetAsDateTime(*options_.since);
    // Picks the lowest place among the runs started since the date. The walk then goes by place,
    // so a later row with an earlier start time is still checked.
    QSqlQuery q = db_.Execute(QStringLiteral("SELECT NRO_CADE, HSH_ANTE FROM NM_ICHIS WHERE "
                                             "NRO_CADE = (SELECT MIN(NRO_CADE) FROM NM_ICHIS "
                                             "WHERE FEC_COMI >= :P_FEC_COMI)"),
                              p);
    // No run is that recent, so the walk begins just past the recorded head. With the head at 120,
    // the first position is 121, the first page is normally empty and Head finds both heads equal.
    if (!q.next()) {
      result_.head = ReadHead(db_);
      result_.firstPosition = result_.head.position + 1;
      computed_ = storedBefore_ = result_.head.value;
      return;
    }
    result_.firstPosition = q.value(0).toLongLong();
    // Both values start from the link stored in the first row, because the rows before it are not
    // read. The recomputed value therefore vouches only for what is walked from here.
    computed_ = storedBefore_ = q.value(1).toString().trimmed();
    result_.head = {result_.firstPosition - 1, storedBefore_};
  }

  void Check(RowValues &row) {
    FingerprintOf(db_, row);
    const int64_t position = *Number(row, "NRO_CADE");
    const QString runId = Text(row, "RMT_EJEC");
    // Set before the first test, since Report takes the run's name and place from it.
    current_ = {position, runId};
    ++result_.rows;
    // Counted for the summary only; a row sealed late is not a difference.
    if (Text(row, "IND_SELL") == u'M')
      ++result_.sealedLate;

    // The place this row should have. After place 7, a row at 10 was expected at 8, so 8 to 9 are
    // reported missing; a second row at 7 falls below 8 and is reported as out of sequence.
    const int64_t expectedPosition = previous_ ? previous_->position + 1 : result_.firstPosition;
    if (position > expectedPosition)
      Report(position - expectedPosition == 1
                 ? QStringLiteral("falta la fila de la posición %1 antes de ella%2")
                       .arg(expectedPosition)
                       .arg(PreviousText())
                 : QStringLiteral("faltan las filas de las posiciones %1 a %2 antes de ella%3")
                       .arg(expectedPosition)
                       .arg(position - 1)
                       .arg(PreviousText()),
             position);
    else if (position < expectedPosition)
      Report(QStringLiteral("su posición no sigue a la de la fila anterior, se esperaba la %1%2")
                 .arg(expectedPosition)
                 .arg(PreviousText()),
             position);

    // The next three tests are separate so that the message tells what changed. This one compares
    // the row's contents with the hash stored beside them.
    const QString rowHash = RowHash(row);
    const QString storedRow = Text(row, "HSH_FILA");
    if (rowHash != storedRow)
      Report(QStringLiteral("su contenido no coincide con su SHA-256 (registrado %1, calculado "
                            "%2)")
                 .arg(Short(storedRow), Short(rowHash)),
             position);
    // Compared with the stored value of the row before, not the recomputed one. Otherwise a single
    // altered row would make every later row report a broken link.
    const QString storedBefore = Text(row, "HSH_ANTE");
    if (storedBefore != storedBefore_)
      Report(QStringLiteral("su enlace con la fila anterior no coincide (registrado %1, la "
                            "anterior termina en %2)")
                 .arg(Short(storedBefore), Short(storedBefore_)),
             position);
    // Uses only the row's stored columns, so it tests whether they agree with one another,
    // whatever the two tests above found.
    const QString storedChain = Text(row, "HSH_CADE");
    if (ChainValue(storedBefore, storedRow) != storedChain)
      Report(QStringLiteral("su valor de cadena no es el SHA-256 de su enlace y su contenido"),
             position);
    File(row, position);

    // Built from the recomputed value before it and the calculated row hash, never from this row's
    // stored hashes. Once some content differs, the values after it differ too, so reaching the
    // expected head shows that the contents walked up to there still lead to it.
    computed_ = ChainValue(computed_, rowHash);
    // The first match is kept. When a position was given and the value there is another, the text
    // is saved for the final message, because Run reports it only if no row matched.
    if (expected_ && !result_.expectedAt) {
      if (computed_ == expected_->value &&
          (!expected_->position || *expected_->position == position))
        result_.expectedAt = position;
      else if (expected_->position && *expected_->position == position)
        expectBroken_ = QStringLiteral("en la posición %1 la cadena vale ahora %2")
                            .arg(position)
                            .arg(computed_);
    }
    // Carries the stored value forward even if it failed a test, so the next row is judged by its
    // own link.
    storedBefore_ = storedChain;
    previous_ = current_;
    result_.head = {position, storedChain};
  }

  // Compares the stored bytes with the size and digest in the row. A failure here leaves the chain
  // values alone, as they come from the row and not from this reading.
  void File(const RowValues &row, int64_t position) {
    const std::optional<int64_t> size = Number(row, "TAM_ARCH");
    if (!size)
      return;
    // A company filter limits which files are read, while the rows of every company are still
    // chained. A row with a NULL company does not match and is skipped.
    if (options_.company && Number(row, "COD_EMPR") != int64_t(*options_.company))
      return;
    const auto [stored, sha] = StoredFile(db_, Text(row, "RMT_EJEC"), *Number(row, "NRO_EJEC"));
    ++result_.files;
    // Adds the bytes actually read, not the recorded size.
    result_.bytes += stored;
    const QString recorded = Text(row, "SHA_ARCH").trimmed();
    if (stored != *size || sha != recorded)
      Report(QStringLiteral("su archivo guardado no coincide con su tamaño y su SHA-256 "
                            "registrados (registrados %1 bytes y %2, calculados %3 bytes y %4 de "
                            "sus piezas)")
                 .arg(*size)
                 .arg(Short(recorded))
                 .arg(stored)
                 .arg(Short(sha)),
             position);
  }

  // Rows with no place in the chain: written by something other than the server.
  void Unchained() {
    // Starts below zero so that a row numbered 0 is included.
    int64_t lastNumber = -1;
    for (;;) {
      // Neither the start date nor the company narrows this search.
      QSqlQuery q = db_.Execute(QStringLiteral("SELECT NRO_EJEC, RMT_EJEC FROM NM_ICHIS WHERE "
                                               "NRO_CADE IS NULL AND NRO_EJEC > :P_NRO_EJEC "
                                               "ORDER BY NRO_EJEC LIMIT %1")
                                    .arg(kBatch),
                                Params({{"P_NRO_EJEC", Variant(lastNumber)}}));
      std::vector<std::pair<int64_t, QString>> batch;
      while (q.next())
        batch.emplace_back(q.value(0).toLongLong(), q.value(1).toString());
      q.finish();
      if (batch.empty())
        return;
      for (const auto &[number, runId] : batch) {
        lastNumber = number;
        ++result_.rows;
        // Place 0 makes Report name the run without a position.
        current_ = {0, runId};
        Report(QStringLiteral("no tiene lugar en la cadena: no la selló el servidor (fila %1 de "
                              "NM_ICHIS)")
                   .arg(number),
               result_.head.position + 1);
      }
    }
  }

  // Catches rows missing from the end, which leave no gap for Check to notice. With the recorded
  // head at 120 and the last row at 117, the chain is said to disagree from 118.
  void Head() {
    const ChainHead recorded = ReadHead(db_);
    if (recorded.position == result_.head.position && recorded.value == result_.head.value)
      return;
    if (result_.rows == 0 && recorded.position < result_.firstPosition)
      return; // --since after the last run: nothing walked
    // Names the last row walked, or the register when there was none.
    current_ = previous_.value_or(Place{0, QString()});
    if (recorded.position > result_.head.position)
      Report(QStringLiteral("la cabeza registrada está en la posición %1 (%2) y la última fila en "
                            "la %3: faltan las filas del final")
                 .arg(recorded.position)
                 .arg(Short(recorded.value))
                 .arg(result_.head.position),
             result_.head.position + 1);
    else
      Report(QStringLiteral("la cabeza registrada (posición %1, %2) no es la última fila "
                            "(posición %3, %4)")
                 .arg(recorded.position)
                 .arg(Short(recorded.value))
                 .arg(result_.head.position)
                 .arg(Short(result_.head.value)),
             std::min(recorded.position, result_.head.position) + 1);
  }

  // The triggers that keep the record as it is: one that is gone or disabled lets any writer
  // change rows, which the chain then shows, but it is a fault of its own.
  void Triggers() {
    const bool pg = db_.Dialect() == TSqlDialect::PG;
    const QStringList expected = pg ? QStringList{QStringLiteral("NM_ICHIS_SIN_CAMBIOS"),
                                                  QStringLiteral("NM_ICHIS_SIN_VACIADO"),
                                                  QStringLiteral("NM_ICHIS_SIN_REEMPLAZOS"),
                                                  QStringLiteral("NM_ICHAR_SIN_CAMBIOS"),
                                                  QStringLiteral("NM_ICHAR_SIN_VACIADO"),
                                                  QStringLiteral("NM_ICHAR_SIN_REEMPLAZOS")}
                                    : QStringList{QStringLiteral("NM_ICHIS_SIN_CAMBIOS"),
                                                  QStringLiteral("NM_ICHIS_SIN_BORRADOS"),
                                                  QStringLiteral("NM_ICHIS_SIN_REEMPLAZOS"),
                                                  QStringLiteral("NM_ICHAR_SIN_CAMBIOS"),
                                                  QStringLiteral("NM_ICHAR_SIN_BORRADOS"),
                                                  QStringLiteral("NM_ICHAR_SIN_REEMPLAZOS")};
    // Names are raised to upper case to match the list above, because PostgreSQL folds unquoted
    // names to lower case; its table names are compared in lower case for the same reason. A
    // trigger disabled there (tgenabled 'D') counts as absent.
    QSqlQuery q = db_.Execute(
        pg ? QStringLiteral("SELECT UPPER(t.tgname) FROM pg_trigger t JOIN pg_class c ON c.oid = "
                            "t.tgrelid WHERE NOT t.tgisinternal AND t.tgenabled <> 'D' AND "
                            "c.relname IN ('nm_ichis', 'nm_ichar')")
           : QStringLiteral("SELECT UPPER(name) FROM sqlite_master WHERE type = 'trigger' AND "
                            "UPPER(tbl_name) IN ('NM_ICHIS', 'NM_ICHAR')"),
        TParams());
    QStringList present;
    while (q.next())
      present << q.value(0).toString();
    q.finish();
    for (const QString &name : expected)
      if (!present.contains(name)) {
        // Counted here and not through Report: a missing trigger has no place in the chain and
        // must not set the position where it starts to disagree.
        ++result_.problems;
        problem_(QStringLiteral("registro: falta el disparador %1 (o está desactivado), que "
                                "impide cambiar sus filas; alguien con acceso a la base lo quitó")
                     .arg(name));
      }
  }

  QString PreviousText() const {
    return previous_ ? QStringLiteral(" (la anterior es la ejecución %1, posición %2)")
                           .arg(previous_->runId)
                           .arg(previous_->position)
                     : QString();
  }

  // One line: the run, what differs and where the chain starts to disagree (the first place of
  // any difference, which every later line repeats).
  void Report(const QString &what, int64_t disagreesFrom) {
    // The first call fixes the position for later lines, so the checks must run in chain order. A
    // difference at 8 followed by one at 12 prints 8 in both.
    ++result_.problems;
    if (!disagreesFrom_)
      disagreesFrom_ = disagreesFrom;
    const QString who = current_.runId.isEmpty() ? QStringLiteral("registro")
                        : current_.position > 0
                            ? QStringLiteral("ejecución %1 (posición %2)")
                                  .arg(current_.runId)
                                  .arg(current_.position)
                            : QStringLiteral("ejecución %1").arg(current_.runId);
    problem_(QStringLiteral("%1: %2; la cadena deja de coincidir desde la posición %3")
                 .arg(who, what)
                 .arg(*disagreesFrom_));
  }

  struct Place {
    int64_t position = 0;
    QString runId;
  };

  SDatabase &db_;
  // This and the callback below are references to the caller's objects, which must outlive the
  // walk.
  const VerifyOptions &options_;
  const std::function<void(const QString &)> &problem_;
  std::optional<Expected> expected_;
  // Stays empty unless an expected position was reached with another value; Run then uses its
  // general wording.
  QString expectBroken_;
  VerifyResult result_;
  QString computed_;     // the chain value recomputed from the contents
  QString storedBefore_; // the stored chain value of the row before
  // Empty until the first row has been checked, which is how Check knows to expect the starting
  // position.
  std::optional<Place> previous_;
  Place current_;
  std::optional<int64_t> disagreesFrom_;
};

} // namespace

// Builds a new Walk for each call. The callback runs during the walk, as differences are found,
// and not at the end.
VerifyResult VerifyChain(SDatabase &db, const VerifyOptions &options,
                         const std::function<void(const QString &)> &problem) {
  return Walk(db, options, problem).Run();
}

// The row count includes rows without a place in the chain, and the byte count covers only the
// files that were read.
QString VerifySummary(const VerifyResult &r) {
  QString text = QStringLiteral("Comprobadas %1 filas y %2 bytes de %3 archivos")
                     .arg(r.rows)
                     .arg(r.bytes)
                     .arg(r.files);
  if (r.sealedLate > 0)
    text += QStringLiteral(" (%1 selladas tarde, por la migración, no en su ejecución)")
                .arg(r.sealedLate);
  return text + (r.Holds()         ? QStringLiteral(": la cadena está íntegra.")
                 : r.problems == 1 ? QStringLiteral(": 1 diferencia.")
                                   : QStringLiteral(": %1 diferencias.").arg(r.problems));
}

} // namespace nm::history
