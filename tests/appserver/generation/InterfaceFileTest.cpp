// The records of the interface file against golden files made from the documented layout, the
// rounding of amounts, the field issues, the read-back check and the suggested file name.

#include "appserver/generation/InterfaceFile.h"
#include "appserver/generation/Validation.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <QBuffer>
#include <QFile>

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace nm::generation {
namespace {

// Checks the fixed-width accounting file from single records up to whole files. Header, detail and
// control records are built as text, encoded to bytes with their line ending, and joined by
// BuildSmall into one fixture that is compared with golden files and then read back through
// CheckFile, both intact and damaged. BuildSmall also gathers the totals that the read-back needs,
// so file and totals must come from the same call. Other tests cover the rounding to cents, the
// direct byte path for details, the reported field issues, the suggested name and the encoding
// setting.
QByteArray Golden(const QString &name) {
  QFile f(QStringLiteral(NM_GOLDEN_DIR "/") + name);
  // A non-fatal check, as the fatal ASSERT macros cannot be used in a function that returns a
  // value. If the file does not open, the result is empty and the comparison in the caller fails
  // as well.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  return f.readAll();
}

GroupedMovement Grouped(int32_t seq, const char *tip, int16_t cont, int16_t ipro, TDateTime fec,
                        const char *cuen, const char *nat, std::optional<int16_t> ccos,
                        std::optional<double> terc, std::optional<double> val) {
  GroupedMovement g;
  g.sequence = seq;
  // Type, account and nature are always present here, even when empty; only the cost centre and
  // the third party can be missing.
  g.key = {QString::fromUtf8(tip), cont, ipro, fec, QString::fromUtf8(cuen),
           QString::fromUtf8(nat), ccos, terc};
  g.valTran = val;
  g.movements = 1;
  return g;
}

HeaderData SmallHeader() {
  // The creation moment at the end is a constant, not the clock, so the header bytes are the same
  // on each run and can match a golden file.
  return {1,
          900123456.0,
          QStringLiteral("Compañía Nómina Ejemplo S.A."),
          QStringLiteral("NOM-2027-01"),
          EncodeDate(2027, 1, 1),
          EncodeDate(2027, 1, 31),
          EncodeDateTime(2027, 2, 1, 8, 30, 15, 0)};
}

// The small fixture: two debits and two credits, one with a related account, one negative, a
// row without cost centre and third party, and amounts that need the currency rounding.
QByteArray BuildSmall(FileEncoding enc, FileTotals *totals = nullptr) {
  // After rounding, the debits are 1234.56 + 12.35 = 1246.91 and the credits -12.35 + 1246.91 =
  // 1234.56. The damage cases further down quote these totals in their messages, so a changed
  // amount here means changing them and the golden files too.
  const TDateTime d15 = EncodeDate(2027, 1, 15), d31 = EncodeDate(2027, 1, 31);
  const std::vector<std::pair<GroupedMovement, QString>> details{
      {Grouped(1, "N", 1, 10, d15, "510506", "D", 12, 80012345, 1234.56), {}},
      {Grouped(2, "N", 1, 10, d15, "510506", "D", 12, 80099999, 12.345), {}},
      {Grouped(3, "N", 1, 10, d31, "237005", "C", std::nullopt, std::nullopt, -12.346), {}},
      {Grouped(4, "P", 2, 20, d31, "250505", "C", 15, 900500600, 1246.9049),
       QStringLiteral("250595")},
  };
  QByteArray bytes;
  Record header = BuildHeader(SmallHeader(), enc);
  EXPECT_TRUE(header.issues.isEmpty());
  bytes += EncodeRecord(header.text, enc);
  FileTotals t;
  for (const auto &[g, related] : details) {
    Record r = BuildDetail(g, related, enc);
    EXPECT_TRUE(r.issues.isEmpty()) << r.text.toStdString();
    EXPECT_EQ(r.text.size(), kRecordWidth);
    bytes += EncodeRecord(r.text, enc);
    // Each amount is turned into cents before it is added, so the totals equal the sum of the
    // rounded details. Adding the raw doubles first could differ by a cent.
    ++t.details;
    (g.key.natTran == u"D" ? t.debitCents : t.creditCents) += AmountCents(g.valTran);
  }
  // The control record comes last because its count and totals are known only after all the
  // details.
  bytes += EncodeRecord(BuildControl(t.details, t.debitCents, t.creditCents, enc).text, enc);
  if (totals)
    *totals = t;
  return bytes;
}

TEST(InterfaceFile, SmallFixtureMatchesTheGoldenFileInEachEncoding) {
  // The same records are encoded twice; the accented letters of the company name take one byte in
  // Windows-1252 and two in UTF-8, hence a golden file for each.
  for (auto [enc, file] : {std::pair{FileEncoding::Windows1252, "small-windows1252.txt"},
                           std::pair{FileEncoding::Utf8, "small-utf8.txt"}}) {
    const QByteArray built = BuildSmall(enc);
    const QByteArray golden = Golden(QString::fromLatin1(file));
    EXPECT_EQ(built, golden) << file << "\nbuilt:\n"
                             << built.toStdString() << "\ngolden:\n"
                             << golden.toStdString();
  }
  // Windows-1252 writes one byte per accented letter: every line is 128 characters and CR LF.
  const QByteArray cp = BuildSmall(FileEncoding::Windows1252);
  // Six lines: the header, four details and the control record.
  EXPECT_EQ(cp.size(), 6 * 130);
  EXPECT_EQ(cp.mid(22, 7), QByteArray("Compa\xF1\xED", 7));
}

TEST(InterfaceFile, AmountsAreRoundedToCentsByTheCurrencyRule) {
  // The expected cents fit a rounding in two steps, first to three decimals and then to two, with
  // halves going up. So 12.3449 becomes 12.345 and then 12.35, while 12.34449 becomes 12.344 and
  // then 12.34. Going up also applies below zero: -12.3449 becomes -12.345 and then -12.34.
  struct Case {
    std::optional<double> amount;
    int64_t cents;
    const char *digits; // sign and 16 digits of the detail record
  } cases[] = {
      {12.345, 1235, "+0000000000001235"},
      {12.344, 1234, "+0000000000001234"},
      {12.3449, 1235, "+0000000000001235"},
      {12.34449, 1234, "+0000000000001234"},
      {12.995, 1300, "+0000000000001300"},
      {0.005, 1, "+0000000000000001"},
      {0.0449, 5, "+0000000000000005"},
      {7.0, 700, "+0000000000000700"},
      {-12.346, -1235, "-0000000000001235"},
      {-12.3449, -1234, "-0000000000001234"},
      {-0.004, 0, "+0000000000000000"},
      {std::nullopt, 0, "+0000000000000000"},
      {98765432.1, 9876543210, "+0000009876543210"},
  };
  for (const Case &c : cases) {
    // Seventeen significant digits identify a double uniquely, so a failure shows the exact input.
    const QString label = c.amount ? QString::number(*c.amount, 'g', 17) : QStringLiteral("null");
    EXPECT_EQ(AmountCents(c.amount), c.cents) << label.toStdString();
    const Record r =
        BuildDetail(Grouped(1, "N", 1, 1, EncodeDate(2027, 1, 1), "1", "D", 1, 1, c.amount), {},
                    FileEncoding::Windows1252);
    // The amount fills the last 17 columns, 111 to 127. An amount that rounds to zero, such as
    // -0.004, must carry a plus sign, and a null amount is written as zero.
    EXPECT_EQ(r.text.mid(111).toStdString(), c.digits) << label.toStdString();
  }
}

// The run writes most detail records straight into bytes; whatever it writes that way must be
// exactly what the general path writes, and whatever it leaves to the general path must be a
// record that the general path changes or reports (or cannot be sure of).
TEST(InterfaceFile, PlainDetailBytesAreThoseOfTheGeneralPath) {
  // The constant seed repeats the same sequence of values, so a failing record can be reproduced.
  std::mt19937_64 random(20270131);
  // Gives a number from 0 to n - 1; n must be positive.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
  // Texts the plain path writes first, then texts it must leave to the general path.
  const QStringList texts{"",
                          " ",
                          "5105",
                          "  510506  ",
                          "N",
                          "D",
                          "C",
                          "X",
                          QString(30, u'9'),
                          "  " + QString(30, u'8') + "  ",
                          "ñ",
                          "a\tb",
                          "510\n5",
                          QString(31, u'9'),
                          "Nómina",
                          "€",
                          QString(1, QChar(0xA0)) + "5"};
  const auto text = [&]() -> std::optional<QString> {
    if (pick(20) == 0)
      return std::nullopt;
    // One time in eight the choice runs over the whole list, otherwise over its first ten entries.
    // The order of the list and this 10 belong together: a new plain text must go into the first
    // part and the number must grow with it.
    return texts[pick(pick(8) == 0 ? static_cast<int>(texts.size()) : 10)];
  };
  const auto small = [&]() -> std::optional<int16_t> {
    switch (pick(12)) {
    case 0:
      return std::nullopt;
    case 1:
      return static_cast<int16_t>(-pick(100));
    case 2:
      // The top of the 16-bit range, 32765 to 32767, gives the largest five-digit codes.
      return static_cast<int16_t>(32767 - pick(3));
    default:
      return static_cast<int16_t>(pick(10000));
    }
  };
  const auto amount = [&]() -> std::optional<double> {
    const double scale = std::pow(10.0, pick(7));
    const double whole = static_cast<double>(random() % 100000000000ULL) / std::pow(10.0, pick(12));
    switch (pick(8)) {
    case 0:
      return std::nullopt;
    case 1: // any double, many decimals
      return (static_cast<double>(random()) / 1e9 - 9e9) / scale;
    case 2: // at the edge of the amount field
      // The largest amount that 16 digits of cents can hold, or slightly less, where the spacing
      // of doubles is already wider than a cent.
      return 99999999999999.99 - pick(3) * 0.005;
    case 3:
      return -whole;
    default: // cents and a half-cent or third decimal now and then
      // Dividing by 1000 instead of 100 leaves a third decimal, which brings in the rounding:
      // 12345 gives 12.345 rather than 123.45.
      return static_cast<double>(pick(200000000) - 50000000) / (pick(3) == 0 ? 1000.0 : 100.0);
    }
  };
  // Counts the records that the direct path accepts. The check at the end needs more than 4000 of
  // the 20000, so a direct path that refused nearly everything could not pass unnoticed.
  int plain = 0;
  const int runs = 20000;
  for (int i = 0; i < runs; ++i) {
    GroupedMovement g;
    // One time in fifty the sequence is 999999999, 1000000000 or 1000000001, on both sides of the
    // nine-digit limit of its field.
    g.sequence = pick(50) == 0 ? 999999999 + pick(3) : 1 + pick(100000);
    g.key.tipCont = text();
    g.key.codCont = small();
    g.key.codIpro = small();
    // Days stop at 28 so that each month and year gives a valid date. One date in four also gets a
    // time of day, as a fraction counted in milliseconds, and one record in ten has no date.
    if (pick(10) != 0)
      g.key.fecProc = EncodeDate(1900 + pick(200), 1 + pick(12), 1 + pick(28)) +
                      (pick(4) == 0 ? pick(86400000) / 86400000.0 : 0.0);
    g.key.codCuen = text();
    g.key.natTran = text();
    g.key.codCcos = small();
    // The third party is missing, fractional or negative, close to the limit of its 15-digit field
    // (1e15 itself needs 16), or an ordinary whole number of up to 12 digits.
    switch (pick(10)) {
    case 0:
      break;
    case 1:
      g.key.codTerc = 900500600.0 + pick(3) * 0.25 - pick(2) * 2e9;
      break;
    case 2:
      g.key.codTerc = 1e15 - pick(3);
      break;
    default:
      g.key.codTerc = static_cast<double>(random() % 1000000000000ULL);
    }
    g.valTran = amount();
    const QString related = text().value_or(QString());
    RecordBytes bytes;
    // A false result means that the record is left to the general path, so there are no bytes to
    // compare.
    if (!EncodePlainDetail(g, related, AmountCents(g.valTran), bytes))
      continue;
    ++plain;
    const Record general = BuildDetail(g, related, FileEncoding::Windows1252);
    const QByteArray view(bytes.data(), bytes.size());
    // A record accepted by the direct path must have nothing to report, because that path returns
    // bytes and no list of issues.
    ASSERT_TRUE(general.issues.isEmpty()) << view.toStdString();
    // One set of bytes must serve both encodings, which holds only for characters that they write
    // alike. That is why a text such as "ñ" belongs to the general path.
    for (FileEncoding enc : {FileEncoding::Windows1252, FileEncoding::Utf8})
      ASSERT_EQ(view, EncodeRecord(general.text, enc))
          << "amount " << QString::number(g.valTran.value_or(0), 'g', 17).toStdString();
  }
  // Most records take the plain path, so the comparison above covers it well.
  EXPECT_GT(plain, runs / 5);
}

TEST(InterfaceFile, ValuesThatDoNotFitAreCutAndReported) {
  HeaderData h = SmallHeader();
  h.companyName = QStringLiteral("Compañía de Servicios Temporales del Norte Ltda.");
  // Holds a line feed, which neither encoding may write into a record, and a Greek letter that
  // Windows-1252 lacks.
  h.document = QStringLiteral("NOM\n01Ω");
  Record r = BuildHeader(h, FileEncoding::Windows1252);
  ASSERT_EQ(r.text.size(), kRecordWidth);
  EXPECT_EQ(r.text.mid(22, 40), QStringLiteral("Compañía de Servicios Temporales del Nor"));
  EXPECT_EQ(r.text.mid(62, 20).trimmed(), QStringLiteral("NOM?01?"));
  // One issue per field: the document had two characters replaced but is reported once.
  ASSERT_EQ(r.issues.size(), 2);
  EXPECT_EQ(r.issues[0], (FieldIssue{kValorNoCabe, QStringLiteral("Nombre de la empresa"),
                                     h.companyName, r.text.mid(22, 40)}));
  EXPECT_EQ(r.issues[1].code, kCaracterNoRepresentable);
  EXPECT_EQ(r.issues[1].field, QStringLiteral("Documento"));
  EXPECT_EQ(r.issues[1].written, QStringLiteral("NOM?01?"));
  EXPECT_EQ(DescribeIssue(r.issues[0]),
            QStringLiteral("el valor «Compañía de Servicios Temporales del Norte Ltda.» no cabe "
                           "en el campo «Nombre de la empresa» (40 caracteres); se escribió "
                           "«Compañía de Servicios Temporales del Nor»."));

  // UTF-8 holds the Greek letter but not the line feed.
  r = BuildHeader(h, FileEncoding::Utf8);
  EXPECT_EQ(r.text.mid(62, 20).trimmed(), QStringLiteral("NOM?01Ω"));

  // Numbers keep their last digits; negative and fractional codes lose sign and fraction, said.
  const Record d =
      BuildDetail(Grouped(7, "N", 1, -3, EncodeDate(2027, 1, 1),
                          "5105060102030405060708091011121314", "D", 12, 1234567890123456.0, 10.0),
                  QStringLiteral("1.5"), FileEncoding::Windows1252);
  ASSERT_EQ(d.text.size(), kRecordWidth);
  // The process was -3; the sign is dropped and reported as 204, unlike the 201 of the values that
  // were cut.
  EXPECT_EQ(d.text.mid(17, 5), QStringLiteral("00003"));
  // Text loses its end, so the first 30 of the 34 characters stay. The number below loses its
  // front instead: 1234567890123456 keeps its last 15 digits.
  EXPECT_EQ(d.text.mid(30, 30), QStringLiteral("510506010203040506070809101112"));
  EXPECT_EQ(d.text.mid(66, 15), QStringLiteral("234567890123456"));
  QStringList fields;
  for (const FieldIssue &i : d.issues)
    fields << QStringLiteral("%1:%2").arg(i.code).arg(i.field);
  // Issues are listed in the order of the fields in the record.
  EXPECT_EQ(fields, (QStringList{"204:Proceso", "201:Cuenta", "201:Tercero"}));
}

TEST(InterfaceFile, ReadBackAcceptsSoundFilesInTheirEncoding) {
  for (FileEncoding enc : {FileEncoding::Windows1252, FileEncoding::Utf8}) {
    FileTotals totals;
    QByteArray bytes = BuildSmall(enc, &totals);
    // QBuffer works on the array it is given and does not own it, so bytes must live as long as
    // the buffer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const auto problem = CheckFile(buffer, enc, totals);
    EXPECT_FALSE(problem) << problem.value_or(QString()).toStdString();
  }
  // A header and a control record with no details is sound too.
  QByteArray empty =
      EncodeRecord(BuildHeader(SmallHeader(), FileEncoding::Utf8).text, FileEncoding::Utf8) +
      EncodeRecord(BuildControl(0, 0, 0, FileEncoding::Utf8).text, FileEncoding::Utf8);
  QBuffer buffer(&empty);
  buffer.open(QIODevice::ReadOnly);
  EXPECT_FALSE(CheckFile(buffer, FileEncoding::Utf8, {}));
}

// Each case spoils a copy of a sound file, or the totals expected of it, and names the one message
// that must come back. CheckFile reports a single problem, so a case must not trip an earlier
// check than the one it is meant for.
TEST(InterfaceFile, ReadBackRefusesEveryKindOfDamage) {
  FileTotals totals;
  const QByteArray sound = BuildSmall(FileEncoding::Windows1252, &totals);
  const auto line = [](int n) { return (n - 1) * 130; }; // byte offset of line n
  struct Case {
    const char *what;
    std::function<void(QByteArray &, FileTotals &)> damage;
    const char *message;
  } cases[] = {
      {"count", [&](QByteArray &b, FileTotals &) { b[line(6) + 10] = '5'; },
       "el registro de control indica 5 registros de detalle y el archivo tiene 4."},
      {"debit total", [&](QByteArray &b, FileTotals &) { b[line(6) + 29] = '2'; },
       "el total de débitos del registro de control (1246.92) no coincide con la suma de los "
       "detalles (1246.91)."},
      {"credit sign", [&](QByteArray &b, FileTotals &) { b[line(6) + 30] = '-'; },
       "el total de créditos del registro de control (-1234.56) no coincide con la suma de los "
       "detalles (1234.56)."},
      {"detail amount and control together",
       [&](QByteArray &b, FileTotals &) {
         // The first detail goes from 1234.56 to 1234.57 and the control total from 1246.91 to
         // 1246.92. The file now agrees with itself, so only the comparison with the grouped
         // totals can find the change.
         b[line(2) + 127] = '7';
         b[line(6) + 29] = '2';
       },
       "los débitos del archivo (1246.92) no coinciden con los de los movimientos agrupados "
       "(1246.91)."},
      {"fewer groups expected", [&](QByteArray &, FileTotals &t) { t.details = 3; },
       "el archivo tiene 4 registros de detalle y se agruparon 3 movimientos."},
      {"expected credits", [&](QByteArray &, FileTotals &t) { t.creditCents += 1; },
       "los créditos del archivo (1234.56) no coinciden con los de los movimientos agrupados "
       "(1234.57)."},
      {"bare line feed", [&](QByteArray &b, FileTotals &) { b.remove(line(3) + 128, 1); },
       "la línea 3 no termina en CR LF."},
      {"short line", [&](QByteArray &b, FileTotals &) { b.remove(line(2) + 100, 1); },
       "la línea 2 tiene 127 caracteres y deben ser 128."},
      {"letter in a number", [&](QByteArray &b, FileTotals &) { b[line(4) + 15] = 'x'; },
       "el campo «Contabilización» de la línea 4 no es válido: «000x1»."},
      {"bad date", [&](QByteArray &b, FileTotals &) { b[line(2) + 28] = '3'; },
       "el campo «Fecha Proceso» de la línea 2 no es válido: «20270135»."},
      {"bad nature", [&](QByteArray &b, FileTotals &) { b[line(2) + 60] = 'X'; },
       "el campo «Naturaleza» de la línea 2 no es válido: «X»."},
      {"sequence gap", [&](QByteArray &b, FileTotals &) { b[line(3) + 10] = '3'; },
       "la línea 3 tiene la secuencia 3 y se esperaba 2."},
      {"unknown record", [&](QByteArray &b, FileTotals &) { b[line(3) + 1] = '3'; },
       "la línea 3 es de tipo «03» y se esperaba 02 o 99."},
      {"no header", [&](QByteArray &b, FileTotals &) { b.remove(0, 130); },
       "la línea 1 es de tipo «02» y se esperaba 01."},
      {"no control", [&](QByteArray &b, FileTotals &) { b.chop(130); },
       "falta el registro de control."},
      {"after control", [&](QByteArray &b, FileTotals &) { b += b.mid(line(2), 130); },
       "hay datos después del registro de control (línea 7)."},
      {"empty", [&](QByteArray &b, FileTotals &) { b.clear(); }, "el archivo está vacío."},
      {"filler", [&](QByteArray &b, FileTotals &) { b[line(1) + 127] = '#'; },
       "el campo «Relleno» de la línea 1 no es válido: «               #»."},
  };
  for (const Case &c : cases) {
    // Fresh copies for each case keep the damage of one from reaching the next.
    QByteArray bytes = sound;
    FileTotals expected = totals;
    c.damage(bytes, expected);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const auto problem = CheckFile(buffer, FileEncoding::Windows1252, expected);
    // The placeholder makes a wrongly accepted file fail here with a readable text instead of an
    // empty one.
    EXPECT_EQ(problem.value_or(QStringLiteral("(aceptado)")),
              QStringLiteral("El archivo generado no pasa la verificación: ") +
                  QString::fromUtf8(c.message))
        << c.what;
  }
  // A Windows-1252 file read as UTF-8 is refused at its first accented letter.
  QByteArray bytes = sound;
  // The first accented letter is the byte F1, which in UTF-8 opens a sequence of four bytes; the
  // ED that follows cannot continue it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  EXPECT_EQ(CheckFile(buffer, FileEncoding::Utf8, totals).value_or(QString()),
            QStringLiteral("El archivo generado no pasa la verificación: la línea 1 no es texto "
                           "utf-8 válido."));
}

// Blanks around the document are trimmed and each character unfit for the name becomes one
// underscore, while letters, digits and hyphens stay. In "../../etc/passwd" the six leading
// characters give six underscores after the separator. The "ó" gives a single one, so the
// replacement works on characters and not on UTF-8 bytes.
TEST(InterfaceFile, SuggestedNameIsABareFileName) {
  const TDateTime a = EncodeDate(2027, 1, 1), b = EncodeDate(2027, 1, 31);
  const struct {
    const char *document;
    const char *name;
  } cases[] = {
      {"NOM-2027/01", "InterfazContable_NOM-2027_01_20270101_20270131.txt"},
      {"  D1  ", "InterfazContable_D1_20270101_20270131.txt"},
      {"../../etc/passwd", "InterfazContable_______etc_passwd_20270101_20270131.txt"},
      {"Nómina 1", "InterfazContable_N_mina_1_20270101_20270131.txt"},
      {"C:\\x", "InterfazContable_C__x_20270101_20270131.txt"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SuggestedFileName(QString::fromUtf8(c.document), a, b).toStdString(), c.name)
        << c.document;
}

TEST(InterfaceFile, EncodingSetting) {
  // With no setting the encoding is Windows-1252. The next two lines show that an alias is
  // accepted and that letter case and surrounding blanks do not matter.
  EXPECT_EQ(ParseEncoding({}), FileEncoding::Windows1252);
  EXPECT_EQ(ParseEncoding(QStringLiteral("CP1252")), FileEncoding::Windows1252);
  EXPECT_EQ(ParseEncoding(QStringLiteral(" UTF-8 ")), FileEncoding::Utf8);
  try {
    ParseEncoding(QStringLiteral("latin9"));
    // Reached only when the call above does not throw; without it an accepted "latin9" would let
    // the test pass.
    ADD_FAILURE() << "latin9 accepted";
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("La codificación «latin9» del archivo de interfaz no es "
                                          "válida: use windows-1252 o utf-8."));
  }
}

} // namespace
} // namespace nm::generation
