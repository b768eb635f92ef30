// The library against a real application server process: which rows of GN_DLOGE, GN_LOGPR and
// GN_RGPRO the run cleanup statements remove with the values as the library sends them, and the
// error report over the server's log rows.

#include "framework/data/Field.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/remote/ServerIdentity.h"
#include "library/UGnLibre.h"
#include "platform/Exception.h"
#include "tests/e2e/E2eServer.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace nm {
namespace {

class LibreriaServidor : public ::testing::Test {
protected:
  void SetUp() override {
    servidor_ = std::make_unique<test::E2eServer>();
    ASSERT_TRUE(servidor_->Ready());
    servidor_->Activate();
    cnx_.SetServerGUID(kServerClassId);
    cnx_.SetServerName(kServerProgId);
    Variant datos = LoginData{QStringLiteral("NOMINA"),
                              servidor_->User(),
                              servidor_->Password(),
                              QStringLiteral("U"),
                              1,
                              QStringLiteral("QNmIcEnt"),
                              QStringLiteral("127.0.0.1"),
                              QStringLiteral("DCOM")}
                        .ToVariant();
    Variant respuesta;
    QString mensaje;
    ASSERT_EQ(cnx_.AppServer().ProgramLogin(datos, respuesta, mensaje).AsInteger(), 0)
        << mensaje.toStdString();
    sesion_ = LoginReply::FromVariant(respuesta).sessionId;

    db_ = servidor_->OpenSql(QStringLiteral("limpieza"));
    ASSERT_TRUE(db_.open()) << db_.lastError().text().toStdString();
  }
  void TearDown() override {
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("limpieza"));
    cnx_.Close();
    servidor_.reset();
  }

  void Sql(const QString &sql) {
    QSqlQuery q(db_);
    ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
  }
  // Rows of a table for the run, each as "user|program".
  QStringList Filas(const QString &tabla, const QString &columnaSesion) {
    QSqlQuery q(db_);
    q.exec(QStringLiteral("SELECT COD_USUA, COD_PROG FROM %1 WHERE %2 = %3 ORDER BY 1, 2")
               .arg(tabla, columnaSesion)
               .arg(sesion_));
    QStringList out;
    while (q.next())
      out << q.value(0).toString() + QLatin1Char('|') + q.value(1).toString();
    return out;
  }
  // Log rows under two spellings of the user that the server's trimmed, case-blind condition
  // matches; registry rows with and without blanks; a log row of another program.
  void Sembrar() {
    const QString s = QString::number(sesion_);
    for (const char *usuario : {"DEMO", "demo  "})
      Sql(QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                         "COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('DEMO', "
                         "'2024-01-01', 'A', 1, %1, '%2', 'nmproc', '2024-01-01', 7, 'x')")
              .arg(s, QString::fromLatin1(usuario)));
    for (const char *usuario : {"DEMO", " demo "}) {
      const QString u = QString::fromLatin1(usuario);
      Sql(QStringLiteral("INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_USUA, COD_PROG) VALUES "
                         "(%1, 1, '%2', 'nmproc')")
              .arg(s, u));
    }
    Sql(QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                       "COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('DEMO', "
                       "'2024-01-01', 'A', 1, %1, 'DEMO', 'OTRO', '2024-01-01', 1, 'y')")
            .arg(s));
    Sql(QStringLiteral("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG) VALUES "
                       "(1, %1, 'DEMO', 'NMPROC')")
            .arg(s));
  }

  std::unique_ptr<test::E2eServer> servidor_;
  SDCOMConnection cnx_;
  int32_t sesion_ = 0;
  QSqlDatabase db_;
  TDtmGnLibre lib_;
};

TEST_F(LibreriaServidor, LogCleanupTrimsAndUppercasesRegistryCleanupSendsValuesAsTheyAre) {
  Sembrar();
  // The log's user and program go trimmed and in upper case, and every thread's rows go.
  lib_.LimpiarLogErrores(&cnx_, 1, sesion_, QStringLiteral(" demo "), QStringLiteral("nmproc"));
  QStringList log = Filas(QStringLiteral("GN_DLOGE"), QStringLiteral("RMT_LOGP"));
  ASSERT_EQ(log.size(), 1) << log.join(',').toStdString();
  EXPECT_TRUE(log[0].contains(QStringLiteral("OTRO"))) << log[0].toStdString();
  EXPECT_EQ(Filas(QStringLiteral("GN_LOGPR"), QStringLiteral("RMT_LOGP")), QStringList());

  // The registry's user and program go unchanged: " demo " matches only the row stored with the
  // blanks (the server compares without trimming).
  lib_.LimpiarRegistroProc(&cnx_, 1, sesion_, QStringLiteral(" demo "), QStringLiteral("nmproc"));
  EXPECT_EQ(Filas(QStringLiteral("GN_RGPRO"), QStringLiteral("RMT_IPRO")),
            QStringList({QStringLiteral("DEMO|nmproc")}));
}

