// The CSV import over real files, on a real SQLite file and on PostgreSQL: the forms spreadsheets
// write (separators, quotes, line breaks inside fields, BOM, Windows-1252, CR LF, both date forms,
// decimal comma), every kind of fault with its line, column and value and the tables untouched,
// documents and parameters refused when present and replaced with `replace`, and the dry run.

#include "appserver/import/CsvReader.h"
#include "appserver/import/Importer.h"
#include "appserver/service/Companies.h"
#include "framework/data/schema/Schema.h"
#include "platform/Exception.h"
#include "tests/support/TestDatabase.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <mutex>

namespace nm::import {
namespace {

using test::Backend;

// NM_IMPORT_FIXTURES has to be a macro that expands to a string literal, because it is joined to
// "/" while compiling. The name is read as Latin-1, which is enough for the plain file names used
// here.
QString Fixture(const char *name) {
  return QStringLiteral(NM_IMPORT_FIXTURES "/") + QLatin1String(name);
}

// The nm.server lines logged while it lives.
class LogCapture {
public:
  // Qt's message handler is a plain function pointer without an object behind it, so the lines are
  // kept in static members. They are shared by all captures: a new one empties them, and two alive
  // at once would mix their lines. Clearing happens before the handler is installed, so nothing
  // logged after that point is lost.
  LogCapture() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    previous_ = qInstallMessageHandler(&LogCapture::Handle);
  }
  // Puts back the handler that was active before, so captures have to end in the reverse order of
  // their start.
  ~LogCapture() { qInstallMessageHandler(previous_); }
  // Returns a copy taken under the lock, so the caller can go through it while other threads still
  // log.
  QStringList Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  // Compares the category exactly. Messages of other categories are dropped and not passed to the
  // previous handler, so they are not printed while a capture lives. The stored text is the bare
  // message without Qt's pattern, which lets the tests compare how a line starts.
  static void Handle(QtMsgType, const QMessageLogContext &context, const QString &message) {
    if (context.category && qstrcmp(context.category, "nm.server") == 0) {
      std::lock_guard lock(mutex_);
      lines_ << message;
    }
  }
  static inline std::mutex mutex_;
  static inline QStringList lines_;
  QtMessageHandler previous_ = nullptr;
};

// Each test runs once per backend on its own schema, with company 10 and the parameters that SetUp
// imports. A test writes a file with Write, imports it with Run and compares snapshots from Tables
// or Movements taken before and after. Movements are checked against those parameters, so changing
// a parameter fixture changes what most tests here expect.
class Import : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    tdb_ = std::make_unique<test::TestDatabase>(GetParam(), QStringLiteral("imp"));
    NM_REQUIRE_DB(*tdb_);
    tdb_->configure(db_);
    db_.Open();
    ApplySchema(db_);
    // The number has to be the one Run puts in its requests; the expected messages name company 10
    // too.
    SaveCompany(db_, {10, QStringLiteral("Confecciones"), 900111222, std::nullopt});
    // The parameters come in through the importer itself. They leave accounts 250505 and 510506
    // for accounting code 1 and 110505 for code 2, cost centres 100 and 200 for code 1, and
    // processes 1 and 2.
    for (const auto &[kind, file] :
         {std::pair{"accounts", "cuentas.csv"}, std::pair{"cost-centres", "centros.csv"},
          std::pair{"processes", "procesos-1252.csv"}}) {
      const ImportOutcome o = Run(kind, Fixture(file));
      // A fatal failure in SetUp makes GoogleTest skip the test body, so a broken parameter file
      // shows its own faults here and not as odd differences later.
      ASSERT_TRUE(o.ok) << file << ": " << o.faults.join('\n').toStdString();
    }
  }

  // Imports one file for company 10 with the default feedback. Faults in the file come back in the
  // outcome, with ok false, while a database error leaves as an exception; the tests rely on that
  // difference.
  ImportOutcome Run(const char *kind, const QString &file, bool replace = false,
                    bool dryRun = false) {
    ImportRequest r;
    r.kind = FindKind(QString::fromLatin1(kind));
    r.file = file;
    r.company = 10;
    r.replace = replace;
    r.dryRun = dryRun;
    return RunImport(db_, r);
  }

  // A file of the test's own folder with these bytes.
  QString Write(const QString &name, const QByteArray &bytes) {
    // The name matters because fault messages and log lines quote it without its folder. Writing
    // the same name again replaces the earlier contents, which the fault cases rely on.
    const QString path = dir_.file(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is closed, and so flushed, when f goes out of scope at the return, before the
    // importer opens the path.
    f.write(bytes);
    return path;
  }

  // The rows of a query, values joined by '|', dates as the database keeps them, fixed-width texts
  // without their padding.
  QStringList Rows(const QString &sql) {
    QStringList out;
    QSqlQuery q = db_.Execute(sql, TParams());
    while (q.next()) {
      QStringList values;
      for (int i = 0; i < q.record().count(); ++i) {
        const QVariant v = q.value(i);
        // Null is tested first, since a null text or date would otherwise turn into an empty
        // string and look like a stored empty value. Values that arrive as QDateTime get one fixed
        // form down to the millisecond. The rest lose their trailing spaces, so a padded "10  "
        // compares equal to "10".
        if (v.isNull())
          values << QStringLiteral("NULL");
        else if (v.metaType().id() == QMetaType::QDateTime)
          values << v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        else
          values << v.toString().remove(QRegularExpression(QStringLiteral(" +$")));
      }
      out << values.join(u'|');
    }
    return out;
  }

  // Sorted by RMT_NCMO, which the tests take as the order of writing: a replaced document 7001
  // comes after an untouched 7002. The number itself is not selected, so snapshots compare
  // contents and order but not the identifiers.
  QStringList Movements() {
    return Rows(QStringLiteral(
        "SELECT COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT, NAT_TRAN, "
        "COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN, ACT_ESTA FROM NM_NCMOV ORDER BY RMT_NCMO"));
  }

  // Everything the import may write, to show that a refused file wrote nothing.
  QStringList Tables() {
    // Without ORDER BY a database may return rows in a different order each time, and two
    // snapshots of the same data could differ. Movements come first in the list, so positions in
    // it can be used as movement positions.
    QStringList all = Movements();
    all << Rows(QStringLiteral("SELECT * FROM NM_NCMCO ORDER BY COD_CONT, COD_CUEN"))
        << Rows(QStringLiteral("SELECT * FROM NM_NCRCO ORDER BY COD_CONT, COD_CCOS"))
        << Rows(QStringLiteral("SELECT * FROM NM_NCIPR ORDER BY COD_IPRO"));
    return all;
  }

  // Members are destroyed in reverse order, so the connection db_ goes before the test database it
  // was configured for.
  std::unique_ptr<test::TestDatabase> tdb_;
  SDatabase db_;
  test::TempDir dir_;
};

