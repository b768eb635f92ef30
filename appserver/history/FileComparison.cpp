/*
 * Turns the bytes of an interface file into typed records and works out which detail records
 * differ between two such files. ReadInterfaceFile takes the bytes line by line, throws at the
 * first line that breaks the layout, and adds up the totals as it goes. CompareFiles then pairs
 * the two sets of details by key and counts what is new, gone or altered. The remaining functions
 * turn those results, a run or a key into Spanish text. Nothing is kept between calls, so the only
 * order is to read both files before comparing them.
 */
#include "appserver/history/FileComparison.h"

#include "platform/DateFormat.h"
#include "platform/Exception.h"

#include <QHash>
#include <QStringDecoder>

namespace nm::history {

namespace {

using generation::FileEncoding;
using generation::kRecordWidth;

using generation::layout::kControl;
using generation::layout::kDetail;
using generation::layout::KeyAt;
using generation::layout::kHeader;
using generation::layout::kKeyAt;
using generation::layout::kKeyWidth;
namespace header = generation::layout::header;
namespace detail = generation::layout::detail;
namespace control = generation::layout::control;

[[noreturn]] void Malformed(int line, const QString &why) {
  throw Exception(
      QStringLiteral("El archivo no es un archivo de interfaz: la línea %1 %2").arg(line).arg(why));
}

// Each character is checked first because toLongLong alone would accept a leading sign or blanks.
// The message shows the whole field, not just the character that failed.
int64_t Digits(const QString &record, int at, int width, int line, const char *field) {
  const QStringView v = QStringView(record).mid(at, width);
  for (QChar c : v)
    if (c < u'0' || c > u'9')
      Malformed(
          line,
          QStringLiteral("tiene «%1» en el campo %2.").arg(v.toString(), QString::fromUtf8(field)));
  return v.toLongLong();
}

// The sign sits in a column of its own and must be there even for a positive amount: '-' with the
// digits 000150 gives -150.
int64_t Signed(const QString &record, int signAt, int at, int width, int line, const char *field) {
  const QChar sign = record[signAt];
  if (sign != u'+' && sign != u'-')
    Malformed(line, QStringLiteral("tiene el signo «%1» en el campo %2.")
                        .arg(sign)
                        .arg(QString::fromUtf8(field)));
  const int64_t value = Digits(record, at, width, line, field);
  return sign == u'-' ? -value : value;
}

// A nature other than D or C still counts as a detail record but goes into neither sum.
void Add(Totals &t, QChar nature, int64_t cents) {
  ++t.details;
  if (nature == u'D')
    t.debitCents += cents;
  else if (nature == u'C')
    t.creditCents += cents;
}

// Drops the zeros that pad a field, so 0010 reads 10. Text that is not a number is returned as it
// stands, since this only serves messages.
QString Number(QStringView digits) {
  bool ok = false;
  const qlonglong n = digits.toLongLong(&ok);
  return ok ? QString::number(n) : digits.toString();
}

QString RunMoment(const RunRecord &r) {
  return FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), r.startedAt);
}

} // namespace

InterfaceFileContent ReadInterfaceFile(const QByteArray &bytes, FileEncoding encoding) {
  InterfaceFileContent out;
  QStringDecoder decoder = encoding == FileEncoding::Utf8 ? QStringDecoder(QStringDecoder::Utf8)
                                                          : QStringDecoder("windows-1252");
  // An empty file never enters the loop and gives an empty content without a header or control
  // figures.
  qsizetype start = 0;
  int line = 0;
  bool headerSeen = false;
  while (start < bytes.size()) {
    ++line;
    const qsizetype end = bytes.indexOf("\r\n", start);
    // The last line needs its CR LF too; a file cut off in the middle of a record ends here.
    if (end < 0)
      Malformed(line, QStringLiteral("no termina en CR LF."));
    const QString record = decoder.decode(QByteArrayView(bytes.constData() + start, end - start));
    start = end + 2;
    if (decoder.hasError())
      Malformed(line,
                QStringLiteral("no es texto %1 válido.").arg(generation::EncodingName(encoding)));
    // The width is measured after decoding, in characters and not bytes: an ñ takes two bytes in
    // UTF-8 but one position. The fixed positions read below rely on this check.
    if (record.size() != kRecordWidth)
      Malformed(line, QStringLiteral("tiene %1 caracteres y deben ser %2.")
                          .arg(record.size())
                          .arg(kRecordWidth));
    // The control record closes the file, so whatever follows it is refused, a second control
    // record included.
    if (out.control)
      Malformed(line, QStringLiteral("sigue al registro de control."));
    const QStringView type = QStringView(record).left(2);
    // A header is taken once and only before the first detail. Any other header falls through to
    // the last branch and is reported as out of place.
    if (type == QLatin1StringView(generation::layout::kHeaderType) && !headerSeen &&
        out.details.isEmpty()) {
      headerSeen = true;
      out.header = record;
      // Replaced by as many blanks as it had characters, so the positions after it do not move.
      out.header.replace(kHeader.At(header::GeneratedAt), kHeader.Width(header::GeneratedAt),
                         QString(kHeader.Width(header::GeneratedAt), u' '));
    } else if (type == QLatin1StringView(generation::layout::kDetailType)) {
      DetailLine d;
      d.sequence =
          static_cast<int32_t>(Digits(record, kDetail.At(detail::Sequence),
                                      kDetail.Width(detail::Sequence), line, "número de registro"));
      d.key = record.mid(kKeyAt, kKeyWidth);
      d.nature = record[kDetail.At(detail::Nature)];
      d.related =
          record.mid(kDetail.At(detail::RelatedAccount), kDetail.Width(detail::RelatedAccount));
      d.cents = Signed(record, kDetail.At(detail::AmountSign), kDetail.At(detail::Amount),
                       kDetail.Width(detail::Amount), line, "valor");
      Add(out.detailTotals, d.nature, d.cents);
      out.details.append(d);
    } else if (type == QLatin1StringView(generation::layout::kControlType)) {
      Totals t;
      t.details =
          static_cast<int32_t>(Digits(record, kControl.At(control::Count),
                                      kControl.Width(control::Count), line, "número de registros"));
      t.debitCents = Signed(record, kControl.At(control::DebitSign), kControl.At(control::Debit),
                            kControl.Width(control::Debit), line, "total débitos");
      t.creditCents = Signed(record, kControl.At(control::CreditSign), kControl.At(control::Credit),
                             kControl.Width(control::Credit), line, "total créditos");
      // Kept as read: the figures are not compared here with the totals added up from the details,
      // which the caller finds in detailTotals.
      out.control = t;
    } else {
      Malformed(line, QStringLiteral("es de tipo «%1», fuera de lugar.").arg(type.toString()));
    }
  }
  return out;
}

