/*
 * Checks the pieces of an error log entry: cleaning a driver's message, building and cutting the
 * entry's text, choosing the insert and update statements, and appending lines to a text file.
 * Texts are compared whole, blanks included. The SQL Server and Oracle statements are checked
 * first, and the dialect test then uses them as the reference for other driver names. The file
 * tests work in temporary folders and also cover calls made in the wrong state.
 */
#include "library/errorlog/TextoLog.h"
#include "library/errorlog/ArchivoTexto.h"
#include "library/errorlog/SentenciasLog.h"
#include "platform/Exception.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace nm::errorlog {
namespace {

TEST(DepurarMensaje, RemovesDriverPrefixesInOrder) {
  struct Caso {
    const char *porque;
    QString entrada;
    QString esperado;
  };
  // Each prefix is removed in its own pass, in a fixed order. In the second case the [Phys] pass
  // is over when removing [ODBC] forms a new [Phys], which stays. In the third, [SQL Server] is
  // formed before its pass and goes, leaving two blanks. U+017F folds to s and so matches; an
  // accented letter does not match the plain one.
  const Caso casos[] = {
      {"all prefixes before a qualified table name",
       QStringLiteral("[Phys][ODBC][Microsoft][SQL Server Native Client 11.0][SQL Server]"
                      "Invalid object name 'dbo.NM_NCMOV'."),
       QStringLiteral("Invalid object name 'NM_NCMOV'.")},
      {"[Phys] is gone before [ODBC] is removed", QStringLiteral("a [Ph[ODBC]ys] b"),
       QStringLiteral("a [Phys] b")},
      {"[SQL Server] appears once [ODBC] is removed", QStringLiteral("a [SQL [ODBC]Server] b"),
       QStringLiteral("a  b")},
      {"case is ignored", QStringLiteral("[PHYS]x DBO.T [firedac][sql server native client 10.0]"),
       QStringLiteral("x T ")},
      {"other spacing is kept", QStringLiteral("[SQL  Server] [ ODBC ] dbo .x"),
       QStringLiteral("[SQL  Server] [ ODBC ] dbo .x")},
      {"blanks are kept", QStringLiteral("  [ODBC] x  "), QStringLiteral("   x  ")},
      {"native client 12.0 and Microsoft",
       QStringLiteral("[Microsoft][SQL Server Native Client 12.0]y"), QStringLiteral("y")},
      {"letters that fold to the prefix's count as theirs, accents do not",
       QString::fromUtf8("[\u017FQL \u017Ferver]x [\u212A][ÓDBC] dbó.T"),
       QString::fromUtf8("x [\u212A][ÓDBC] dbó.T")},
  };
  for (const Caso &c : casos)
    EXPECT_EQ(DepurarMensaje(c.entrada), c.esperado)
        << c.porque << "; input: " << c.entrada.toStdString();
}

TEST(TextoEntrada, CodeInBoldTagsThenTwoBlanks) {
  EXPECT_EQ(TextoEntrada(QStringLiteral("15"), QStringLiteral("X")),
            QStringLiteral("<b>15:</b>  X"));
  // An empty code still gets the tags and the colon, so the form of an entry does not depend on
  // it.
  EXPECT_EQ(TextoEntrada(QString(), QStringLiteral("X")), QStringLiteral("<b>:</b>  X"));
  // 1500 characters are cut to 1024; a shorter text comes back unchanged.
  EXPECT_EQ(Recortar(QString(1500, QLatin1Char('a'))).size(), 1024);
  EXPECT_EQ(Recortar(QStringLiteral("corto")), QStringLiteral("corto"));
}

TEST(SentenciasLog, SqlServerTexts) {
  // The new text is added after the stored one with a line end between them, so earlier errors in
  // the row are kept. User and program are compared in upper case and without trailing blanks.
  const QStringList update{
      QStringLiteral(" UPDATE GN_DLOGE SET "),
      QStringLiteral(
          " TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + CHAR(10) + :PST_TXT_ERRO "),
      QStringLiteral(" WHERE COD_EMPR = :PSM_COD_EMPR "),
      QStringLiteral("   AND RMT_LOGP = :PIN_RMT_LOGP "),
      QStringLiteral("   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) "),
      QStringLiteral("   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) "),
      QStringLiteral("   AND RMT_THRD = :PIN_RMT_THRD ")};
  EXPECT_EQ(SqlActualizacionLog(QStringLiteral("MSSQL")), update);
  const QStringList insert{QStringLiteral(" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, "),
                           QStringLiteral("                       COD_EMPR, RMT_LOGP, COD_USUA, "),
                           QStringLiteral("                       COD_PROG, FEC_PROC, "),
                           QStringLiteral("                       RMT_THRD, TXT_ERRO  "),
                           QStringLiteral(") "),
                           QStringLiteral(" VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, "),
                           QStringLiteral("         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, "),
                           QStringLiteral("         :PST_COD_PROG, :PDT_FEC_PROC, "),
                           QStringLiteral("         :PIN_RMT_THRD, :PST_TXT_ERRO  "),
                           QStringLiteral(") ")};
  EXPECT_EQ(SqlInsercionLog(QStringLiteral("MSSQL")), insert);
}

TEST(SentenciasLog, OracleTexts) {
  const QStringList update = SqlActualizacionLog(QStringLiteral("ORA"));
  // Stops the test when the size is wrong, because the next check reads the item at index 1.
  ASSERT_EQ(update.size(), 7);
  EXPECT_EQ(update[1],
            QStringLiteral(" TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO "));
  // Oracle's insert also names RMT_ERRO, once as a column and once as a parameter, so the caller
  // has to supply that number. The SQL Server text has neither.
  const QStringList insert{QStringLiteral(" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, "),
                           QStringLiteral("                       COD_EMPR, RMT_LOGP, COD_USUA, "),
                           QStringLiteral("                       COD_PROG, FEC_PROC, "),
                           QStringLiteral("                       RMT_THRD, TXT_ERRO  "),
                           QStringLiteral(", RMT_ERRO "),
                           QStringLiteral(") "),
                           QStringLiteral(" VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, "),
                           QStringLiteral("         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, "),
                           QStringLiteral("         :PST_COD_PROG, :PDT_FEC_PROC, "),
                           QStringLiteral("         :PIN_RMT_THRD, :PST_TXT_ERRO  "),
                           QStringLiteral(", :PIN_RMT_ERRO "),
                           QStringLiteral(") ")};
  EXPECT_EQ(SqlInsercionLog(QStringLiteral("ORA")), insert);
}

TEST(SentenciasLog, DialectIsTheExactDriverIdentifier) {
  // Only the exact identifiers select a dialect: anything else appends with || and lets the
  // database number RMT_ERRO.
  for (const char *driver : {"mssql", "ora", "SQLite", "PG", ""}) {
    const QString d = QString::fromLatin1(driver);
    // An unknown name gets a mixed pair: Oracle's update and SQL Server's insert. Letter case
    // counts here, so mssql is not taken for MSSQL, although the statements run after connecting
    // accept both.
    EXPECT_EQ(SqlActualizacionLog(d), SqlActualizacionLog(QStringLiteral("ORA"))) << driver;
    EXPECT_EQ(SqlInsercionLog(d), SqlInsercionLog(QStringLiteral("MSSQL"))) << driver;
  }
}

QByteArray Leer(const QString &nombre) {
  QFile f(nombre);
  // The marker keeps a file that cannot be opened from passing for an empty one. The file is read
  // without text translation, so CR LF is compared as stored.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

TEST(ArchivoTexto, AppendsUtf8LinesWithCrLf) {
  test::TempDir dir;
  const QString nombre = dir.file(QStringLiteral("banderas.txt"));
  {
    // The inner block closes this handle before the tested object opens the same file.
    QFile previo(nombre);
    ASSERT_TRUE(previo.open(QIODevice::WriteOnly));
    previo.write("antes\r\n");
  }
  TArchivoTexto archivo;
  archivo.AbrirAnexar(nombre);
  EXPECT_TRUE(archivo.Abierto());
  archivo.EscribirLinea(QStringLiteral("  Nómina  "));
  // The file is still open here, so each line has to reach the disk as it is written. Blanks are
  // kept, and the accented letter takes two bytes in UTF-8.
  EXPECT_EQ(Leer(nombre), QByteArray("antes\r\n  N\xC3\xB3mina  \r\n")) << "written before close";
  // A null text still writes a line end, which gives the empty last line in the final check.
  archivo.EscribirLinea(QString());
  archivo.Cerrar();
  EXPECT_FALSE(archivo.Abierto());
  EXPECT_EQ(Leer(nombre), QByteArray("antes\r\n  N\xC3\xB3mina  \r\n\r\n"));
}

TEST(ArchivoTexto, FailuresAreInputOutputErrors) {
  test::TempDir dir;
  TArchivoTexto archivo;
  // Writing or closing before a file is open raises the same error class as a failed opening, so
  // one handler can cover all three.
  EXPECT_THROW(archivo.EscribirLinea(QStringLiteral("x")), EInOutError);
  EXPECT_THROW(archivo.Cerrar(), EInOutError);
  try {
    // The folder is not created on the way. The message must hold the path, so that a user can
    // tell which file failed.
    archivo.AbrirAnexar(dir.file(QStringLiteral("no/existe/x.txt")));
    FAIL() << "a file in a missing folder was opened";
  } catch (const EInOutError &e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("no/existe/x.txt"))) << e.what();
  }
  // A failed opening leaves the object closed, as it was before the call.
  EXPECT_FALSE(archivo.Abierto());
}

} // namespace
} // namespace nm::errorlog