TEST_P(Import, ReadsTheFormsSpreadsheetsWrite) {
  // Parameters: ',' with LF; ';' with CR LF and an empty optional value; Windows-1252 names.
  EXPECT_EQ(Rows(QStringLiteral("SELECT COD_EMPR, COD_CONT, COD_CUEN, MAN_CCOS, ACT_ESTA FROM "
                                "NM_NCMCO ORDER BY COD_CONT, COD_CUEN")),
            (QStringList{"10|1|250505|N|A", "10|1|510506|S|A", "10|2|110505|N|A"}));
  EXPECT_EQ(Rows(QStringLiteral("SELECT COD_CONT, COD_CCOS, COD_CREL FROM NM_NCRCO ORDER BY "
                                "COD_CCOS")),
            (QStringList{"1|100|250595", "1|200|NULL"}));
  // The first name comes from the Windows-1252 file and has to arrive with its accents; the second
  // holds the file's own separator as part of the text.
  EXPECT_EQ(Rows(QStringLiteral("SELECT COD_IPRO, NOM_IPRO FROM NM_NCIPR ORDER BY COD_IPRO")),
            (QStringList{QStringLiteral("1|Liquidación Núñez"), QStringLiteral("2|Prima; junio")}));

  // The last line without its line end.
  ASSERT_TRUE(
      Run("processes", Write(QStringLiteral("p.csv"), "COD_IPRO;NOM_IPRO\r\n7;Sin fin")).ok);
  EXPECT_EQ(Rows(QStringLiteral("SELECT NOM_IPRO FROM NM_NCIPR WHERE COD_IPRO = 7")),
            QStringList{QStringLiteral("Sin fin")});

  // ',' and LF, lower-case names, ISO dates with and without a time, quoted separators, a line
  // break and doubled quotes inside fields, empty optional values.
  ImportOutcome o = Run("movements", Fixture("movimientos-coma-lf.csv"));
  ASSERT_TRUE(o.ok) << o.faults.join('\n').toStdString();
  // Counts records, not physical lines: one of the three has a line break inside a field.
  EXPECT_EQ(o.rows, 3);
  // ';' with CR LF and a BOM, COD_EMPR given, DD/MM/AAAA with and without a time, decimal comma
  // and point, a quoted ';', and a row of separators only below the data.
  o = Run("movements", Fixture("movimientos-puntoycoma-crlf-bom.csv"));
  ASSERT_TRUE(o.ok) << o.faults.join('\n').toStdString();
  // The row of separators is neither counted nor reported as a fault.
  EXPECT_EQ(o.rows, 2);
  // The second import adds to the first, giving 3 + 2 = 5 rows in file order. A date without a
  // time is stored as midnight, an empty optional value as NULL and not as 0 or empty text, and
  // doubled quotes as single ones. The decimal comma and the decimal point both end as 1234.5.
  EXPECT_EQ(
      Movements(),
      (QStringList{"10|7001|1|1|2027-01-15 00:00:00.000|510506|N|D|100|79111222|a,b|1500.25|A",
                   QStringLiteral("10|7001|1|2|2027-01-15 08:30:00.000|250505|N|C|NULL|79111222|"
                                  "línea 1\nlínea 2|1500.25|A"),
                   "10|7001|1|1|2027-01-15 08:30:00.000|250505|NULL|C|0|NULL|dice \"hola\"|-0.5|A",
                   "10|7002|1|1|2027-01-15 00:00:00.000|510506|NULL|D|100|NULL|x;y|1234.5|A",
                   "10|7002|1|1|2027-01-31 23:59:59.000|250505|NULL|C|200|NULL|NULL|1234.5|A"}));
}

