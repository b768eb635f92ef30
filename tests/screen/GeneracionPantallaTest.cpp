// The generation run on the real screen against a real application server (in this process, on
// a real SQLite file with the demo documents): what the screen shows while the worker waits, the
// request it sends, and what it leaves after each run. The worker is the real one over its real
// connection, held at its Generic call until the test has looked at the screen.

#include "framework/data/Field.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SQuery.h"
#include "framework/remote/RunMessages.h"
#include "framework/ui/Session.h"
#include "library/UGnLibre.h"
#include "monitor/UEstProc.h"
#include "platform/DateFormat.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "screen/DNmIcEnt.h"
#include "screen/Generacion.h"
#include "screen/UNmIcEnt.h"
#include "tests/screen/ScreenFixture.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/SameElements.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSession.h"
#include "worker/ThGenerador.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace nm {
namespace {

// The worker's real connection, stopped before Generic until released; it keeps the request.
class ConexionRetenida final : public TWorkerConnection {
public:
  ConexionRetenida(std::unique_ptr<TWorkerConnection> real, QSemaphore &paso, Variant &pedido)
      : real_(std::move(real)), paso_(paso), pedido_(pedido) {}
  void Close() override { real_->Close(); }
  void Configure(const TConnectionTarget &d) override { real_->Configure(d); }
  void Open() override { real_->Open(); }
  void ReleaseServer() override { real_->ReleaseServer(); }
  void Cancel() override { real_->Cancel(); }
  Variant Set_Appserver(QString &p, QString &s) override { return real_->Set_Appserver(p, s); }
  int32_t ProgramLogin(Variant &d, Variant &r, QString &m) override {
    return real_->ProgramLogin(d, r, m);
  }
  Variant Generic(Variant &peticion, Variant &respuesta) override {
    pedido_ = peticion;
    paso_.acquire();
    return real_->Generic(peticion, respuesta);
  }

private:
  std::unique_ptr<TWorkerConnection> real_;
  QSemaphore &paso_;
  Variant &pedido_;
};

class GeneracionPantalla : public test::ScreenFixture {
protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    contexto_ = {frm_->DCOMCnction, lib_.get(), [this] {
                   return std::make_unique<TThGenerador>(true, [this] {
                     return std::make_unique<ConexionRetenida>(CreateRemoteConnection(), paso_,
                                                               pedido_);
                   });
                 }};
  }

  void Previsualizar(const QString &documento) {
    frm_->EdtNroDocu->setText(documento);
    frm_->QSDBQbe1->Ejecutar();
    ASSERT_TRUE(datos_->QryNmIcEnt->Active());
    ASSERT_FALSE(datos_->QryNmIcEnt->IsEmpty()) << "document " << documento.toStdString();
  }

  // What the screen showed while the worker was held.
  struct Espera {
    bool pestanaVisible = false;
    bool pestanaActiva = false;
    bool botonDeshabilitado = false;
    bool selectorDeshabilitado = false;
    // The dates and the document read-only, "Consultar" and the calendars disabled.
    bool entradasBloqueadas = false;
    int ticks = 0;
  };

  // One run; while the worker is held, a timer of the screen's thread looks at the screen (so
  // the wait must be running the event loop), then lets the worker go on.
  // durante: what else happens while the worker is held.
  Espera Correr(const std::function<void()> &durante = {}) {
    Espera vista;
    QTimer mirar;
    mirar.setInterval(5);
    std::atomic<bool> liberado{false};
    QObject::connect(&mirar, &QTimer::timeout, [&] {
      if (liberado || pedido_.IsEmpty())
        return;
      ++vista.ticks;
      if (vista.ticks < 3)
        return;
      const int indice = frm_->PgeProceso->indexOf(frm_->TbsProgreso);
      vista.pestanaVisible = frm_->PgeProceso->isTabVisible(indice);
      vista.pestanaActiva = frm_->PgeProceso->currentWidget() == frm_->TbsProgreso;
      vista.botonDeshabilitado = !frm_->BitBtnAcepta->isEnabled();
      vista.selectorDeshabilitado = !frm_->cmbEmpresa->isEnabled();
      vista.entradasBloqueadas = frm_->EdtFecInic->isReadOnly() && frm_->EdtFecFina->isReadOnly() &&
                                 frm_->EdtNroDocu->isReadOnly() && !frm_->QSDBQbe1->isEnabled() &&
                                 !frm_->QsFecInic->isEnabled() && !frm_->QsFecFina->isEnabled();
      if (durante)
        durante();
      liberado = true;
      paso_.release();
    });
    mirar.start();
    pedido_ = Variant();
    test::ModalAnswerer respuestas;
    dialogos_ = 0;
    respuestas.onFileDialog = [this](QFileDialog *d) {
      ++dialogos_;
      d->reject();
    };
    frm_->ValidarDatos();
    generation::GenerarInterfaz(*frm_, contexto_);
    if (!liberado)
      paso_.release();
    cajas_ = respuestas.texts();
    return vista;
  }

