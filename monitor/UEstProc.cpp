/*
 * Drives a progress display from a registry dataset. InicEstado creates the shared monitor when
 * needed, Inicializar makes the dataset for the chosen mode and resets the display, and
 * ActualizarEstado binds the run and refreshes at once. In remote mode the timer then repeats
 * ActEstado, which fetches the registry again; in local mode RegistrarProceso rewrites the row and
 * goes through ActualizarEstado itself. The colour channels and the record count live in the
 * monitor between refreshes, so a new run has to begin with Inicializar.
 */
#include "monitor/UEstProc.h"

#include "framework/ui/Forms.h"
#include "framework/ui/Guard.h"
#include "library/calendar/Timing.h"
#include "platform/Exception.h"
#include "platform/Strings.h"

#include <QThread>

namespace nm {

TEstTimer *gEstTimer = nullptr;

namespace {

// A label freed during the run reads as null through its QPointer, and its text is then skipped.
void PonerTexto(const QPointer<QLabel> &label, const QString &text) {
  if (label)
    label->setText(text);
}

// The registry's columns, in this order, as the remote table has them.
void DefinirRegistro(TFieldDefs &defs) {
  defs.Clear();
  defs.Add(QStringLiteral("RMT_IPRO"), TFieldType::ftInteger);
  defs.Add(QStringLiteral("COD_EMPR"), TFieldType::ftSmallint);
  defs.Add(QStringLiteral("COD_EMPL"), TFieldType::ftFloat);
  defs.Add(QStringLiteral("NOM_EMPL"), TFieldType::ftString, 128);
  defs.Add(QStringLiteral("NRO_REGI"), TFieldType::ftInteger);
  defs.Add(QStringLiteral("COD_USUA"), TFieldType::ftString, 8);
  defs.Add(QStringLiteral("COD_PROG"), TFieldType::ftString, 8);
  defs.Add(QStringLiteral("RES_RGPR"), TFieldType::ftString, 1);
  defs.Add(QStringLiteral("DES_RGPR"), TFieldType::ftString, 255);
  defs.Add(QStringLiteral("FEC_RGPR"), TFieldType::ftDateTime);
  defs.Add(QStringLiteral("NUM_RGPR"), TFieldType::ftFloat);
}

} // namespace

TEstTimer::TEstTimer() {
  FTimer = new QTimer(Application());
  FTimer->setInterval(kIntervaloMs);
  FTimer->stop();
  QTimer *timer = FTimer;
  // The timer is also the context object of the connection, so deleting it drops the lambda
  // together with the captured this.
  QObject::connect(timer, &QTimer::timeout, timer, [this, timer] { TimerActualizar(timer); });
}

TEstTimer::~TEstTimer() {
  // If the application object has already freed the timer, the QPointer is null and the delete
  // does nothing.
  delete FTimer.data();
}

void TEstTimer::Inicializar(TGauge *pBarra, int32_t pInCantReg, QLabel *pLblInformacion,
                            QLabel *pLblTiempo, QLabel *pLblItemActual, QLabel *pLblDesProc,
                            bool pBoLocal) {
  FBoLocal = pBoLocal;
  // Only the dataset of the chosen mode is replaced. One left from a run in the other mode stays
  // allocated, but FBoLocal keeps it out of use.
  if (FBoLocal) {
    FQdsGnRgpro = std::make_unique<SClientDataSet>();
    FQdsGnRgpro->SetName(QStringLiteral("QdsGnRgpro"));
  } else {
    FCdsGnRgpro = std::make_unique<SClientDataSet>();
    FCdsGnRgpro->SetName(QStringLiteral("CdsGnRgpro"));
    FCdsGnRgpro->Params().Clear();
  }

  FCantRegis = pInCantReg;
  FBarra = pBarra;
  FLblInfo = pLblInformacion;
  FLblTiempo = pLblTiempo;
  FLblItemActual = pLblItemActual;
  if (pLblDesProc)
    FLblDesProc = pLblDesProc;

  PonerTexto(FLblInfo, QString());
  PonerTexto(FLblTiempo, estproc::kTiempoInicial);
  PonerTexto(FLblItemActual, estproc::TextoItem(0, pInCantReg));
  if (pLblDesProc)
    pLblDesProc->setText(estproc::kDescripcionInicial);

  FCodEmpl = 0;
  if (FBarra) {
    FBarra->SetMaxValue(pInCantReg);
    FBarra->SetProgress(0);
  }

  // Each run starts at pure green: 0 + 255 * 256 = 65280.
  FColorRojo = 0;
  FColorVerde = 255;
  if (FBarra)
    FBarra->SetForeColor(
        static_cast<TColor>(estproc::TCanalesColor{FColorRojo, FColorVerde}.Color()));
  // The step is derived from the count given here. A different total found later in the registry
  // changes the gauge maximum but not the step.
  FPasosDeColor = estproc::PasoDeColor(pInCantReg);
}

void TEstTimer::ActualizarEstado(SDCOMConnection *pDcomClient, int16_t pSmCodEmpr,
                                 int32_t pInSessionID, TGauge *pBarra, QLabel *pLblInformacion,
                                 QLabel *pLblTiempo, QLabel *pLblItemActual, TDateTime pDtHorInic,
                                 QLabel *pLblDesProc, const QString &pStResRgpr) {
  FDComCnction = pDcomClient;
  FCodEmpr = pSmCodEmpr;
  FInSessionID = pInSessionID;
  FBarra = pBarra;
  FLblInfo = pLblInformacion;
  FLblTiempo = pLblTiempo;
  FLblItemActual = pLblItemActual;
  if (pLblDesProc)
    FLblDesProc = pLblDesProc;
  FDtHorInic = pDtHorInic;

  // ActEstado processes pending events, so a running timer could tick inside this first refresh;
  // stopping it beforehand rules that out.
  if (FTimer)
    FTimer->stop();
  // Must be set before the refresh, because ActEstado uses this key to find its row.
  FStKeyPrg = pStResRgpr;
  ActEstado();
  if (!FBoLocal && FTimer)
    FTimer->start();
}

// Ends the polling only: the dataset, the bindings and the figures last shown stay as they are.
void TEstTimer::FinalizarEstado() {
  if (FTimer)
    FTimer->stop();
}

void TEstTimer::TimerActualizar(QObject *) {
  // The tick arrives from Qt's event loop, which exceptions must not cross, hence the guard.
  RunGuarded([this] { ActEstado(); });
}

// One refresh: takes the dataset of the current mode, fetches it again when remote, and writes
// labels, gauge and colour from the current row. Without a row, or with NRO_REGI at 0 or below,
// the display keeps its earlier contents.
void TEstTimer::ActEstado() {
  SClientDataSet *registro = nullptr;
  if (FBoLocal) {
    registro = FQdsGnRgpro.get();
    // Nothing registered yet: nothing to show.
    if (!registro || !registro->FindField(QStringLiteral("COD_EMPL")))
      return;
  } else {
    registro = FCdsGnRgpro.get();
    if (!registro)
      return;
    // Closed first so that Open below fetches again with the parameter values of this refresh.
    registro->Close();
    registro->SetRemoteServer(FDComCnction.data());
    registro->SetProviderName(QStringLiteral("DtsPGnRgpro"));
    TParams &params = registro->Params();
    // A new dataset has no parameters yet; later refreshes find them in place and only assign the
    // values.
    if (params.IsEmpty()) {
      params.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
      params.CreateParam(TFieldType::ftInteger, QStringLiteral("PIN_RMT_IPRO"));
      params.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_PROG"));
      params.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_USUA"));
    }
    params.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(FCodEmpr);
    params.ParamByName(QStringLiteral("PIN_RMT_IPRO")).SetAsInteger(FInSessionID);
    registro->Open();
  }

  const QString clave = Trim(FStKeyPrg);
  // RegistrarProceso passes an empty key, since its registry holds a single row and needs no
  // search.
  if (!clave.isEmpty())
    registro->Locate(QStringLiteral("RES_RGPR"), Variant(clave), loCaseInsensitive);

  // IsEmpty comes first so that no field is read when there is no row.
  const bool hayAvance =
      !registro->IsEmpty() && registro->FieldByName(QStringLiteral("NRO_REGI")).AsInteger() > 0;
  if (hayAvance) {
    PonerTexto(FLblInfo, registro->FieldByName(QStringLiteral("COD_EMPL")).AsString() +
                             QLatin1Char(' ') +
                             Trim(registro->FieldByName(QStringLiteral("NOM_EMPL")).AsString()));

    TDateTime fin = 0;
    // The end time is this machine's clock in a local run and the server's in a remote one. The
    // start time has to come from the same clock, or the difference between the two clocks shows
    // up as elapsed time.
    if (FBoLocal) {
      fin = Now();
    } else {
      if (!FDComCnction)
        throw ERemoteError(
            QStringLiteral("La conexión con el servidor de aplicaciones no está abierta"));
      fin = FDComCnction->AppServer().BuscarFechaServidor().AsDate();
    }
    PonerTexto(FLblTiempo, timing::TimeEllapsed(FDtHorInic, fin));

    const int32_t total = registro->FieldByName(QStringLiteral("NUM_RGPR")).AsInteger();
    // The row's total replaces the initial count, while 0 or less keeps it. A run started with 100
    // whose row says 250 gets a gauge maximum of 250 and a label ending in "de 250".
    if (total > 0 && total != FCantRegis) {
      FCantRegis = total;
      if (FBarra)
        FBarra->SetMaxValue(total);
    }

    if (FLblDesProc) {
      const QString descripcion =
          Trim(registro->FieldByName(QStringLiteral("DES_RGPR")).AsString());
      if (!descripcion.isEmpty())
        FLblDesProc->setText(descripcion);
    }

    TField &nroRegi = registro->FieldByName(QStringLiteral("NRO_REGI"));
    if (FBarra)
      FBarra->SetProgress(nroRegi.AsInteger());
    PonerTexto(FLblItemActual,
               nroRegi.AsString() + QStringLiteral(" de ") + QString::number(FCantRegis));

    estproc::TCanalesColor canales{FColorRojo, FColorVerde};
    // Runs after the maximum and the progress are set, because the step compares the gauge's own
    // values. With 100 records, a first refresh in the lower half moves red from 0 to 5.1, which
    // Color() truncates to 5.
    if (FBarra)
      estproc::AvanzarColor(canales, FPasosDeColor, FBarra->Progress(), FBarra->MaxValue());
    FColorRojo = canales.Rojo;
    FColorVerde = canales.Verde;
    if (FBarra) {
      FBarra->SetForeColor(static_cast<TColor>(canales.Color()));
      FBarra->Refresh();
    }
    // Lets the window repaint and respond while a long process holds this thread. Queued events
    // run inside this call, so a bound widget may be gone when it returns.
    Application()->ProcessMessages();

    FCodEmpl = registro->FieldByName(QStringLiteral("COD_EMPL")).AsFloat();
  }

  // The two pauses block the calling thread for 1332 ms in each remote refresh, even when no
  // progress was shown.
  if (!FBoLocal) {
    // Gives the server room between two fetches of the registry.
    QThread::msleep(kPausaMs);
    QThread::msleep(kPausaMs);
  }
}

void TEstTimer::RegistrarProceso(const QString &pStCodUsua, const QString &pStCodProg,
                                 int32_t pInIdProc, int16_t pSmCodEmpr, double pDoCodEmpl,
                                 const QString &pStNomEmpl, int32_t pSmNroRegi,
                                 const QString &pStResRgpr, const QString &pStDesRgpr,
                                 TDateTime pDtFecRgpr, int32_t pInNumRgpr) {
  if (!FBoLocal || !FQdsGnRgpro)
    return;
  // This total is stored in NUM_RGPR, where ActEstado reads it back as the run's count.
  const int32_t total = pInNumRgpr == 0 ? FCantRegis : pInNumRgpr;

  SClientDataSet &registro = *FQdsGnRgpro;
  // The columns are created at the first registration after Inicializar; later calls find the
  // dataset active and only replace its row.
  if (!registro.Active()) {
    DefinirRegistro(registro.FieldDefs());
    registro.CreateDataSet();
  }

  try {
    // Emptied first so that the appended row is the only one and therefore the one ActEstado
    // shows.
    registro.EmptyDataSet();
    registro.Append();
    registro.FieldByName(QStringLiteral("NRO_REGI")).SetAsInteger(pSmNroRegi);
    registro.FieldByName(QStringLiteral("COD_EMPL")).SetAsFloat(pDoCodEmpl);
    registro.FieldByName(QStringLiteral("NOM_EMPL")).SetAsString(pStNomEmpl);
    registro.FieldByName(QStringLiteral("RES_RGPR")).SetAsString(pStResRgpr);
    registro.FieldByName(QStringLiteral("DES_RGPR")).SetAsString(pStDesRgpr);
    registro.FieldByName(QStringLiteral("FEC_RGPR")).SetAsDateTime(pDtFecRgpr);
    registro.FieldByName(QStringLiteral("NUM_RGPR")).SetAsFloat(total);
    registro.FieldByName(QStringLiteral("COD_EMPR")).SetAsInteger(pSmCodEmpr);
    registro.FieldByName(QStringLiteral("RMT_IPRO")).SetAsInteger(pInIdProc);
    registro.FieldByName(QStringLiteral("COD_PROG")).SetAsString(pStCodProg);
    registro.FieldByName(QStringLiteral("COD_USUA")).SetAsString(pStCodUsua);
    registro.Post();
  } catch (const Exception &e) {
    // Leave the registry browsable, so the next registration starts clean.
    if (registro.State() == TDataSetState::dsInsert)
      registro.Cancel();
    throw Exception(QStringLiteral("Iniciar Registro del Proceso: ") + e.Message());
  }

  // Hands the monitor its own bindings back, so the elapsed time still counts from the start last
  // given to ActualizarEstado. The call is outside the try block: errors of the refresh reach the
  // caller without the prefix above.
  ActualizarEstado(FDComCnction.data(), pSmCodEmpr, pInIdProc, FBarra.data(), FLblInfo.data(),
                   FLblTiempo.data(), FLblItemActual.data(), FDtHorInic, FLblDesProc.data(),
                   QString());
}

void InicEstado(TGauge *pBarra, int32_t pInCantReg, QLabel *pLblInformacion, QLabel *pLblTiempo,
                QLabel *pLblItemActual, QLabel *pLblDesProc, bool pBoLocal) {
  if (!gEstTimer)
    gEstTimer = new TEstTimer();
  gEstTimer->Inicializar(pBarra, pInCantReg, pLblInformacion, pLblTiempo, pLblItemActual,
                         pLblDesProc, pBoLocal);
}

void LiberarEstado() {
  delete gEstTimer;
  // Cleared so that a second call deletes null and the next InicEstado builds a new monitor.
  gEstTimer = nullptr;
}

} // namespace nm
