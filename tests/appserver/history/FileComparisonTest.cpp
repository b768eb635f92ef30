// The reading of interface files, the comparison of two of them by grouping key, the three-way
// control of the totals, and the texts the run record shows. Files are written here field by
// field from the documented layout, not with the generation's own record builders.

#include "appserver/history/FileComparison.h"
#include "appserver/history/FileFingerprint.h"
#include "appserver/history/RunRecord.h"
#include "appserver/history/TotalsControl.h"
#include "framework/data/schema/Schema.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

namespace nm::history {
namespace {

using generation::FileEncoding;

// Builds interface files as text, passes them through the reader, the comparison, the fingerprints
// and the totals control, and checks counts and Spanish messages. File joins a header, numbered
// details and a control record; Read turns the bytes back into records for CompareFiles. Every
// line has 128 characters plus CR LF, so in Windows-1252 the first detail starts at byte 130, and
// the tests that damage a file count their offsets from there. Fingerprints are held to the counts
// CompareFiles gives for the same pair. The last tests cover run identifiers, outcome codes,
// hashing and the splitting of SQL scripts.
QString Digits(int64_t value, int width) {
  return QStringLiteral("%1").arg(value, width, 10, QChar(u'0'));
}

// The fields take 112 characters and blanks fill the line to 128. A negative width in arg() aligns
// to the left, so the company name always occupies 40 characters, from offset 22 to 61. The moment
// is a parameter so that two files can differ in nothing else.
QString Header(const char *moment = "20270201083015") {
  QString r = QStringLiteral("01") + Digits(1, 5) + Digits(900123456, 15) +
              QStringLiteral("%1").arg(QStringLiteral("Compañía Andina"), -40) +
              QStringLiteral("%1").arg(QStringLiteral("1001"), -20) +
              QStringLiteral("2027010120270131") + QString::fromLatin1(moment);
  return r + QString(128 - r.size(), u' ');
}

// The amount is a whole number of cents and may be negative. The nature decides which total File
// adds it to, and the related account is optional.
struct D {
  const char *account;
  char nature;
  int centre;
  int64_t third;
  int64_t cents;
  const char *related = "";
};

// The widths add up to 128, so no padding follows. The sign stands at offset 111 and the 16 digits
// of the amount start at 112: 8100000 cents becomes "+0000000008100000". Widths are minimums, so a
// value with more digits than its field would push every later field to the right.
QString Detail(int sequence, const D &d) {
  const QString r = QStringLiteral("02") + Digits(sequence, 9) + QStringLiteral("N") +
                    Digits(1, 5) + Digits(1, 5) + QStringLiteral("20270115") +
                    QStringLiteral("%1").arg(QString::fromLatin1(d.account), -30) +
                    QChar(d.nature) + Digits(d.centre, 5) + Digits(d.third, 15) +
                    QStringLiteral("%1").arg(QString::fromUtf8(d.related), -30) +
                    (d.cents < 0 ? u'-' : u'+') + Digits(std::abs(d.cents), 16);
  return r;
}

// Count, then debit and credit, each as a sign and 18 digits; that makes 49 characters, and blanks
// fill the rest.
QString Control(int count, int64_t debit, int64_t credit) {
  const QString r = QStringLiteral("99") + Digits(count, 9) + (debit < 0 ? u'-' : u'+') +
                    Digits(std::abs(debit), 18) + (credit < 0 ? u'-' : u'+') +
                    Digits(std::abs(credit), 18);
  return r + QString(128 - r.size(), u' ');
}

// A whole file: the header, the details numbered in order and a control record that agrees.
QByteArray File(const std::vector<D> &details, const char *moment = "20270201083015",
                FileEncoding encoding = FileEncoding::Windows1252) {
  QStringList lines{Header(moment)};
  int64_t debit = 0, credit = 0;
  int n = 0;
  for (const D &d : details) {
    // Any nature other than 'D' counts as credit. The totals come from the same details that are
    // written, so the file agrees with itself until a test changes its bytes.
    lines << Detail(++n, d);
    (d.nature == 'D' ? debit : credit) += d.cents;
  }
  lines << Control(n, debit, credit);
  QByteArray bytes;
  // toLatin1 serves for Windows-1252 because both encode the accented letters used here with the
  // same single byte. The last line gets its CR LF too, which the reader requires.
  for (const QString &l : lines)
    bytes += (encoding == FileEncoding::Utf8 ? l.toUtf8() : l.toLatin1()) + "\r\n";
  return bytes;
}

// Reads as Windows-1252, which is also File's default; a UTF-8 file has to go to ReadInterfaceFile
// directly.
InterfaceFileContent Read(const QByteArray &bytes) {
  return ReadInterfaceFile(bytes, FileEncoding::Windows1252);
}

// Debits of 1,200,000.00 and 81,000.00 against one credit of 1,281,000.00. As a file this is five
// lines, 650 bytes in Windows-1252: the header, three details and the control record.
const std::vector<D> kSalaries{{"510506", 'D', 10, 1000017, 120000000},
                               {"510527", 'D', 10, 1000017, 8100000},
                               {"250505", 'C', 10, 1000017, 128100000}};

TEST(ReadInterfaceFile, TakesTheRecordsApartAsTheLayoutPlacesThem) {
  const InterfaceFileContent c = Read(File(kSalaries));
  ASSERT_EQ(c.details.size(), 3);
  EXPECT_EQ(c.details[1].sequence, 2);
  EXPECT_EQ(c.details[1].nature, u'D');
  EXPECT_EQ(c.details[1].cents, 8100000);
  // The described key has neither the amount nor the related account; those two are what can
  // change within a matched record.
  EXPECT_EQ(DescribeKey(c.details[1].key),
            QStringLiteral("Contabilización 1, Proceso 1, Fecha 15/01/2027, Cuenta 510527, "
                           "Naturaleza D, Centro de costos 10, Tercero 1000017"));
  // Totals are given as count, debit and credit. The reader adds up the details on its own, apart
  // from the figures in the control record, so both are checked.
  EXPECT_EQ(c.detailTotals, (Totals{3, 128100000, 128100000}));
  // The control record is optional in the result, so its presence is asserted before it is
  // dereferenced.
  ASSERT_TRUE(c.control);
  EXPECT_EQ(*c.control, (Totals{3, 128100000, 128100000}));
  // The generation moment is no part of what is compared.
  EXPECT_EQ(c.header, Read(File(kSalaries, "20991231235959")).header);
}

TEST(ReadInterfaceFile, CountsCharactersNotBytesInUtf8) {
  // Accents take two bytes each in UTF-8 (in the company name, in the related account): the
  // fields stay where they are.
  std::vector<D> accented = kSalaries;
  accented[0].related = "CUENTA AÑO";
  const QByteArray utf8 = File(accented, "20270201083015", FileEncoding::Utf8);
  // Guards the test itself: the UTF-8 file is three bytes longer, two for the company name and one
  // for the related account. With equal sizes, nothing here would tell characters from bytes.
  ASSERT_NE(utf8.size(), File(accented).size());
  const InterfaceFileContent c = ReadInterfaceFile(utf8, FileEncoding::Utf8);
  ASSERT_EQ(c.details.size(), 3);
  // The field comes back with its blanks up to 30 characters, hence the trim.
  EXPECT_EQ(c.details[0].related.trimmed(), QStringLiteral("CUENTA AÑO"));
  EXPECT_EQ(c.details[0].cents, 120000000);
  // The same records in either encoding compare identical.
  EXPECT_TRUE(CompareFiles(Read(File(accented)), c).Identical());
}

TEST(ReadInterfaceFile, RefusesWhatIsNoInterfaceFileNamingTheLine) {
  const QByteArray good = File(kSalaries);
  struct Case {
    const char *why;
    QByteArray bytes;
    const char *message;
  } cases[] = {
      {"no CR LF at the end", good.chopped(2), "línea 5 no termina en CR LF"},
      {"a short line", good.left(130) + "02\r\n", "línea 2 tiene 2 caracteres"},
      {"an amount with a letter", QByteArray(good).replace(130 + 120, 1, "x"),
       "línea 2 tiene «00000001x0000000» en el campo valor"},
      {"an unknown record type", QByteArray(good).replace(130, 2, "07"), "línea 2 es de tipo «07»"},
      {"a record after the control record", good + good.left(130), "línea 6 sigue al registro"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    try {
      Read(c.bytes);
      // Reached only when Read did not throw; the failure is recorded and the loop goes on to the
      // next case.
      ADD_FAILURE() << "accepted";
    } catch (const Exception &e) {
      // Only part of the message is compared: the line number and the reason.
      EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.message))) << e.Message().toStdString();
    }
  }
}