  generation::TRunContext contexto_;
  QSemaphore paso_;
  Variant pedido_;
  QStringList cajas_;
  int dialogos_ = 0;
};

// Rows of the server's process registry for a session.
int FilasRegistro(test::TestServer &servidor, int32_t sesion) {
  SQuery q;
  q.SetDatabase(&servidor.Database());
  q.SetSQL({QStringLiteral("SELECT COUNT(*) AS N FROM GN_RGPRO WHERE RMT_IPRO = :S")});
  q.ParamByName(QStringLiteral("S")).SetAsInteger(sesion);
  q.Open();
  return q.FieldByName(QStringLiteral("N")).AsInteger();
}

TEST_F(GeneracionPantalla, EveryRunShowsTheProgressTabWhileTheWorkerWaits) {
  for (int corrida = 1; corrida <= 2; ++corrida) {
    SCOPED_TRACE(corrida);
    Previsualizar(QStringLiteral("1001"));
    const Espera vista = Correr();
    EXPECT_GE(vista.ticks, 3) << "the screen's timers did not run during the wait";
    EXPECT_TRUE(vista.pestanaVisible);
    EXPECT_TRUE(vista.pestanaActiva);
    EXPECT_TRUE(vista.botonDeshabilitado);
    EXPECT_TRUE(vista.entradasBloqueadas) << "what is generated must stay what is shown";
    // Afterwards: the inputs back, the tab hidden again, the run button back, the preview closed.
    EXPECT_FALSE(frm_->EdtNroDocu->isReadOnly());
    EXPECT_TRUE(frm_->QSDBQbe1->isEnabled());
    EXPECT_FALSE(frm_->PgeProceso->isTabVisible(frm_->PgeProceso->indexOf(frm_->TbsProgreso)));
    EXPECT_TRUE(frm_->BitBtnAcepta->isEnabled());
    EXPECT_FALSE(datos_->QryNmIcEnt->Active());
    EXPECT_EQ(frm_->LblNroRegistros->text(), QStringLiteral("Nro. Registros: 0 "));
    ASSERT_EQ(cajas_.size(), 2) << cajas_.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(cajas_[1].contains(QStringLiteral("Proceso Terminado Exitosamente.")))
        << cajas_[1].toStdString();
  }
}

TEST_F(GeneracionPantalla, TheRequestCarriesThePreviewOnScreenAndItsSql) {
  Previsualizar(QStringLiteral("1001"));
  const QString inicio = frm_->EdtFecInic->text();
  const QString fin = frm_->EdtFecFina->text();
  {
    // Edits that no longer say what the preview was made with (a clerk's change would have
    // closed it): the run still generates the preview on screen.
    const QSignalBlocker a(frm_->EdtFecFina), b(frm_->EdtNroDocu);
    frm_->EdtFecFina->setText(inicio);
    frm_->EdtNroDocu->setText(QStringLiteral("1002"));
  }
  Correr();
  ASSERT_TRUE(pedido_.IsArray());
  ASSERT_EQ(pedido_.Count(), 8);
  // Read as the server reads it (the run id must be a braced GUID), and nothing else travels:
  // the operation's name and the closing flag are the shared builder's.
  const ProcesarRequest pedido = ProcesarRequest::FromVariant(pedido_);
  EXPECT_TRUE(test::SameElements(pedido_, pedido.ToVariant()));
  EXPECT_EQ(pedido.sessionId, gInSessionID);
  EXPECT_EQ(pedido.runId.size(), 38);
  // The preview's SQL lines, each followed by exactly one CR LF.
  EXPECT_EQ(pedido.sql,
            QStringLiteral("SELECT COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT,\r\n"
                           "NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN\r\n"
                           "FROM NM_NCMOV\r\n"
                           "WHERE (FEC_PROC >= :P_FEC_INIC) AND\r\n"
                           "(FEC_PROC <= :P_FEC_FINA) AND\r\n"
                           "(NRO_DOCU = :P_NRO_DOCU)\r\n"));
  EXPECT_EQ(pedido.firstDate, StrToDate(inicio));
  EXPECT_EQ(pedido.lastDate, StrToDate(fin));
  EXPECT_EQ(pedido.document, QStringLiteral("1001"));
}

