#pragma once

// TEstTimer: the progress monitor of a long process. It shows on a gauge and four labels how far
// a run has come, reading the run's row of the process registry: in remote mode from GN_RGPRO on
// the application server (provider "DtsPGnRgpro"), again every 10 seconds; in local mode from an
// in-memory registry that the process itself writes with RegistrarProceso, each write refreshing
// the display at once. The gauge colour moves one step per refresh from green through yellow to
// red (EstProcPasos.h).
//
// Threading: user-interface thread only (the timer ticks there, every refresh writes widgets).
// The gauge, the labels and the connection are not owned: the monitor forgets any that is freed.

#include "framework/data/SClientDataSet.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/ui/Gauge.h"
#include "monitor/EstProcPasos.h"
#include "platform/DateTime.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace nm {

class TEstTimer {
public:
  // Creates the refresh timer, disabled, owned by the application object.
  TEstTimer();
  ~TEstTimer();
  TEstTimer(const TEstTimer &) = delete;
  TEstTimer &operator=(const TEstTimer &) = delete;

  // Prepares a new run and shows its initial state. pLblDesProc may be null: the description
  // label of an earlier run then stays bound. Neither the timer nor the start time change.
  void Inicializar(TGauge *pBarra, int32_t pInCantReg, QLabel *pLblInformacion, QLabel *pLblTiempo,
                   QLabel *pLblItemActual, QLabel *pLblDesProc, bool pBoLocal);
  // Binds the run, refreshes once and, in remote mode, starts the timer. An error of that
  // refresh goes to the caller and leaves the timer disabled.
  void ActualizarEstado(SDCOMConnection *pDcomClient, int16_t pSmCodEmpr, int32_t pInSessionID,
                        TGauge *pBarra, QLabel *pLblInformacion, QLabel *pLblTiempo,
                        QLabel *pLblItemActual, TDateTime pDtHorInic, QLabel *pLblDesProc,
                        const QString &pStResRgpr);
  void FinalizarEstado();
  // Local mode only (does nothing in remote mode): the registry holds just this row, then the
  // display is refreshed. pInNumRgpr 0 means the run's own record count.
  void RegistrarProceso(const QString &pStCodUsua, const QString &pStCodProg, int32_t pInIdProc,
                        int16_t pSmCodEmpr, double pDoCodEmpl, const QString &pStNomEmpl,
                        int32_t pSmNroRegi, const QString &pStResRgpr, const QString &pStDesRgpr,
                        TDateTime pDtFecRgpr, int32_t pInNumRgpr);
  // Timer tick: one refresh; an error is shown by the standard error display and the timer
  // keeps running, so the next tick tries again.
  void TimerActualizar(QObject *Sender);

  // Read access for the code that shows or checks the monitor.
  QTimer *Timer() const { return FTimer; }
  bool Local() const { return FBoLocal; }
  int32_t CantRegis() const { return FCantRegis; }
  double PasosDeColor() const { return FPasosDeColor; }
  double ColorRojo() const { return FColorRojo; }
  double ColorVerde() const { return FColorVerde; }
  double CodEmpl() const { return FCodEmpl; }
  TDateTime HorInic() const { return FDtHorInic; }
  // The registry of the current mode (null before Inicializar).
  SClientDataSet *Registro() const { return FBoLocal ? FQdsGnRgpro.get() : FCdsGnRgpro.get(); }

  // Pause after each remote refresh, twice, in milliseconds.
  static constexpr int kPausaMs = 666;
  static constexpr int kIntervaloMs = 10000;

private:
  void ActEstado();

  QPointer<SDCOMConnection> FDComCnction;
  QPointer<QTimer> FTimer;
  int16_t FCodEmpr = 0;
  int32_t FCantRegis = 0;
  int32_t FInSessionID = 0;
  QPointer<TGauge> FBarra;
  QPointer<QLabel> FLblDesProc;
  QPointer<QLabel> FLblInfo;
  QPointer<QLabel> FLblTiempo;
  QPointer<QLabel> FLblItemActual;
  std::unique_ptr<SClientDataSet> FCdsGnRgpro;
  std::unique_ptr<SClientDataSet> FQdsGnRgpro;
  TDateTime FDtHorInic = 0;
  double FCodEmpl = 0;
  double FColorRojo = 0;
  double FColorVerde = 255;
  double FPasosDeColor = 0;
  bool FBoLocal = false;
  QString FStKeyPrg;
};

// The process-wide monitor: absent until the first InicEstado, then reused by every run.
extern TEstTimer *gEstTimer;

// Creates gEstTimer on first use and initialises it for a new run (TEstTimer::Inicializar).
void InicEstado(TGauge *pBarra, int32_t pInCantReg, QLabel *pLblInformacion, QLabel *pLblTiempo,
                QLabel *pLblItemActual, QLabel *pLblDesProc, bool pBoLocal);

// Frees gEstTimer (a module being unloaded; tests that want a fresh monitor).
void LiberarEstado();

} // namespace nm