TEST(CompareFiles, MatchesDetailRecordsByTheirGroupingValuesNotTheirLines) {
  const D newHire{"510506", 'D', 10, 1000034, 50000000};
  // A record whose amount or related account differs keeps its key and counts as changed. The
  // nature belongs to the key, so turning a credit into a debit counts as one removed and one
  // added.
  struct Case {
    const char *what;
    std::vector<D> before, after;
    int added, removed, changed;
  } cases[] = {
      {"the same records", kSalaries, kSalaries, 0, 0, 0},
      // Inserted at the top: every later record moves one line and still is not "changed".
      {"one record added before the others",
       kSalaries,
       {newHire, kSalaries[0], kSalaries[1], kSalaries[2]},
       1,
       0,
       0},
      {"one removed", kSalaries, {kSalaries[0], kSalaries[2]}, 0, 1, 0},
      {"one amount changed",
       kSalaries,
       {kSalaries[0], {"510527", 'D', 10, 1000017, 8200000}, kSalaries[2]},
       0,
       0,
       1},
      {"a related account changed",
       kSalaries,
       {kSalaries[0], kSalaries[1], {"250505", 'C', 10, 1000017, 128100000, "250595"}},
       0,
       0,
       1},
      // Two records with the same grouping values (a cut value, null and empty text): paired in
      // order, the third one is new.
      {"repeated grouping values",
       {kSalaries[0], kSalaries[0]},
       {kSalaries[0], kSalaries[0], kSalaries[0]},
       1,
       0,
       0},
      {"a changed nature is another record",
       kSalaries,
       {kSalaries[0], kSalaries[1], {"250505", 'D', 10, 1000017, 128100000}},
       1,
       1,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const FileChanges changes = CompareFiles(Read(File(c.before)), Read(File(c.after)));
    EXPECT_EQ(changes.added, c.added);
    EXPECT_EQ(changes.removed, c.removed);
    EXPECT_EQ(changes.changed, c.changed);
    // The list has one entry for each difference counted, and matched records without changes are
    // not in it.
    EXPECT_EQ(changes.list.size(), c.added + c.removed + c.changed);
    EXPECT_FALSE(changes.headerChanged);
  }
}

TEST(CompareFiles, SummarisesTheCorrectionWithTheTotalsBeforeAndAfter) {
  RunRecord previous;
  previous.runId = QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
  previous.startedAt = EncodeDateTime(2027, 2, 1, 8, 30, 15, 0);
  // The run's identifier and its start time end up in this text, which ChangeSummary then puts in
  // parentheses.
  const QString last = LastSuccessfulText(previous);

  // One movement corrected (the transport), one added (a new hire, with its credit).
  const std::vector<D> corrected{kSalaries[0],
                                 {"510506", 'D', 10, 1000034, 50000000},
                                 {"510527", 'D', 10, 1000017, 8200000},
                                 {"250505", 'C', 10, 1000017, 128200000},
                                 {"250505", 'C', 10, 1000034, 50000000}};
  // The transport goes from 81,000.00 to 82,000.00 and its credit from 1,281,000.00 to
  // 1,282,000.00: two changed. The new hire brings a debit and a credit of 500,000.00: two added.
  // Both sides then come to 1,782,000.00.
  const FileChanges changes = CompareFiles(Read(File(kSalaries)), Read(File(corrected)));
  EXPECT_EQ(ChangeSummary(changes, last),
            QStringLiteral("Cambios desde la última ejecución exitosa "
                           "({3F2504E0-4F89-11D3-9A0C-0305E82C3301}, 01/02/2027 08:30:15): "
                           "registros de detalle agregados 2, retirados 0, modificados 2. "
                           "Antes: 3 registros, débitos 1281000.00, créditos 1281000.00. "
                           "Después: 5 registros, débitos 1782000.00, créditos 1782000.00."));
  // The size is asserted before indexing. The entries follow the later file, where the new hire
  // stands ahead of the transport.
  ASSERT_EQ(changes.list.size(), 4);
  EXPECT_EQ(changes.list[0].kind, DetailChange::Kind::Added);
  EXPECT_EQ(changes.list[1].kind, DetailChange::Kind::Changed);
  EXPECT_EQ(changes.list[1].before.cents, 8100000);
  EXPECT_EQ(changes.list[1].after.cents, 8200000);

  // Only the generation moment differs, so the files count as identical and the summary takes its
  // other wording.
  const FileChanges rerun =
      CompareFiles(Read(File(kSalaries)), Read(File(kSalaries, "20270202101010")));
  EXPECT_TRUE(rerun.Identical());
  EXPECT_EQ(ChangeSummary(rerun, last),
            QStringLiteral("El archivo es idéntico al de la última ejecución exitosa "
                           "({3F2504E0-4F89-11D3-9A0C-0305E82C3301}, 01/02/2027 08:30:15), "
                           "salvo el momento de generación."));
}

TEST(CompareFingerprints, CountsExactlyWhatCompareFilesCounts) {
  // The records a, a2 and a3 share one key: a2 differs from a in the amount, and a3 from a2 in the
  // related account alone. They exercise the pairing of repeated keys, while d has a key of its
  // own.
  const D a{"510506", 'D', 10, 1000017, 120000000};
  const D a2{"510506", 'D', 10, 1000017, 7000000};
  const D a3{"510506", 'D', 10, 1000017, 7000000, "510595"};
  const D b{"510527", 'D', 10, 1000017, 8100000};
  const D c{"250505", 'C', 10, 1000017, 128100000};
  const D d{"250505", 'C', 10, 1000034, 50000000};
  std::vector<D> accented = kSalaries;
  accented[2].related = "CUENTA AÑO";
  const QByteArray salaries = File(kSalaries);
  // The header with another company name (positions 23-62), same moment.
  QByteArray renamed = salaries;
  // Six bytes replace six bytes, since each letter of "Compañ" takes one byte in Windows-1252. The
  // line length and all later offsets stay the same.
  renamed.replace(22, 6, "Otra S");
  const auto utf8 = [](const std::vector<D> &details) {
    return File(details, "20270201083015", FileEncoding::Utf8);
  };
  // Both encodings default to Windows-1252, so only the cases with a UTF-8 file name them. In the
  // zero amount case, offset 130 + 111 is the sign of the first detail, which turns +0 into -0.
  struct Case {
    const char *what;
    QByteArray before, after;
    FileEncoding beforeEncoding = FileEncoding::Windows1252;
    FileEncoding afterEncoding = FileEncoding::Windows1252;
  } cases[] = {
      {"the same file at another moment", salaries, File(kSalaries, "20991231235959")},
      {"an amount changed", salaries, File({kSalaries[0], {"510527", 'D', 10, 1000017, 1}, c})},
      {"a related account changed", salaries,
       File({kSalaries[0], kSalaries[1], {"250505", 'C', 10, 1000017, 128100000, "250595"}})},
      {"a zero amount signed either way", File({{"510506", 'D', 10, 1000017, 0}}),
       QByteArray(File({{"510506", 'D', 10, 1000017, 0}})).replace(130 + 111, 1, "-")},
      {"records added and removed", File({a, b, c}), File({d, b, c, a2})},
      {"repeated grouping values pair in file order", File({a, a2, b}), File({a2, a, a3, a2})},
      {"repeated grouping values, fewer after", File({a, a2, a3, c}), File({a2, c})},
      {"the header changed", salaries, renamed},
      {"an empty file and a full one", File({}), salaries},
      {"the same records in the other encoding", File(accented), utf8(accented),
       FileEncoding::Windows1252, FileEncoding::Utf8},
      {"an accented related account changed", utf8(accented), utf8(kSalaries), FileEncoding::Utf8,
       FileEncoding::Utf8},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // The expected counts aren't written down but taken from the full comparison, so a change to
    // CompareFiles moves the target for the fingerprints as well.
    const FileChanges whole = CompareFiles(ReadInterfaceFile(k.before, k.beforeEncoding),
                                           ReadInterfaceFile(k.after, k.afterEncoding));
    const std::optional<FileChanges> quick = CompareFingerprints(
        FingerprintOf(k.before, k.beforeEncoding), FingerprintOf(k.after, k.afterEncoding));
    // CompareFingerprints gives no value when it can't compare, so this must hold before the
    // result is dereferenced.
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->added, whole.added);
    EXPECT_EQ(quick->removed, whole.removed);
    EXPECT_EQ(quick->changed, whole.changed);
    EXPECT_EQ(quick->headerChanged, whole.headerChanged);
  }
  // The cases do differ from one another where they should.
  const std::optional<FileChanges> pairs =
      CompareFingerprints(FingerprintOf(File({a, a2, b}), FileEncoding::Windows1252),
                          FingerprintOf(File({a2, a, a3, a2}), FileEncoding::Windows1252));
  ASSERT_TRUE(pairs);
  // For the shared key, a pairs with a2 and a2 with a, both changed; the a3 and a2 left over are
  // added, and b is removed. That gives 2 added, 1 removed and 2 changed. Fixed figures matter
  // here because the loop above would also pass if both methods counted nothing.
  EXPECT_EQ(std::tuple(pairs->added, pairs->removed, pairs->changed), std::tuple(2, 1, 2));
  EXPECT_TRUE(CompareFingerprints(FingerprintOf(salaries, FileEncoding::Windows1252),
                                  FingerprintOf(renamed, FileEncoding::Windows1252))
                  ->headerChanged);
}