// A large UTF-8 file whose accented letter falls across the decoder's piece boundary is still
// UTF-8; one invalid byte anywhere makes it Windows-1252.
TEST(CsvText, ALargeFileIsUtf8AcrossItsPieces) {
  QByteArray bytes = "COD_IPRO;NOM_IPRO\n";
  // Filling stops shortly before 1 MiB (1,048,576 bytes), and the b's then bring the size to
  // 1,048,573. The characters "2;" take positions 1,048,573 and 1,048,574, so 0xC3 lands on
  // 1,048,575 and its second byte, 0xAD, opens the next piece. The b's run straight into the "2;",
  // which does not matter because the text is decoded here and not parsed.
  while (bytes.size() < (1 << 20) - 40)
    bytes += "1;aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n";
  bytes += QByteArray((1 << 20) - 1 - bytes.size() - 2, 'b');
  bytes += "2;\xc3\xad\n"; // 0xC3 the last byte of the first piece
  // Guards the arithmetic above: if the filler changed and the letter moved off the boundary, the
  // checks below would pass without testing anything.
  ASSERT_EQ(static_cast<unsigned char>(bytes[(1 << 20) - 1]), 0xC3);
  const CsvText text = DecodeCsv(bytes);
  EXPECT_FALSE(text.fromWindows1252);
  EXPECT_TRUE(text.utf8.endsWith("2;\xc3\xad\n"));
  // 0xED opens a three-byte sequence in UTF-8, so a line end right after it is invalid. That
  // single byte near the end changes the reading of the whole text, including the valid letter
  // before it.
  EXPECT_TRUE(DecodeCsv(bytes + "3;\xed\n").fromWindows1252);
}

struct FaultCase {
  const char *name;
  const char *kind;
  const char *file;
  // A QByteArray and not a plain C string, because one case has a null character in the middle and
  // needs its length given.
  QByteArray bytes;
  // The complete list in order; the test compares it as a whole, so an additional fault fails the
  // case as well.
  QStringList faults;
};

const QByteArray kHeader =
    "NRO_DOCU;COD_CONT;COD_IPRO;FEC_PROC;COD_CUEN;NAT_TRAN;COD_CCOS;VAL_TRAN\n";
// Valid against the parameters from SetUp. Rows in the cases are this one with a single change, so
// the reported fault can come from that change alone.
const QByteArray kGood = "8001;1;1;15/01/2027;510506;D;100;10,00\n";