TEST_F(GeneracionPantalla, AWorkerFailureEnablesTheErrorButtonAndReachesTheClientList) {
  Previsualizar(QStringLiteral("1001"));
  gStPassUsua = QStringLiteral("no-es-la-clave");
  Correr();
  ASSERT_EQ(cajas_.size(), 2) << cajas_.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(cajas_[1].startsWith(QStringLiteral("Tiempo Total : "))) << cajas_[1].toStdString();
  EXPECT_TRUE(cajas_[1].endsWith(QStringLiteral("Registros procesados: 0 de 0\rProceso Terminado "
                                                "con Errores. Ver Detalle.")))
      << cajas_[1].toStdString();
  EXPECT_TRUE(frm_->BitBtnErrores->isEnabled());
  SClientDataSet &lista = lib_->CdsRptErrores;
  ASSERT_EQ(lista.RecordCount(), 1);
  lista.First();
  EXPECT_TRUE(lista.FieldByName(QStringLiteral("TXT_ERRO"))
                  .AsString()
                  .contains(QStringLiteral("Usuario o contraseña incorrectos")))
      << lista.FieldByName(QStringLiteral("TXT_ERRO")).AsString().toStdString();
}

TEST_F(GeneracionPantalla, ACompanyChangeDuringTheWaitLeavesTheRunItsOwnSession) {
  Previsualizar(QStringLiteral("1001"));
  const int32_t sesion = gInSessionID;
  const int tag = Application()->Tag;
  frm_->show();
  const Espera vista = Correr([this] {
    // The clerk picks the next company in the selector while the run waits.
    frm_->cmbEmpresa->setFocus();
    QTest::keyClick(frm_->cmbEmpresa, Qt::Key_Down);
  });
  EXPECT_TRUE(vista.selectorDeshabilitado) << "the company selector is locked while a run waits";
  EXPECT_TRUE(frm_->cmbEmpresa->isEnabled()) << "and free again afterwards";
  EXPECT_EQ(gInSessionID, sesion) << "the session changed under the run";
  EXPECT_EQ(Application()->Tag, tag);
  // The run still ended as its own: the success box, the save dialog, its registry cleared.
  ASSERT_EQ(cajas_.size(), 2) << cajas_.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(cajas_[1].contains(QStringLiteral("Proceso Terminado Exitosamente.")))
      << cajas_[1].toStdString();
  EXPECT_EQ(dialogos_, 1) << "the run's file was offered";
  EXPECT_EQ(FilasRegistro(*servidor_, sesion), 0) << "the run's process registry row stays behind";
}

TEST_F(GeneracionPantalla, WarningsAndErrorsEnableTheReportUntilTheCompanyChanges) {
  // Warnings: the report is how the clerk sees what they were.
  Previsualizar(QStringLiteral("1002"));
  Correr();
  ASSERT_EQ(cajas_.size(), 2) << cajas_.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(cajas_[1].contains(QStringLiteral("avisos de verificación")))
      << cajas_[1].toStdString();
  EXPECT_EQ(dialogos_, 0);
  EXPECT_TRUE(frm_->BitBtnErrores->isEnabled());

  // The report of the run: its title line, and the run's program and user in the footer.
  if (!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
    test::TempDir dir;
    const QString pdf = dir.file(QStringLiteral("RptErrores.pdf"));
    qputenv("NIVARA_RPT_PDF", pdf.toUtf8());
    // What "&Errores" does, with the fixture's library data module.
    generation::ShowErrorReport(contexto_, frm_->CdsEmpresa);
    qunsetenv("NIVARA_RPT_PDF");
    const QString texto = test::PdfText(pdf).simplified();
    for (const QString &esperado :
         {QStringLiteral("Reporte Errores"), QStringLiteral("Nivara: QNmIcEnt"),
          QStringLiteral("Usuario: ") + servidor_->User()})
      EXPECT_TRUE(texto.contains(esperado)) << "missing «" << esperado.toStdString() << "» in:\n"
                                            << texto.toStdString();
  }

  // Choosing the same company keeps it; another company's session has no report of this run.
  frm_->cmbEmpresaChange(frm_->cmbEmpresa);
  EXPECT_TRUE(frm_->BitBtnErrores->isEnabled());
  frm_->cmbEmpresa->setCurrentIndex(1);
  frm_->cmbEmpresaChange(frm_->cmbEmpresa);
  EXPECT_FALSE(frm_->BitBtnErrores->isEnabled());
}