TEST(CompareFingerprints, WhatIsNoFingerprintIsNotCompared) {
  const QByteArray good = FingerprintOf(File(kSalaries), FileEncoding::Windows1252);
  ASSERT_TRUE(IsFingerprint(good));
  // A line that is no record gives no fingerprint, so the file is compared from its bytes.
  EXPECT_TRUE(FingerprintOf(File(kSalaries).chopped(2), FileEncoding::Windows1252).isEmpty());
  // An unknown record type gives an empty fingerprint, whereas ReadInterfaceFile throws on the
  // same bytes.
  EXPECT_TRUE(
      FingerprintOf(File(kSalaries).replace(130, 2, "07"), FileEncoding::Windows1252).isEmpty());
  // No value comes back when either side is unusable: an empty one, one cut short by three bytes,
  // or one whose first four bytes were changed. A caller must not take that for "no differences".
  EXPECT_FALSE(CompareFingerprints(QByteArray(), good));
  EXPECT_FALSE(CompareFingerprints(good, good.chopped(3)));
  EXPECT_FALSE(CompareFingerprints(QByteArray(good).replace(0, 4, "XXXX"), good));
}

TEST(TotalsControl, AgreesOnlyWhenTheThreeFiguresAreEqualToTheCent) {
  const Totals ok{3, 128100000, 128100000};
  // Each mismatch case moves one figure in one of the three sources, so a control that skipped a
  // count, a debit or a credit would let one of them through.
  struct Case {
    const char *what;
    Totals movements, details, control;
    bool mismatch;
  } cases[] = {
      {"all equal", ok, ok, ok, false},
      {"a cent of debit less in the details", ok, {3, 128099999, 128100000}, ok, true},
      {"a credit cent more in the control record", ok, ok, {3, 128100000, 128100001}, true},
      {"one group more than detail records", {4, 128100000, 128100000}, ok, ok, true},
      {"the control record counts one less", ok, ok, {2, 128100000, 128100000}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ControlMismatch(c.movements, c.details, c.control).has_value(), c.mismatch);
  }
  // Cents are written with two decimals: 128099999 shows as 1280999.99. The message gives all
  // three sources in a fixed order, including the two that agree.
  EXPECT_EQ(*ControlMismatch(ok, {3, 128099999, 128100000}, ok),
            QStringLiteral("Los totales no coinciden: movimientos leídos (agrupados) 3 "
                           "registros, débitos 1281000.00, créditos 1281000.00; registros de "
                           "detalle del archivo 3 registros, débitos 1280999.99, créditos "
                           "1281000.00; registro de control 3 registros, débitos 1281000.00, "
                           "créditos 1281000.00."));
}