TEST_F(LibreriaServidor, RefusedStatementsRaiseTheirMessageAndStopThere) {
  Sembrar();
  // A session that is not the user's: the server refuses the first deletion, so the header stays.
  const int32_t ajena = sesion_ + 1000;
  Sql(QStringLiteral("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG) VALUES "
                     "(1, %1, 'DEMO', 'NMPROC')")
          .arg(ajena));
  const struct {
    const char *nombre;
    std::function<void()> llamada;
    QString prefijo;
  } casos[] = {
      {"log",
       [&] {
         lib_.LimpiarLogErrores(&cnx_, 1, ajena, QStringLiteral("demo"), QStringLiteral("nmproc"));
       },
       QStringLiteral("Error al Borrar el Detalle del Log de Errores: ")},
      {"registry",
       [&] {
         lib_.LimpiarRegistroProc(&cnx_, 1, ajena, QStringLiteral("demo"),
                                  QStringLiteral("nmproc"));
       },
       QStringLiteral("Error al Borrar el Registro del Proceso: ")},
  };
  for (const auto &caso : casos) {
    try {
      caso.llamada();
      ADD_FAILURE() << caso.nombre << ": no error";
    } catch (const Exception &e) {
      EXPECT_TRUE(e.Message().startsWith(caso.prefijo) && e.Message().size() > caso.prefijo.size())
          << caso.nombre << ": " << e.Message().toStdString();
    }
  }
  QSqlQuery q(db_);
  q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR WHERE RMT_LOGP = %1").arg(ajena));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 1);
}

TEST_F(LibreriaServidor, WithoutAServerTheCallsOwnErrorPropagates) {
  servidor_->KillServer();
  EXPECT_THROW(
      lib_.LimpiarLogErrores(&cnx_, 1, sesion_, QStringLiteral("demo"), QStringLiteral("nmproc")),
      ERemoteError);
  EXPECT_THROW(
      lib_.LimpiarLogErrores(nullptr, 1, sesion_, QStringLiteral("demo"), QStringLiteral("nmproc")),
      ERemoteError);
}

TEST_F(LibreriaServidor, ErrorReportPrintsTheClientListAndTheRunsServerRows) {
  // Rows of this run in order of their number, and a row of another session that must not print.
  for (const auto &[sesion, texto] :
       std::vector<std::pair<int32_t, QString>>{{sesion_, QStringLiteral("<b>11:</b>  primera")},
                                                {sesion_ + 1, QStringLiteral("ajena")},
                                                {sesion_, QStringLiteral("<b>12:</b>  segunda")}})
    Sql(QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                       "COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('DEMO', "
                       "'2024-01-01', 'A', 1, %1, 'DEMO', 'QNMICENT', '2024-01-01', 0, '%2')")
            .arg(sesion)
            .arg(texto));
  lib_.InicLog();
  lib_.GrabarLogQ2Cli(QStringLiteral("Error en la ejecución: <conexión> & más"));
  lib_.gStCodUsua = QStringLiteral("DEMO");
  lib_.gStCodProg = QStringLiteral("QNMICENT");

  SClientDataSet empresa;
  empresa.SetRemoteServer(&cnx_);
  empresa.SetProviderName(QStringLiteral("DtsPGnEmpre"));
  empresa.Params()
      .CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR"))
      .SetAsSmallInt(1);
  empresa.Open();

  const QString pdf = servidor_->File(QStringLiteral("RptErrores.pdf"));
  qputenv("NIVARA_RPT_PDF", pdf.toUtf8());
  // gSmCodigoEmpresa was never set by a log with parameters: 0 stands for the session's company.
  lib_.GenerarRptError(sesion_, &empresa, false);
  qunsetenv("NIVARA_RPT_PDF");
  const QString texto = test::PdfTextCollapsed(pdf);
  const qsizetype cliente =
      texto.indexOf(QStringLiteral("Error en la ejecución: <conexión> & más"));
  const qsizetype primera = texto.indexOf(QStringLiteral("11: primera"));
  const qsizetype segunda = texto.indexOf(QStringLiteral("12: segunda"));
  EXPECT_TRUE(cliente >= 0 && primera > cliente && segunda > primera) << texto.toStdString();
  EXPECT_FALSE(texto.contains(QStringLiteral("ajena"))) << texto.toStdString();
  EXPECT_TRUE(texto.contains(QStringLiteral("NIT: 900123456"))) << texto.toStdString();
  EXPECT_TRUE(texto.contains(QStringLiteral("Usuario: DEMO"))) << texto.toStdString();
  EXPECT_EQ(lib_.QryGnDloge.RecordCount(), 2);
}

} // namespace
} // namespace nm