// A run on a server whose "Procesar" advances the process registry row in three steps, each
// held until the test has looked at the screen, so the display can be seen advancing.
class ProgresoPantalla : public ::testing::Test {
protected:
  static inline QSemaphore escrito_{0}, seguir_{0};
  static inline test::TestServer *servidor_ = nullptr;

  static void SetUpTestSuite() {
    test::TestServerOptions opciones;
    opciones.operations = [](TGenericOperations &ops) {
      ops.Register(QStringLiteral("Procesar"), [](TGenericCall &call) {
        TParams p;
        p.CreateParam(TFieldType::ftInteger, QStringLiteral("S"))
            .SetAsInteger(ProcesarRequest::FromVariant(call.request).sessionId);
        call.db.ExecSQL(QStringLiteral("INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_EMPL, "
                                       "NOM_EMPL, NRO_REGI, COD_USUA, COD_PROG, RES_RGPR, "
                                       "DES_RGPR, FEC_RGPR, NUM_RGPR) VALUES (:S, 1, 0, '', 0, "
                                       "'ana', 'QNmIcEnt', 'G', '', 45000, 30)"),
                        p);
        for (int paso = 1; paso <= 3; ++paso) {
          TParams q;
          q.CreateParam(TFieldType::ftInteger, QStringLiteral("N")).SetAsInteger(paso * 10);
          q.CreateParam(TFieldType::ftString, QStringLiteral("E"))
              .SetAsString(QStringLiteral("EMPLEADO %1").arg(paso));
          q.CreateParam(TFieldType::ftInteger, QStringLiteral("S"))
              .SetAsInteger(ProcesarRequest::FromVariant(call.request).sessionId);
          call.db.ExecSQL(QStringLiteral("UPDATE GN_RGPRO SET NRO_REGI = :N, COD_EMPL = 7, "
                                         "NOM_EMPL = :E WHERE RMT_IPRO = :S"),
                          q);
          escrito_.release();
          if (!seguir_.tryAcquire(1, 30000))
            break;
        }
        call.reply =
            ProcesarReply{0, QStringLiteral("ICE.txt"), QByteArray("x"), 3, 30, 0}.ToVariant();
        return int32_t(0);
      });
      ops.Register(QStringLiteral("Progreso"), [](TGenericCall &call) {
        call.reply = ProgresoReply{QStringLiteral("Terminado"), 3, 30, 30, 0, 0}.ToVariant();
        return int32_t(0);
      });
    };
    servidor_ = new test::TestServer(opciones);
    servidor_->ExportRegistry();
  }
  static void TearDownTestSuite() {
    delete servidor_;
    servidor_ = nullptr;
  }
};