TEST(TotalsControl, ReadsTheFileItChecks) {
  QByteArray bytes = File(kSalaries);
  // The caller supplies only the totals of the movements; the totals of the details and the
  // control record both come from the bytes.
  ControlResult r = ControlFile({3, 128100000, 128100000}, bytes, FileEncoding::Windows1252);
  EXPECT_FALSE(r.mismatch);
  EXPECT_EQ(r.details, (Totals{3, 128100000, 128100000}));

  // A detail amount that disagrees with its control record and with the movements.
  bytes.replace(130 + 112, 16, "0000000120000001");
  // The first detail is now one cent higher, so the details add up to 1281000.01 in debits while
  // the control record still says 1281000.00.
  r = ControlFile({3, 128100000, 128100000}, bytes, FileEncoding::Windows1252);
  ASSERT_TRUE(r.mismatch);
  EXPECT_TRUE(r.mismatch->contains(QStringLiteral("débitos 1281000.01")))
      << r.mismatch->toStdString();
  // The control figures are returned as the record states them, not recomputed from the altered
  // details.
  EXPECT_EQ(r.control, (Totals{3, 128100000, 128100000}));

  // Without its control record the totals cannot agree.
  r = ControlFile({3, 128100000, 128100000}, File(kSalaries).chopped(130),
                  FileEncoding::Windows1252);
  // A file that lacks its last 130 bytes, the control record, is reported as a mismatch and not as
  // an exception.
  EXPECT_TRUE(r.mismatch);
}

