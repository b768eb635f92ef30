// The error report's helpers over real datasets: the variables, copying a packet of errors into
// the client list, and the report written as a PDF and read back with pdftotext.

#include "library/ReporteErrores.h"
#include "framework/data/Field.h"
#include "framework/data/SClientDataSet.h"
#include "framework/ui/report/ReportRender.h"
#include "library/RptErrores.h"
#include "library/errorlog/LogErrores.h"
#include "platform/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace nm {
namespace {

// Takes the error report from its inputs to the printed page: variables answered by name, error
// packets copied from TEX_EROR into the TXT_ERRO entries of the client list, and two error lists
// laid out under a company heading and written to a PDF. The datasets are real and built in
// memory, with TLogErrores supplying the client list. Two tests steer the code through environment
// variables, which they set just before the call and put back or clear afterwards.
TEST(ReporteErrores, VariablesAnswerTheirFourNamesExactly) {
  struct Caso {
    QString titulo;
    QString nombre;
    QString esperado;
  };
  // Only a title of exactly one blank turns into "Reporte Errores"; an empty title and one of two
  // blanks come back as given.
  const std::vector<Caso> casos = {
      {QStringLiteral(" "), QStringLiteral("gStTituloReporte"), QStringLiteral("Reporte Errores")},
      {QString(), QStringLiteral("gStTituloReporte"), QString()},
      {QStringLiteral("  "), QStringLiteral("gStTituloReporte"), QStringLiteral("  ")},
      {QStringLiteral("Nómina"), QStringLiteral("gStTituloReporte"), QStringLiteral("Nómina")},
      {QString(), QStringLiteral("gStCodUsua"), QStringLiteral("ana")},
      {QString(), QStringLiteral("gStNomProg"), QStringLiteral("QNMICENT")},
      {QString(), QStringLiteral("gStRptDefinicion"), QStringLiteral("Definición")},
      // Names are compared case-sensitively; others leave the value as it was.
      {QString(), QStringLiteral("gstcodusua"), QStringLiteral("sin cambio")},
      {QString(), QStringLiteral("gSmCodEmpr"), QStringLiteral("sin cambio")},
      {QString(), QStringLiteral("gStDateFormat"), QStringLiteral("sin cambio")},
  };
  for (const Caso &caso : casos) {
    const report::TVariablesReporte vars{QStringLiteral("ana"), QStringLiteral("QNMICENT"),
                                         caso.titulo, QStringLiteral("Definición")};
    // Starts with a recognisable text, so an unknown name shows as untouched and not as emptied.
    Variant valor(QStringLiteral("sin cambio"));
    report::ValorVariable(vars, caso.nombre, valor);
    EXPECT_EQ(valor.AsString(), caso.esperado)
        << "name " << caso.nombre.toStdString() << ", title [" << caso.titulo.toStdString() << "]";
  }
}

// A packet in the client-dataset format with one TEX_EROR row per text.
QString Paquete(const QStringList &textos, const QString &campo = QStringLiteral("TEX_EROR")) {
  // The field name is a parameter so that a test can build a well-formed packet that lacks
  // TEX_EROR.
  SClientDataSet cds;
  cds.FieldDefs().Add(campo, TFieldType::ftMemo);
  cds.CreateDataSet();
  for (const QString &t : textos) {
    cds.Append();
    cds.FieldByName(campo).SetAsString(t);
    cds.Post();
  }
  return cds.XMLData();
}

// Walks the list from its first row and leaves the cursor at the end.
QStringList Entradas(SClientDataSet &lista) {
  QStringList out;
  for (lista.First(); !lista.Eof(); lista.Next())
    out << lista.FieldByName(QStringLiteral("TXT_ERRO")).AsString();
  return out;
}

TEST(ReporteErrores, CopiarErroresAppendsThePacketRowsAfterTheExistingEntries) {
  errorlog::TLogErrores log;
  log.InicLog();
  log.GrabarLogQ2Cli(QStringLiteral("ya estaba"));
  SClientDataSet aux;
  // Longer than an entry can hold: of the 1500 characters, the first 1024 arrive in the list.
  const QString largo(1500, QLatin1Char('x'));
  report::CopiarErrores(Paquete({QStringLiteral("<b>7:</b>  primero"), largo}), aux,
                        log.CdsRptErrores);
  EXPECT_EQ(Entradas(log.CdsRptErrores),
            QStringList({QStringLiteral("ya estaba"), QStringLiteral("<b>7:</b>  primero"),
                         largo.left(1024)}));

  // A second packet replaces what the auxiliary list held: only its own rows are appended.
  report::CopiarErrores(Paquete({QStringLiteral("tercero")}), aux, log.CdsRptErrores);
  // Three entries plus one new row make 4. Had the auxiliary list kept the first packet's two
  // rows, they would be appended again and the count would be 6.
  EXPECT_EQ(Entradas(log.CdsRptErrores).size(), 4);
  EXPECT_EQ(aux.RecordCount(), 1);
}

// The first packet cannot be parsed; the second parses but has no TEX_EROR. In both cases the
// exception must come before any row reaches the log, so the caller's list stays at 0 entries.
TEST(ReporteErrores, CopiarErroresRefusesBadPacketsAndAddsNothing) {
  errorlog::TLogErrores log;
  log.InicLog();
  SClientDataSet aux;
  const std::vector<std::pair<const char *, QString>> casos = {
      {"malformed", QStringLiteral("<DATAPACKET><no")},
      {"without TEX_EROR", Paquete({QStringLiteral("uno")}, QStringLiteral("OTRO"))},
  };
  for (const auto &[nombre, paquete] : casos) {
    EXPECT_THROW(report::CopiarErrores(paquete, aux, log.CdsRptErrores), Exception) << nombre;
    EXPECT_EQ(log.CdsRptErrores.RecordCount(), 0) << nombre;
  }
}

TEST(ReporteErrores, PdfShowsHeadingBothListsAndMarkupAsText) {
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  // One company row supplies the name and the NIT printed in the heading.
  SClientDataSet empresa;
  empresa.FieldDefs().Add(QStringLiteral("NOM_EMPR"), TFieldType::ftString, 60);
  empresa.FieldDefs().Add(QStringLiteral("NIT_EMPR"), TFieldType::ftString, 20);
  empresa.CreateDataSet();
  empresa.Append();
  empresa.FieldByName(QStringLiteral("NOM_EMPR")).SetAsString(QStringLiteral("Compañía Andina"));
  empresa.FieldByName(QStringLiteral("NIT_EMPR")).SetAsString(QStringLiteral("900123456"));
  empresa.Post();

  errorlog::TLogErrores log;
  log.InicLog();
  // A message that looks like markup prints as the characters it holds.
  log.GrabarLogQ2Cli(QStringLiteral("Error al iniciar sesión: <i>clave</i> & <font>x</font>"));
  // The second list, with the same TXT_ERRO field as the client log. Its bold tags act as
  // formatting, unlike the tags in the client message above, which are expected in the PDF as
  // typed.
  SClientDataSet servidor;
  servidor.FieldDefs().Add(QStringLiteral("TXT_ERRO"), TFieldType::ftMemo);
  servidor.CreateDataSet();
  for (const char *t :
       {"<b>101:</b>  Cuenta 5105 sin centro de costo", "<b>102:</b>  Naturaleza X"}) {
    servidor.Append();
    servidor.FieldByName(QStringLiteral("TXT_ERRO")).SetAsString(QString::fromUtf8(t));
    servidor.Post();
  }

  report::Definition def = RptErroresDefinition(QStringLiteral("Lema de prueba"),
                                                QStringLiteral("Fabricante de prueba"));
  // The one-blank title asks for the default heading, which is why "Reporte Errores" is expected
  // in the PDF.
  const report::TVariablesReporte vars{QStringLiteral("ANA"), QStringLiteral("QNMICENT"),
                                       QStringLiteral(" "), QString()};
  // Bridges the report's text callback to ValorVariable, which works on a Variant. The incoming
  // value goes in first, so a name that ValorVariable does not know keeps it. The lambda holds
  // vars by reference, so vars must live as long as def is used.
  def.variables = [&](const QString &name, QString &value) {
    Variant v(value);
    report::ValorVariable(vars, name, v);
    value = v.AsString();
  };
  // A fixed date keeps the output predictable; 5 March 2024 prints day first, as 05/03/2024.
  const auto paginas = report::PrepararRptErrores(def, empresa, log.CdsRptErrores, servidor,
                                                  QDateTime(QDate(2024, 3, 5), QTime(8, 9, 10)));
  test::TempDir dir;
  const QString pdf = dir.file(QStringLiteral("RptErrores.pdf"));
  // With this variable set, MostrarRptErrores writes the report to the given path. It is cleared
  // right after the call so that later tests in the process are not affected.
  qputenv("NIVARA_RPT_PDF", pdf.toUtf8());
  report::MostrarRptErrores(paginas, def, nullptr);
  qunsetenv("NIVARA_RPT_PDF");
  ASSERT_TRUE(QFile::exists(pdf));

  // Runs of blanks print as one (the texts are laid out as rich text), and pdftotext keeps columns.
  const QString texto = test::PdfText(pdf).simplified();
  // The expected texts go through simplified() as well, because entries such as "101:  Cuenta"
  // hold two blanks where the PDF text has one.
  for (const QString &esperado :
       {QStringLiteral("Compañía Andina"), QStringLiteral("NIT: 900123456"),
        QStringLiteral("Reporte Errores"), QStringLiteral("Página: 1"),
        QStringLiteral("Fecha: 05/03/2024"),
        QStringLiteral("Error al iniciar sesión: <i>clave</i> & <font>x</font>"),
        QStringLiteral("101:  Cuenta 5105 sin centro de costo"),
        QStringLiteral("102:  Naturaleza X"), QStringLiteral("Nivara: QNMICENT"),
        QStringLiteral("Usuario: ANA"), QStringLiteral("Lema de prueba"),
        QStringLiteral("Fabricante de prueba")})
    EXPECT_TRUE(texto.contains(esperado.simplified()))
        << "missing: " << esperado.toStdString() << "\nPDF text:\n"
        << texto.toStdString();
  // The server entries' bold tags must have been consumed as formatting and not printed.
  EXPECT_FALSE(texto.contains(QStringLiteral("<b>"))) << texto.toStdString();
}

// The footer texts come from Version/Textos.ini under the directory that NIVARA_ROOT names.
TEST(ReporteErrores, FooterSettingsComeFromTheSuiteSettingsFile) {
  test::TempDir raiz;
  QDir().mkpath(raiz.file(QStringLiteral("Version")));
  QFile f(raiz.file(QStringLiteral("Version/Textos.ini")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // One key has blanks around the equals sign and the other has none; both values must arrive
  // without extra blanks, and the accents must survive as UTF-8.
  f.write("[Reporte]\nLema = Nómina al día\nFabricante=Taller Demo\n");
  f.close();
  const QByteArray anterior = qgetenv("NIVARA_ROOT");
  qputenv("NIVARA_ROOT", raiz.path().toUtf8());
  const report::TPieReporte pie = report::PieDesdeAjustes();
  // A root that does not exist gives empty texts and no error. It also shows that the settings are
  // read on each call, since the values found a moment earlier do not come back.
  qputenv("NIVARA_ROOT", raiz.file(QStringLiteral("no-existe")).toUtf8());
  const report::TPieReporte vacio = report::PieDesdeAjustes();
  // Both footers are already held in locals, so the root can be put back before the checks.
  qputenv("NIVARA_ROOT", anterior);
  EXPECT_EQ(pie.lema, QStringLiteral("Nómina al día"));
  EXPECT_EQ(pie.fabricante, QStringLiteral("Taller Demo"));
  EXPECT_EQ(vacio.lema, QString());
  EXPECT_EQ(vacio.fabricante, QString());
}

} // namespace
} // namespace nm