TEST_F(ProgresoPantalla, TheProgressTabFollowsTheRunAndActualizarRefreshesAtOnce) {
  test::SetHostSessionGlobals(*servidor_);
  TDtmNmIcEnt datos;
  TDtmGnLibre lib;
  std::unique_ptr<TFrmNmIcEnt> frm(Application()->CreateForm<TFrmNmIcEnt>(nullptr, &datos));
  frm->EdtNroDocu->setText(QStringLiteral("1001"));
  frm->QSDBQbe1->Ejecutar();
  ASSERT_FALSE(datos.QryNmIcEnt->IsEmpty());
  const int movimientos = datos.QryNmIcEnt->RecordCount();
  frm->ValidarDatos();

  struct Vista {
    QString item, empleado;
    int progreso = 0;
    bool ocupado = false;
  };
  std::vector<Vista> vistas;
  QTimer mirar;
  mirar.setInterval(20);
  QObject::connect(&mirar, &QTimer::timeout, [&] {
    if (!escrito_.tryAcquire())
      return;
    if (!vistas.empty()) // the first step is shown by the refresh that binds the run
      frm->BitBtnActualizar->click();
    vistas.push_back({frm->LblItemActual->text(), frm->LblNomEmpl->text(),
                      frm->GgePorProc->Progress(), frm->PrbProceso->maximum() == 0});
    seguir_.release();
  });
  test::ModalAnswerer respuestas;
  respuestas.onFileDialog = [](QFileDialog *d) { d->reject(); };
  mirar.start();
  generation::GenerarInterfaz(*frm, {frm->DCOMCnction, &lib, {}});
  mirar.stop();
  ResetSessionGlobals();

  ASSERT_EQ(vistas.size(), 3u);
  // The first refresh may come before the first step is written: it shows 0 or 10.
  EXPECT_TRUE(vistas[0].item == QStringLiteral("0 de 30") ||
              vistas[0].item == QStringLiteral("10 de 30") ||
              vistas[0].item == QStringLiteral("0 de %1").arg(movimientos))
      << vistas[0].item.toStdString();
  EXPECT_EQ(vistas[1].item, QStringLiteral("20 de 30"));
  EXPECT_EQ(vistas[1].empleado, QStringLiteral("7 EMPLEADO 2"));
  EXPECT_EQ(vistas[2].item, QStringLiteral("30 de 30"));
  EXPECT_LT(vistas[1].progreso, vistas[2].progreso);
  EXPECT_EQ(vistas[2].progreso, 30);
  for (const Vista &v : vistas)
    EXPECT_TRUE(v.ocupado) << "the base form's bar shows work going on";
  EXPECT_FALSE(frm->PrbProceso->maximum() == 0) << "and stops afterwards";
  ASSERT_NE(gEstTimer, nullptr);
  EXPECT_FALSE(gEstTimer->Timer()->isActive()) << "the monitor stops with the run";
}

// The server dies while the worker's "Procesar" is on it and before the screen has read the
// run's start time: the screen's own call fails first, and the worker's reason must still reach
// the client list behind "&Errores".
TEST(GeneracionServidorCaido, TheWorkersReasonIsKeptWhenTheScreensOwnCallFailsFirst) {
  static QSemaphore llego{0};
  test::TestServerOptions opciones;
  opciones.operations = [](TGenericOperations &ops) {
    ops.Register(QStringLiteral("Procesar"), [](TGenericCall &call) {
      llego.release();
      for (int i = 0; i < 3000 && !call.Cancelled(); ++i)
        QThread::msleep(10);
      return int32_t(1);
    });
  };
  test::TestServer servidor(opciones);
  servidor.ExportRegistry();
  test::SetHostSessionGlobals(servidor);
  TDtmNmIcEnt datos;
  TDtmGnLibre lib;
  std::unique_ptr<TFrmNmIcEnt> frm(Application()->CreateForm<TFrmNmIcEnt>(nullptr, &datos));
  frm->EdtNroDocu->setText(QStringLiteral("1001"));
  frm->QSDBQbe1->Ejecutar();
  ASSERT_FALSE(datos.QryNmIcEnt->IsEmpty());
  frm->ValidarDatos();

  bool detenido = false;
  const generation::TRunContext contexto{frm->DCOMCnction, &lib, [&] {
                                           // The first events the screen handles after the
                                           // worker starts come before its start-time call.
                                           QTimer::singleShot(0, [&] {
                                             detenido = llego.tryAcquire(1, 30000);
                                             servidor.Stop();
                                           });
                                           return std::make_unique<TThGenerador>(true);
                                         }};
  test::ModalAnswerer respuestas;
  QString fallo;
  try {
    generation::GenerarInterfaz(*frm, contexto);
  } catch (const Exception &e) {
    fallo = e.Message();
  }
  ResetSessionGlobals();
  ASSERT_TRUE(detenido) << "the worker's call never reached the server";
  EXPECT_FALSE(fallo.isEmpty()) << "the screen's failed call is the run's failure";
  EXPECT_TRUE(frm->BitBtnErrores->isEnabled());
  SClientDataSet &lista = lib.CdsRptErrores;
  ASSERT_EQ(lista.RecordCount(), 1);
  lista.First();
  EXPECT_TRUE(
      lista.FieldByName(QStringLiteral("TXT_ERRO")).AsString().contains(TThGenerador::kErrorPrefix))
      << lista.FieldByName(QStringLiteral("TXT_ERRO")).AsString().toStdString();
}

} // namespace
} // namespace nm
