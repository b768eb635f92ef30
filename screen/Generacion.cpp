#include "screen/Generacion.h"

#include "framework/data/SClientDataSet.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/ui/Forms.h"
#include "framework/ui/SaveDialog.h"
#include "framework/ui/Session.h"
#include "library/UGnLibre.h"
#include "monitor/UEstProc.h"
#include "platform/Exception.h"
#include "platform/Guid.h"
#include "screen/RunView.h"
#include "worker/ThGenerador.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QWidget>

#include <cerrno>
#include <exception>
#include <utility>

namespace nm::generation {

namespace {

constexpr int kInformationIcon = 64;
constexpr int kErrorIcon = 16;
const QChar kCR = QLatin1Char('\r');

// Blocks on the event loop until the worker has finished: the screen stays as responsive as
// with a polling loop, without keeping a core busy.
void WaitForWorkerThread(TThGenerador &hilo) {
  QEventLoop espera;
  QObject::connect(&hilo, &QThread::finished, &espera, &QEventLoop::quit, Qt::QueuedConnection);
  // Until Execute is done, the finished signal is still to come (after the connection above)
  // and ends the loop; once it is done, the thread ends at once and waiting for it is immediate.
  if (!hilo.Terminated() && !hilo.Finished())
    espera.exec();
  hilo.wait();
}

TDateTime ServerTime(SDCOMConnection &cnx) {
  return cnx.AppServer().BuscarFechaServidor().AsDate();
}

} // namespace

QString SqlText(const QString &commandText) {
  // The command text may already end its lines (CR LF, LF or CR): each line gets one CR LF.
  static const QRegularExpression finDeLinea(QStringLiteral("\r\n|\n|\r"));
  QStringList lineas = commandText.split(finDeLinea);
  if (!lineas.isEmpty() && lineas.constLast().isEmpty())
    lineas.removeLast();
  QString out;
  for (const QString &linea : lineas)
    out += linea + QStringLiteral("\r\n");
  return out;
}

QString ProposedName(const QString &sugerido) {
  const qsizetype corte =
      std::max(sugerido.lastIndexOf(QLatin1Char('/')), sugerido.lastIndexOf(QLatin1Char('\\')));
  QString nombre = sugerido.mid(corte + 1);
  if (nombre == QLatin1String(".") || nombre == QLatin1String(".."))
    return {};
  return nombre;
}

QString ErrorsText(const QString &tiempo, const QString &registros) {
  return QStringLiteral("Tiempo Total : ") + tiempo + kCR +
         QStringLiteral("Registros procesados: ") + registros + QStringLiteral(" de ") + registros +
         kCR + QStringLiteral("Proceso Terminado con Errores. Ver Detalle.");
}

QString WarningsText(const QString &tiempo, const QString &registros) {
  return QStringLiteral("Tiempo Total: ") + tiempo + kCR +
         QStringLiteral("Registros procesados: ") + registros + QStringLiteral(" de ") + registros +
         kCR + QStringLiteral("Proceso Terminado con avisos de verificación.") + kCR +
         QStringLiteral("Por favor verifique el resultado del envío a Enterprise - Texto");
}

QString SuccessText(const QString &tiempo, const QString &registros) {
  return QStringLiteral("Tiempo Total: ") + tiempo + kCR +
         QStringLiteral("Registros procesados: ") + registros + QStringLiteral(" de ") + registros +
         kCR + QStringLiteral("Proceso Terminado Exitosamente.") + kCR +
         QStringLiteral("Por favor verifique el resultado del envío a Interfaz Contable "
                        "Enterprise - Texto");
}

void GrabarArchivo(const QByteArray &pBytes, const QString &pStArchivo) {
  QSaveFile archivo(pStArchivo);
  auto falla = [&] {
    // The system's reason (a full disk, a size limit) in Spanish, read before anything else.
    const QString razon = FileErrorText(archivo, errno);
    archivo.cancelWriting();
    return EInOutError(
        QStringLiteral("No se puede escribir el archivo '%1': %2").arg(pStArchivo, razon));
  };
  // A failed commit has already dropped the temporary file; cancelling then does nothing.
  errno = 0;
  if (!archivo.open(QIODevice::WriteOnly) || archivo.write(pBytes) != pBytes.size() ||
      !archivo.commit())
    throw falla();
}

namespace {

// What the steps of one run share.
struct TRun {
  TRunView &view;
  SDCOMConnection &cnx;
  TDtmGnLibre &lib;
  TApplication &app;
  TRunValues values;
  QString title;
  QString runId;
  std::unique_ptr<TThGenerador> worker;
  bool workerCollected = false;
};

// Steps 1 to 8: the earlier traces go, a fresh client list, the request, the worker started, the
// clerk told, the progress display shown.
void StartRun(TRun &run, const TRunContext &ctx) {
  const TRunValues &v = run.values;
  run.lib.LimpiarLogErrores(&run.cnx, v.company, v.session, v.user, v.program);
  run.lib.InicLog();
  // The client list's report prints the run's user and program in its footer.
  run.lib.gStCodUsua = v.user;
  run.lib.gStCodProg = v.program;
  run.runId = CreateGuidText();
  SClientDataSet &preview = run.view.RunPreview();
  const Variant request = ProcesarRequest{v.session,   run.runId,  SqlText(preview.CommandText()),
                                          v.firstDate, v.lastDate, v.document}
                              .ToVariant();

  // The worker, suspended, one step above normal; it logs in with the run's session.
  if (ctx.createWorker)
    run.worker = ctx.createWorker();
  else
    run.worker = std::make_unique<TThGenerador>(true, TWorkerConnectionFactory{},
                                                [login = v.login] { return login; });
  run.worker->SetPriority(TThreadPriority::tpHigher);
  run.worker->SetDataIn(request);
  run.worker->Start();

  run.app.MessageBox(QStringLiteral("Podrá consultar el estado del proceso en la pestaña "
                                    "\"Estadísticas del Proceso\".") +
                         kCR +
                         QStringLiteral("Una vez terminado el proceso se indicará la finalización "
                                        "del mismo."),
                     run.title, kInformationIcon);
  const TProgressControls p = run.view.ProgressControls();
  InicEstado(p.gauge, preview.RecordCount(), p.information, p.elapsed, p.item, nullptr, false);
  run.view.ShowProgressTab(true);
}

// The worker's end and its reason (a refused login, an unreachable server) in the client list,
// once: after the wait, or on a failure of the screen's own calls while the worker still runs (a
// server that died mid-run fails both), so the error report shows it either way.
void CollectWorker(TRun &run) {
  if (std::exchange(run.workerCollected, true))
    return;
  WaitForWorkerThread(*run.worker);
  if (!run.worker->Error().isEmpty())
    run.lib.GrabarLogQ2Cli(run.worker->Error());
}

// Steps 9 to 11: the run button locked, the start time, the monitor following the run in the
// process registry that the server keeps current, and the wait.
void WaitForWorker(TRun &run) {
  if (QWidget *button = run.view.RunButton())
    button->setEnabled(false);
  run.view.SetRunStart(ServerTime(run.cnx));
  run.view.ShowBusy(true);
  try {
    const TProgressControls p = run.view.ProgressControls();
    gEstTimer->ActualizarEstado(&run.cnx, run.values.company, run.values.session, p.gauge,
                                p.information, p.elapsed, p.item, run.view.RunStart(), nullptr,
                                QString());
  } catch (const Exception &) {
    // A display that cannot refresh (its timer then stays off) does not stop the run.
  }
  CollectWorker(run);
}

// Step 13: the run's counters. A run that never reached the server has none there: it processed
// nothing, and the errors outcome still shows, with the worker's reason behind "Ver Detalle".
ProgresoReply ReadCounters(TRun &run, bool failed) {
  const TRunValues &v = run.values;
  Variant request = ProgresoRequest{v.company, v.session, v.program, v.user, run.runId}.ToVariant();
  try {
    Variant reply;
    run.cnx.AppServer().Generic(request, reply);
    return ProgresoReply::FromVariant(reply);
  } catch (const ERemoteError &) {
    if (!failed)
      throw;
  }
  return {};
}

// Steps 14 to 16: the progress tab hidden, the end time, and the outcome.
void ShowOutcome(TRun &run, const Variant &reply, bool failed, const ProgresoReply &counters) {
  const QString read = QString::number(counters.movementsRead);
  run.view.ShowProgressTab(false);
  const TDateTime end = ServerTime(run.cnx);
  run.view.ProcessMessages();

  const QString elapsed = run.lib.TimeEllapsed(run.view.RunStart(), end);
  if (failed) {
    run.view.EnableErrorReport(true);
    run.app.MessageBox(ErrorsText(elapsed, read), run.title, kErrorIcon);
  } else if (const ProcesarReply generated = ProcesarReply::FromVariant(reply);
             generated.warnings != 0) {
    // The warnings are rows of the run's error log: the report is how the clerk reads them.
    run.view.EnableErrorReport(true);
    run.app.MessageBox(WarningsText(elapsed, QString::number(counters.detailsWritten)), run.title,
                       kInformationIcon);
  } else {
    run.view.EnableErrorReport(false);
    run.app.MessageBox(SuccessText(elapsed, read), run.title, kInformationIcon);
    TSaveDialog &dialog = run.view.RunSaveDialog();
    dialog.FileName = ProposedName(generated.fileName);
    dialog.DefaultExt = QStringLiteral(".txt");
    dialog.Filter = QStringLiteral("Archivo de Texto (*.txt)|*.txt");
    if (dialog.Execute(run.view.DialogParent()))
      GrabarArchivo(generated.bytes, dialog.FileName);
  }
  run.view.ProcessMessages();
}

// Step 17, on every exit from step 9 on.
void CleanUp(TRun &run) {
  if (gEstTimer)
    gEstTimer->FinalizarEstado();
  run.view.ShowBusy(false);
  if (QWidget *button = run.view.RunButton())
    button->setEnabled(true);
  run.view.RunPreview().Close();
  run.lib.LimpiarRegistroProc(&run.cnx, run.values.company, run.values.session, run.values.user,
                              run.values.program);
  run.worker.reset();
}

} // namespace

void GenerarInterfaz(TRunView &view, const TRunContext &ctx) {
  if (ctx.connection == nullptr || ctx.library == nullptr)
    throw Exception(QStringLiteral("La pantalla no tiene conexión con el servidor de "
                                   "aplicaciones"));
  // The run belongs to the session it starts in: every later call uses its values. The company
  // selector and the inputs stay locked until the run is over (a company change logs in again).
  TRun run{view,
           *ctx.connection,
           *ctx.library,
           *Application(),
           view.CaptureRunValues(),
           view.RunTitle(),
           {},
           {}};
  view.LockForRun(true);
  const auto unlock = qScopeGuard([&view] { view.LockForRun(false); });
  StartRun(run, ctx);

  std::exception_ptr failure;
  try {
    WaitForWorker(run);
    const bool failed = run.worker->Resultado() != 0 || !run.worker->Error().isEmpty();
    const Variant reply = run.worker->DataOut();
    ShowOutcome(run, reply, failed, ReadCounters(run, failed));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    CleanUp(run);
    return;
  }
  // The worker is waited for to its own end, not cancelled, so its reason is kept.
  try {
    CollectWorker(run);
  } catch (...) {
  }
  // Whatever failed, a reason in the client list stays reachable behind "&Errores".
  if (run.lib.CdsRptErrores.Active() && !run.lib.CdsRptErrores.IsEmpty())
    view.EnableErrorReport(true);
  // The run's own failure is the one shown; a cleanup failure on top of it is dropped.
  try {
    CleanUp(run);
  } catch (...) {
  }
  std::rethrow_exception(failure);
}

void ShowErrorReport(const TRunContext &ctx, SClientDataSet *empresa) {
  if (ctx.library == nullptr)
    throw Exception(QStringLiteral("No se encontró el módulo de datos de la librería"));
  // The title line says what the report is, as its window does.
  if (ctx.library->gStTituloRpt.isEmpty())
    ctx.library->gStTituloRpt = QStringLiteral("Reporte Errores");
  ctx.library->GenerarRptError(gInSessionID, empresa, false);
}

} // namespace nm::generation