const char *const kMov = "movimientos.csv";

// The cases depend on the parameters from SetUp. Cost centre 100 exists for accounting code 1 and
// not for code 2, code 3 has no accounts, and process 9 does not exist; adding any of these to the
// fixtures would turn a faulty row into a valid one.
std::vector<FaultCase> FaultCases() {
  // Builds the expected text for a fault in a value. The line is filled in first, then column and
  // rest in one call, so a percent sign inside them would not be taken for a placeholder.
  const auto at = [](int line, const char *column, const QString &rest) {
    return QStringLiteral("movimientos.csv, línea %1, columna %2: %3")
        .arg(line)
        .arg(QLatin1String(column), rest);
  };
  // Some literals need care. The null character case passes its length, 37, since the bytes would
  // otherwise end at the null, and splits the literal so that the digits after \0 are not read
  // into the escape. The Windows-1252 case writes e as \x65, because a plain e would extend the
  // hex escape before it. Its name has 7 × 5 letters and 6 spaces, 41 characters, one more than
  // the column admits.
  return {
      {"BadDate",
       "movements",
       kMov,
       kHeader + kGood + "8001;1;1;31/02/2027;510506;D;100;10,00\n",
       {at(3, "FEC_PROC", QStringLiteral("«31/02/2027» no es una fecha válida"))}},
      {"BadTime",
       "movements",
       kMov,
       kHeader + "8001;1;1;2027-01-15 24:00;510506;D;100;10\n",
       {at(2, "FEC_PROC", QStringLiteral("«2027-01-15 24:00» no es una fecha válida"))}},
      {"NotAWholeNumber",
       "movements",
       kMov,
       kHeader + "8001;1a;1;15/01/2027;510506;D;100;10\n",
       {at(2, "COD_CONT", QStringLiteral("«1a» no es un número entero válido"))}},
      {"OutOfRange",
       "movements",
       kMov,
       kHeader + "8001;1;1;15/01/2027;510506;D;40000;10\n",
       {at(2, "COD_CCOS", QStringLiteral("«40000» no está entre -32768 y 32767"))}},
      {"ThousandsSeparator",
       "movements",
       kMov,
       kHeader + "8001;1;1;15/01/2027;510506;D;100;1.234,50\n",
       {at(2, "VAL_TRAN",
           QStringLiteral("«1.234,50» no es un número válido (sin separadores de "
                          "miles, con punto o coma decimal)"))}},
      {"DecimalCommaNeedsSemicolons",
       "movements",
       kMov,
       "NRO_DOCU,COD_CONT,COD_IPRO,FEC_PROC,COD_CUEN,NAT_TRAN,VAL_TRAN\n"
       "8001,1,1,15/01/2027,510506,D,\"10,50\"\n",
       {at(2, "VAL_TRAN",
           QStringLiteral("«10,50» no es un número válido (sin separadores de "
                          "miles, con punto decimal; la coma decimal pide el "
                          "separador «;»)"))}},
      {"TooLong",
       "movements",
       kMov,
       kHeader + "8001;1;1;15/01/2027;5105060000000000000000000000001;D;100;10\n",
       {at(2, "COD_CUEN",
           QStringLiteral("«5105060000000000000000000000001» tiene 31 caracteres "
                          "y la columna admite 30"))}},
      {"NullCharacter",
       "movements",
       kMov,
       kHeader + QByteArray("8001;1;1;15/01/2027;51\0"
                            "0506;D;100;10\n",
                            37),
       {at(2, "COD_CUEN",
           QStringLiteral("«51") + QChar(0) + QStringLiteral("0506» contiene un carácter nulo"))}},
      {"Nature",
       "movements",
       kMov,
       kHeader + "8001;1;1;15/01/2027;510506;d;100;10\n",
       {at(2, "NAT_TRAN", QStringLiteral("«d» no es D (débito) ni C (crédito)"))}},
      {"EmptyRequired",
       "movements",
       kMov,
       kHeader + "8001;1;1;15/01/2027;;D;100;10\n",
       {at(2, "COD_CUEN", QStringLiteral("«» está vacío y la columna es obligatoria"))}},
      {"OtherCompany",
       "movements",
       kMov,
       "COD_EMPR;" + kHeader + "10;" + kGood + "11;" + kGood,
       {at(3, "COD_EMPR", QStringLiteral("«11» no es la empresa de la importación (10)"))}},
      {"UnknownColumn",
       "movements",
       kMov,
       "NRO_DOCU;COD_CONT;COD_IPRO;FEC_PROC;COD_CUEN;NAT_TRAN;Valor;VAL_TRAN\n" + kGood,
       {at(1, "VALOR", QStringLiteral("«Valor» no es una columna de NM_NCMOV"))}},
      // Columns without a name after the last one, as spreadsheets leave them, are ignored while
      // they stay empty.
      {"ValueInAnUnnamedColumn",
       "movements",
       kMov,
       "NRO_DOCU;COD_CONT;COD_IPRO;FEC_PROC;COD_CUEN;NAT_TRAN;VAL_TRAN;;\n"
       "8001;1;1;15/01/2027;510506;D;10;;\n8001;1;1;15/01/2027;510506;D;10;;x\n",
       {at(3, "9 (sin nombre)",
           QStringLiteral("«x» está en una columna sin nombre en el encabezado"))}},
      {"MissingColumn",
       "movements",
       kMov,
       "NRO_DOCU;COD_CONT;COD_IPRO;FEC_PROC;COD_CUEN;VAL_TRAN\n8001;1;1;15/01/2027;510506;10\n",
       {QStringLiteral("movimientos.csv, línea 1: falta la columna obligatoria NAT_TRAN")}},
      {"FieldCount",
       "movements",
       kMov,
       kHeader + "8001;1;1;15/01/2027;510506;D;100\n",
       {QStringLiteral("movimientos.csv, línea 2: tiene 7 valores y el encabezado 8 columnas")}},
      {"UnknownAccountingCode",
       "movements",
       kMov,
       kHeader + "8001;3;1;15/01/2027;510506;D;;10\n",
       {at(2, "COD_CONT",
           QStringLiteral(
               "«3» no es una contabilización con cuentas de la empresa 10 (NM_NCMCO)"))}},
      {"UnknownProcess",
       "movements",
       kMov,
       kHeader + "8001;1;9;15/01/2027;510506;D;100;10\n",
       {at(2, "COD_IPRO", QStringLiteral("«9» no es un proceso de la empresa 10 (NM_NCIPR)"))}},
      {"UnknownCostCentre",
       "movements",
       kMov,
       kHeader + "8001;2;1;15/01/2027;110505;D;100;10\n",
       {at(2, "COD_CCOS",
           QStringLiteral("«100» no es un centro de costos de la contabilización "
                          "2 de la empresa 10 (NM_NCRCO)"))}},
      {"UnclosedQuote",
       "movements",
       kMov,
       kHeader + kGood + "8001;1;1;\"15/01/2027;510506\n",
       {QStringLiteral("movimientos.csv, línea 3: un campo entre comillas no se cierra bien (las "
                       "comillas dentro de un campo van dobladas: \"\")")}},
      // A record over two lines: the next one starts on line 4.
      {"LineAfterALineBreakInAField",
       "movements",
       kMov,
       "NRO_DOCU;COD_CONT;COD_IPRO;FEC_PROC;COD_CUEN;NAT_TRAN;CAM_RELA;VAL_TRAN\n"
       "8001;1;1;15/01/2027;510506;D;\"dos\nlíneas\";10\n"
       "8001;1;1;2027-13-01;510506;D;;10\n",
       {at(4, "FEC_PROC", QStringLiteral("«2027-13-01» no es una fecha válida"))}},
      // The value as the Windows-1252 file means it.
      {"Windows1252Value",
       "processes",
       "procesos.csv",
       "COD_IPRO;NOM_IPRO\n5;N\xfa\xf1\x65z N\xfa\xf1\x65z N\xfa\xf1\x65z N\xfa\xf1\x65z "
       "N\xfa\xf1\x65z N\xfa\xf1\x65z N\xfa\xf1\x65z\n",
       {QStringLiteral("procesos.csv, línea 2, columna NOM_IPRO: «Núñez Núñez Núñez Núñez Núñez "
                       "Núñez Núñez» tiene 41 caracteres y la columna admite 40")}},
      {"CostCentreChoice",
       "accounts",
       "cuentas.csv",
       "COD_CONT;COD_CUEN;MAN_CCOS\n5;1;X\n",
       {QStringLiteral("cuentas.csv, línea 2, columna MAN_CCOS: «X» no es S ni N")}},
      {"KeyTwiceInTheFile",
       "accounts",
       "cuentas.csv",
       "COD_CONT;COD_CUEN\n5;1\n5;1\n",
       {QStringLiteral("cuentas.csv, línea 3: la clave (COD_CONT 5, COD_CUEN 1) ya está en la "
                       "línea 2")}},
      {"KeyPresent",
       "cost-centres",
       "centros.csv",
       "COD_CONT,COD_CCOS\n5,1\n1,200\n",
       {QStringLiteral("centros.csv, línea 3: NM_NCRCO ya tiene la clave (COD_CONT 1, COD_CCOS "
                       "200) en la empresa 10; use --replace para reemplazarla")}},
      {"Empty",
       "movements",
       kMov,
       "\n\n",
       {QStringLiteral("movimientos.csv: el archivo está vacío: falta la línea de encabezado")}},
  };
}

