// A first set-up without the demo, as docs/server.md walks an operator through it: `init`,
// `addcompany`, `adduser` and `import` of the example files of docs/examples, then a real run of
// the imported document through the server, whose file's control record carries the imported
// totals. And the import command as the operator meets it: its help, a dry run, a refused file.

#include "tests/e2e/E2eServer.h"
#include "tests/e2e/SendProcesar.h"

#include "platform/Guid.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace nm::test {
namespace {

QString Ejemplo(const char *nombre) {
  return QStringLiteral(NM_EXAMPLES_DIR "/") + QLatin1String(nombre);
}

struct Salida {
  int codigo = -1;
  QString salida, errores;
};

Salida Orden(const E2eServer &servidor, const QStringList &args) {
  QProcess p;
  p.setProcessEnvironment(servidor.Environment());
  p.start(E2eServer::Program(), args);
  if (!p.waitForFinished(120000))
    p.kill();
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

bool Preparar(E2eServer &s) {
  const QString empresa = QStringLiteral("10");
  if (!s.Run({QStringLiteral("init")}) ||
      !s.Run({QStringLiteral("addcompany"), empresa, QStringLiteral("--name"),
              QStringLiteral("Confecciones del Valle S.A.S."), QStringLiteral("--nit"),
              QStringLiteral("900111222")}) ||
      !s.Run({QStringLiteral("adduser"), s.User(), QStringLiteral("--company"), empresa},
             s.Password().toUtf8() + '\n'))
    return false;
  // Parameters first: the movements are checked against them.
  for (const auto &[clase, archivo] :
       {std::pair{"accounts", "cuentas.csv"}, std::pair{"cost-centres", "centros-costos.csv"},
        std::pair{"processes", "procesos.csv"}, std::pair{"movements", "movimientos.csv"}})
    if (!s.Run({QStringLiteral("import"), QLatin1String(clase), Ejemplo(archivo),
                QStringLiteral("--company"), empresa}))
      return false;
  return true;
}

int Movimientos(const E2eServer &servidor) {
  int n = -1;
  {
    QSqlDatabase db = servidor.OpenSql(QStringLiteral("import_e2e"));
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec(QStringLiteral("SELECT COUNT(*) FROM NM_NCMOV")) && q.next())
        n = q.value(0).toInt();
    }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("import_e2e"));
  return n;
}

TEST(Importacion, TheImportedDocumentRunsToSuccessWithTheImportedTotals) {
  E2eServer servidor(E2eServer::Database::FromEnvironment, Preparar);
  ASSERT_TRUE(servidor.Ready()) << servidor.Output().toStdString();
  const ProcesarOutcome proceso =
      SendProcesar(servidor, 10, QStringLiteral("5001"), CreateGuidText(), EncodeDate(2027, 1, 1),
                   EncodeDate(2027, 1, 31));
  ASSERT_EQ(proceso.result, 0);
  const ProcesarReply &r = proceso.reply;
  EXPECT_EQ(r.warnings, 0);
  EXPECT_EQ(r.faults, 0);
  EXPECT_EQ(r.movementsRead, 6);
  const QList<QByteArray> registros = r.bytes.split('\n');
  ASSERT_GE(registros.size(), 3) << r.bytes.toStdString();
  // The file ends with CR LF, so the last piece is empty and the control record comes before it.
  const QByteArray control = registros[registros.size() - 2];
  // Six details; debits and credits of movimientos.csv: 3.850.000,50 each, in cents.
  EXPECT_EQ(control.left(49), QByteArray("99000000006+000000000385000050+000000000385000050"))
      << r.bytes.toStdString();
}

TEST(Importacion, TheCommandExplainsChecksAndRefusesAsTheOperatorSeesIt) {
  E2eServer servidor(E2eServer::Database::FromEnvironment, Preparar);
  ASSERT_TRUE(servidor.Ready()) << servidor.Output().toStdString();

  Salida s = Orden(servidor, {QStringLiteral("import"), QStringLiteral("--help")});
  EXPECT_EQ(s.codigo, 0);
  for (const char *texto :
       {"movements (NM_NCMOV", "accounts (NM_NCMCO", "cost-centres (NM_NCRCO",
        "processes (NM_NCIPR", "5001;1;1;15/01/2027;510506;N;D;100;79111222;;1500000,00",
        "1;510506;S", "1;100;250595", "1;Nómina quincenal", "--replace", "--dry-run"})
    EXPECT_TRUE(s.salida.contains(QString::fromUtf8(texto))) << texto << "\n"
                                                             << s.salida.toStdString();

  // The document is there: a dry run says what a replacement would bring and writes nothing.
  s = Orden(servidor,
            {QStringLiteral("import"), QStringLiteral("movements"), Ejemplo("movimientos.csv"),
             QStringLiteral("--company"), QStringLiteral("10"), QStringLiteral("--replace"),
             QStringLiteral("--dry-run")});
  EXPECT_EQ(s.codigo, 0) << s.errores.toStdString();
  EXPECT_EQ(s.salida, QStringLiteral("Documento 5001: 6 movimientos, reemplazarían 6 existentes; "
                                     "débitos 3.850.000,50, créditos 3.850.000,50, cuadra\n"
                                     "Prueba: 6 movimientos comprobados; no se escribió nada\n"));
  EXPECT_TRUE(s.errores.contains(QStringLiteral(
      "import kind=movements company=10 file=movimientos.csv rows=6 outcome=checked ms=")))
      << s.errores.toStdString();

  // Without --replace, and with a bad date: both said, exit 1, nothing written.
  QFile malo(servidor.File(QStringLiteral("malo.csv")));
  ASSERT_TRUE(malo.open(QIODevice::WriteOnly));
  malo.write("NRO_DOCU;COD_CONT;COD_IPRO;FEC_PROC;COD_CUEN;NAT_TRAN;VAL_TRAN\r\n"
             "5001;1;1;15/01/2027;510506;D;10\r\n"
             "5002;1;1;31/02/2027;510506;D;10\r\n");
  malo.close();
  s = Orden(servidor, {QStringLiteral("import"), QStringLiteral("movements"), malo.fileName(),
                       QStringLiteral("--company"), QStringLiteral("10")});
  EXPECT_EQ(s.codigo, 1);
  EXPECT_TRUE(s.errores.contains(
      QStringLiteral("malo.csv, línea 3, columna FEC_PROC: «31/02/2027» no es una fecha válida\n")))
      << s.errores.toStdString();
  EXPECT_TRUE(s.salida.isEmpty()) << s.salida.toStdString();
  EXPECT_EQ(Movimientos(servidor), 6);

  s = Orden(servidor, {QStringLiteral("import"), QStringLiteral("ledgers"), malo.fileName(),
                       QStringLiteral("--company"), QStringLiteral("10")});
  EXPECT_EQ(s.codigo, 2);
  EXPECT_TRUE(s.errores.contains(QStringLiteral("Clase de importación desconocida: ledgers")));
}

} // namespace
} // namespace nm::test