// With keys A, A, B before and A, C after, the first A is paired, C is added, and the second A and
// B are removed. The first pass counts in `used` how many earlier records of each key found a
// partner; the second counts them down again to find those that did not.
FileChanges CompareFiles(const InterfaceFileContent &before, const InterfaceFileContent &after) {
  FileChanges c;
  c.before = before.detailTotals;
  c.after = after.detailTotals;
  c.headerChanged = before.header != after.header;

  // The earlier file's records by their grouping values, each list in file order.
  QHash<QString, QVector<const DetailLine *>> earlier;
  // The lists point into before.details, which must not change while they are in use.
  for (const DetailLine &d : before.details)
    earlier[d.key].append(&d);
  QHash<QString, qsizetype> used;
  for (const DetailLine &d : after.details) {
    // A key seen for the first time starts at 0. The reference stays valid because nothing else is
    // inserted in `used` during this pass of the loop.
    qsizetype &n = used[d.key];
    const auto it = earlier.constFind(d.key);
    if (it == earlier.constEnd() || n >= it->size()) {
      ++c.added;
      c.list.append({DetailChange::Kind::Added, {}, d});
      continue;
    }
    const DetailLine &old = *it->at(n++);
    // The sequence number is not compared, so a record that only moved to another line counts as
    // unchanged. Nature is part of the key and cannot differ within a pair.
    if (old.related != d.related || old.cents != d.cents) {
      ++c.changed;
      c.list.append({DetailChange::Kind::Changed, old, d});
    }
  }
  for (const DetailLine &d : before.details) {
    qsizetype &n = used[d.key];
    // The first `used` records of each key were paired; the rest were removed, in file order.
    if (n > 0) {
      --n;
      continue;
    }
    ++c.removed;
    c.list.append({DetailChange::Kind::Removed, d, {}});
  }
  return c;
}

QString DescribeTotals(const Totals &t) {
  return QStringLiteral("%1 registros, débitos %2, créditos %3")
      .arg(t.details)
      .arg(generation::CentsText(t.debitCents), generation::CentsText(t.creditCents));
}

QString LastSuccessfulText(const RunRecord &run) {
  return QStringLiteral("la última ejecución exitosa (%1, %2)").arg(run.runId, RunMoment(run));
}

QString RunText(const RunRecord &run) {
  return QStringLiteral("la ejecución %1 (%2)").arg(run.runId, RunMoment(run));
}

QString ChangeSummary(const FileChanges &c, const QString &last) {
  if (c.Identical())
    return QStringLiteral("El archivo es idéntico al de %1, salvo el momento de generación.")
        .arg(last);
  QString text = QStringLiteral("Cambios desde %1: registros de detalle agregados %2, retirados "
                                "%3, modificados %4.")
                     .arg(last)
                     .arg(c.added)
                     .arg(c.removed)
                     .arg(c.changed);
  if (c.headerChanged)
    text += QStringLiteral(" El encabezado cambió.");
  text += QStringLiteral(" Antes: %1. Después: %2.")
              .arg(DescribeTotals(c.before), DescribeTotals(c.after));
  return text;
}

// Text that is not as wide as a key is returned unchanged, because the fields are cut by position.
// The date is stored year first: 20270115 becomes 15/01/2027.
QString DescribeKey(const QString &key) {
  const QStringView k(key);
  if (k.size() != kKeyWidth)
    return key;
  const auto field = [&](size_t f) { return k.mid(KeyAt(f), kDetail.Width(f)); };
  const QStringView date = field(detail::ProcessDate);
  const QString account = field(detail::Account).trimmed().toString();
  return QStringLiteral("Contabilización %1, Proceso %2, Fecha %3, Cuenta %4, Naturaleza %5, "
                        "Centro de costos %6, Tercero %7")
      .arg(Number(field(detail::Accounting)), Number(field(detail::Process)),
           QStringLiteral("%1/%2/%3")
               .arg(date.mid(6, 2).toString(), date.mid(4, 2).toString(), date.left(4).toString()),
           account.isEmpty() ? QStringLiteral("(vacía)") : account,
           field(detail::Nature).toString(), Number(field(detail::CostCentre)),
           Number(field(detail::ThirdParty)));
}

} // namespace nm::history