// The cases share one database and one snapshot. That works because a refused file changes
// nothing; a case that did write would also fail the comparisons of the cases after it.
TEST_P(Import, EachFaultNamesItsLineColumnAndValueAndNothingIsWritten) {
  const QStringList before = Tables();
  for (const FaultCase &c : FaultCases()) {
    // Adds the case's name to any failure in this turn of the loop, which would otherwise show the
    // same source line for every case.
    SCOPED_TRACE(c.name);
    const ImportOutcome o = Run(c.kind, Write(QString::fromLatin1(c.file), c.bytes));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.faults, c.faults);
    EXPECT_EQ(Tables(), before);
  }
}

TEST_P(Import, ListsAHundredFaultsAndCountsTheRest) {
  QByteArray bytes = kHeader + kGood;
  for (int i = 0; i < 150; ++i)
    bytes += "8001;1;1;15/01/2027;510506;X;100;10\n";
  const QStringList before = Tables();
  const ImportOutcome o = Run("movements", Write(QStringLiteral("movimientos.csv"), bytes));
  EXPECT_FALSE(o.ok);
  // Stops the test if the size is wrong, because the entries below are read by position. The extra
  // entry is the line that counts the faults not listed.
  ASSERT_EQ(o.faults.size(), kMaxFaultLines + 1);
  EXPECT_EQ(o.faults[0], QStringLiteral("movimientos.csv, línea 3, columna NAT_TRAN: «X» no es D "
                                        "(débito) ni C (crédito)"));
  EXPECT_TRUE(o.faults[99].startsWith(QStringLiteral("movimientos.csv, línea 102,")));
  EXPECT_EQ(o.faults[100], QStringLiteral("… y 50 errores más"));
  EXPECT_EQ(Tables(), before);
}