TEST(RunRecordTexts, RunIdentifiersAreStoredInOneForm) {
  // Blanks around the identifier are dropped and its letters become capitals; the next check adds
  // the missing braces. Both spellings end in the same text, so they find the same stored run.
  EXPECT_EQ(NormalizeRunId(QStringLiteral(" {3f2504e0-4f89-11d3-9a0c-0305e82c3301} ")),
            QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"));
  EXPECT_EQ(NormalizeRunId(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301")),
            QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"));
  // Text that isn't a whole identifier throws and is not repaired: an opening brace without its
  // partner, SQL text, or one digit too many.
  for (const char *bad : {"", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301", "1; DROP TABLE NM_ICHIS",
                          "{3F2504E0-4F89-11D3-9A0C-0305E82C33010}"})
    EXPECT_THROW(NormalizeRunId(QString::fromLatin1(bad)), EConvertError) << bad;
  // Each outcome must survive the trip to its stored code and back. The list is written by hand,
  // so a new outcome has to be added here to be covered.
  for (Outcome o :
       {Outcome::Success, Outcome::Warnings, Outcome::Errors, Outcome::Cancelled, Outcome::Failed})
    EXPECT_EQ(OutcomeFromCode(OutcomeCode(o)), o);
  // The well-known SHA-256 test value for "abc", which also fixes the form as lower-case
  // hexadecimal.
  EXPECT_EQ(Sha256Hex(QByteArray("abc")),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(SchemaStatements, ATriggerBodyStaysOneStatement) {
  // The first trigger has semicolons inside a string literal and inside its BEGIN ... END body,
  // and neither may split it. The second has no body and ends at its first semicolon; its
  // lower-case keywords must be handled too.
  const QStringList s = SplitSqlStatements(QStringLiteral(
      "CREATE TABLE T (A INTEGER);\n"
      "CREATE TRIGGER T_SIN_CAMBIOS BEFORE UPDATE ON T\nBEGIN\n  SELECT RAISE(ABORT, 'no; "
      "nunca');\n  SELECT 1;\nEND;\n"
      "create trigger t_pg before delete on T for each row execute function f();\n"
      "INSERT INTO T VALUES (1);"));
  // The four are the table, the two triggers and the insert.
  ASSERT_EQ(s.size(), 4) << s.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(s[1].startsWith(QStringLiteral("CREATE TRIGGER")));
  // The statement stops at END: the body is kept whole, and the semicolon that closes the trigger
  // is not part of it.
  EXPECT_TRUE(s[1].endsWith(QStringLiteral("END")));
  EXPECT_TRUE(s[2].startsWith(QStringLiteral("create trigger t_pg")));
}

} // namespace
} // namespace nm::history