TEST_P(Import, APresentDocumentIsRefusedAndReplacedOnlyWithReplace) {
  ASSERT_TRUE(Run("movements", Fixture("movimientos-coma-lf.csv")).ok);
  ASSERT_TRUE(Run("movements", Fixture("movimientos-puntoycoma-crlf-bom.csv")).ok);
  const QStringList before = Tables();

  // One document already present and one new, to show that a single present document refuses the
  // whole file, and that document 8001 is not written either.
  const QString again =
      Write(QStringLiteral("nuevo.csv"), kHeader + "7001;1;1;20/01/2027;510506;D;100;99\n" + kGood);
  // Started after the imports that prepare the data, so it holds just the two runs below.
  LogCapture log;
  ImportOutcome o = Run("movements", again);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.faults, QStringList{QStringLiteral("nuevo.csv: el documento 7001 ya tiene 3 "
                                                 "movimientos de la empresa 10; use --replace "
                                                 "para reemplazarlo")});
  EXPECT_EQ(Tables(), before);

  // Only the documents of the file are replaced; 7002 stays as it was.
  o = Run("movements", again, true);
  ASSERT_TRUE(o.ok) << o.faults.join('\n').toStdString();
  // A document that does not balance is written all the same; the summary states the difference,
  // 99,00 - 0,00 for document 7001.
  EXPECT_EQ(o.summary,
            (QStringList{QStringLiteral("Documento 7001: 1 movimiento escrito, reemplazan 3 "
                                        "existentes; débitos 99,00, créditos 0,00, no cuadra por "
                                        "99,00"),
                         QStringLiteral("Documento 8001: 1 movimiento escrito; débitos 10,00, "
                                        "créditos 0,00, no cuadra por 10,00")}));
  const QStringList after = Movements();
  // Of the five movements, the three of 7001 go and two new ones come: 5 - 3 + 2 = 4.
  ASSERT_EQ(after.size(), 4);
  // Before, positions 0 to 2 were document 7001 and 3 to 4 were 7002. Now 7002 leads, since the
  // new rows were written after it.
  EXPECT_EQ(after.mid(0, 2), before.mid(3, 2)); // 7002
  EXPECT_TRUE(after[2].startsWith(QStringLiteral("10|7001|1|1|2027-01-20 ")));
  EXPECT_TRUE(after[3].startsWith(QStringLiteral("10|8001|")));

  const QStringList lines = log.Lines();
  // One line per import, refused or written. The duration is last in the compared part, so
  // checking how the line starts leaves out the value that varies.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(
      QStringLiteral("import kind=movements company=10 file=nuevo.csv rows=2 outcome=refused ms=")))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith(
      QStringLiteral("import kind=movements company=10 file=nuevo.csv rows=2 outcome=written ms=")))
      << lines[1].toStdString();
}

// The database refusing a row halfway through the write (a trigger of the test's own): the
// replaced document's deletion and the rows before it are undone with it.
TEST_P(Import, AFailureWhileWritingUndoesTheWholeFile) {
  ASSERT_TRUE(Run("movements", Fixture("movimientos-coma-lf.csv")).ok);
  // In SQLite, RAISE(ABORT) undoes the failing statement only and leaves the transaction open with
  // the earlier changes. The table stays as it was only if the import itself rolls back.
  if (GetParam() == Backend::SQLite) {
    db_.ExecSQL(QStringLiteral("CREATE TRIGGER falla BEFORE INSERT ON NM_NCMOV WHEN "
                               "NEW.VAL_TRAN = 666 BEGIN SELECT RAISE(ABORT, 'falla de prueba'); "
                               "END"));
  } else {
    // PostgreSQL wants the trigger's body in a function. RETURN NEW is needed because a BEFORE row
    // trigger that returns null makes the database skip the row.
    db_.ExecSQL(QStringLiteral("CREATE FUNCTION falla() RETURNS trigger AS $$ BEGIN IF "
                               "NEW.VAL_TRAN = 666 THEN RAISE EXCEPTION 'falla de prueba'; END "
                               "IF; RETURN NEW; END $$ LANGUAGE plpgsql"));
    db_.ExecSQL(QStringLiteral("CREATE TRIGGER falla BEFORE INSERT ON NM_NCMOV FOR EACH ROW "
                               "EXECUTE FUNCTION falla()"));
  }
  const QStringList before = Tables();
  // The third of four rows is the one refused, with good rows on both sides. Document 7001 is
  // already present, so the import runs with replace; without it the file would be refused before
  // any write.
  const QString file =
      Write(QStringLiteral("m.csv"), kHeader + "7001;1;1;15/01/2027;510506;D;100;10\n" + kGood +
                                         "8001;1;1;15/01/2027;510506;D;100;666\n" + kGood);
  LogCapture log;
  // A database error is thrown and not listed as a fault, because the file is not what is wrong.
  EXPECT_THROW(Run("movements", file, true), Exception);
  EXPECT_EQ(Tables(), before);
  // The failed import is still logged although it threw, with rows=0 and not the four rows of the
  // file.
  ASSERT_EQ(log.Lines().size(), 1);
  EXPECT_TRUE(log.Lines()[0].startsWith(
      QStringLiteral("import kind=movements company=10 file=m.csv rows=0 outcome=failed ms=")))
      << log.Lines()[0].toStdString();
}

// Another connection (a run's) sees the document as it was until the import commits, then the
// whole of the new one.
TEST_P(Import, OthersSeeTheDocumentBeforeOrAfterNeverHalf) {
  ASSERT_TRUE(Run("movements", Fixture("movimientos-coma-lf.csv")).ok);
  SDatabase other;
  tdb_->configure(other);
  // The query object lives only inside the lambda, so its read has ended when the import goes on
  // to commit. In SQLite's rollback-journal mode an open read would hold up that commit.
  const auto document7001 = [&other] {
    QSqlQuery q = other.Execute(QStringLiteral("SELECT COUNT(*), SUM(VAL_TRAN) FROM NM_NCMOV "
                                               "WHERE NRO_DOCU = '7001'"),
                                TParams());
    return q.next() ? QStringLiteral("%1|%2").arg(q.value(0).toInt()).arg(q.value(1).toDouble())
                    : QString();
  };
  // 1500.25 + 1500.25 - 0.5 = 3000, the three rows of the fixture.
  ASSERT_EQ(document7001(), QStringLiteral("3|3000"));
  QByteArray bytes = kHeader;
  for (int i = 0; i < 50; ++i)
    bytes += "7001;1;1;20/01/2027;510506;D;100;2\n";
  // Built by hand because Run has no parameter for the feedback.
  ImportRequest r;
  r.kind = FindKind(QStringLiteral("movements"));
  r.file = Write(QStringLiteral("m.csv"), bytes);
  r.company = 10;
  r.replace = true;
  QString during;
  ImportFeedback feedback;
  // Reads through the other connection while the new rows are not yet committed. If the hook were
  // not called, the text would stay empty and the comparison below would fail.
  feedback.beforeCommit = [&] { during = document7001(); };
  ASSERT_TRUE(RunImport(db_, r, feedback).ok);
  EXPECT_EQ(during, QStringLiteral("3|3000"));
  // After the commit the same connection sees all 50 rows of 2, and none of the old ones.
  EXPECT_EQ(document7001(), QStringLiteral("50|100"));
}

TEST_P(Import, ParametersAreReplacedByKeyOnlyWithReplace) {
  // The first row has a key that exists, with MAN_CCOS changed from S to N; the second is new. The
  // existing key alone is enough to refuse the file without replace.
  const QString file =
      Write(QStringLiteral("cuentas.csv"), "COD_CONT;COD_CUEN;MAN_CCOS\n1;510506;N\n3;999999;S\n");
  const QStringList before = Tables();
  ImportOutcome o = Run("accounts", file);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(Tables(), before);
  o = Run("accounts", file, true);
  ASSERT_TRUE(o.ok) << o.faults.join('\n').toStdString();
  EXPECT_EQ(o.summary, QStringList{QStringLiteral("NM_NCMCO: 2 filas escritas para la empresa 10 "
                                                  "(1 reemplazan a las que existían)")});
  // Keys that are not in the file stay: replacing works by key and does not empty the company's
  // table first.
  EXPECT_EQ(Rows(QStringLiteral("SELECT COD_CONT, COD_CUEN, MAN_CCOS FROM NM_NCMCO ORDER BY "
                                "COD_CONT, COD_CUEN")),
            (QStringList{"1|250505|N", "1|510506|N", "2|110505|N", "3|999999|S"}));
}

TEST_P(Import, ADryRunTotalsEachDocumentAndWritesNothing) {
  // Document 9001 balances although one side writes 1000,10 and the other 1000,1. In 9002 the
  // amounts differ by 0,009, but both come to 0,01 with two decimals, and the document counts as
  // balanced.
  const QString file =
      Write(QStringLiteral("m.csv"), kHeader + "9001;1;1;15/01/2027;510506;D;100;1000,10\n"
                                               "9001;1;1;15/01/2027;250505;C;100;1000,1\n"
                                               "9002;1;1;15/01/2027;510506;D;100;0,005\n"
                                               "9002;1;1;15/01/2027;250505;C;100;0,014\n");
  const QStringList before = Tables();
  const ImportOutcome o = Run("movements", file, false, true);
  ASSERT_TRUE(o.ok) << o.faults.join('\n').toStdString();
  // The wording differs from a real import: the movements are not called written, and a last line
  // says that nothing was.
  EXPECT_EQ(
      o.summary,
      (QStringList{QStringLiteral("Documento 9001: 2 movimientos; débitos 1.000,10, créditos "
                                  "1.000,10, cuadra"),
                   QStringLiteral("Documento 9002: 2 movimientos; débitos 0,01, créditos "
                                  "0,01, cuadra"),
                   QStringLiteral("Prueba: 4 movimientos comprobados; no se escribió nada")}));
  EXPECT_EQ(Tables(), before);
}

// Runs each test of Import on both backends; the CsvText test needs no database and runs once. The
// backend's name becomes part of the test's name, so it has to be unique and made of characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Backends, Import, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto &info) {
                           return test::backendName(info.param).toStdString();
                         });

} // namespace
} // namespace nm::import
