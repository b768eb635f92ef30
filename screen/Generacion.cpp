#include "screen/Generacion.h"

#include "framework/data/SClientDataSet.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/ui/Forms.h"
#include "framework/ui/Session.h"
#include "library/UGnLibre.h"
#include "monitor/UEstProc.h"
#include "platform/Exception.h"
#include "platform/Guid.h"
#include "screen/UNmIcEnt.h"
#include "worker/ThGenerador.h"

#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTabWidget>

#include <cerrno>
#include <exception>
#include <utility>

namespace nm::generation {

namespace {

constexpr int kIconoInformacion = 64;
constexpr int kIconoError = 16;
const QChar kCR = QLatin1Char('\r');

// Blocks on the event loop until the worker has finished: the screen stays as responsive as
// with a polling loop, without keeping a core busy.
void EsperarHilo(TThGenerador &hilo) {
  QEventLoop espera;
  QObject::connect(&hilo, &QThread::finished, &espera, &QEventLoop::quit, Qt::QueuedConnection);
  // Until Execute is done, the finished signal is still to come (after the connection above)
  // and ends the loop; once it is done, the thread ends at once and waiting for it is immediate.
  if (!hilo.Terminated() && !hilo.Finished())
    espera.exec();
  hilo.wait();
}

TDateTime FechaServidor(SDCOMConnection &cnx) {
  return cnx.AppServer().BuscarFechaServidor().AsDate();
}

} // namespace

QString TextoSql(const QString &commandText) {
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

QString NombrePropuesto(const QString &sugerido) {
  const qsizetype corte =
      std::max(sugerido.lastIndexOf(QLatin1Char('/')), sugerido.lastIndexOf(QLatin1Char('\\')));
  QString nombre = sugerido.mid(corte + 1);
  if (nombre == QLatin1String(".") || nombre == QLatin1String(".."))
    return {};
  return nombre;
}

QString TextoErrores(const QString &tiempo, const QString &registros) {
  return QStringLiteral("Tiempo Total : ") + tiempo + kCR +
         QStringLiteral("Registros procesados: ") + registros + QStringLiteral(" de ") + registros +
         kCR + QStringLiteral("Proceso Terminado con Errores. Ver Detalle.");
}

QString TextoAvisos(const QString &tiempo, const QString &registros) {
  return QStringLiteral("Tiempo Total: ") + tiempo + kCR +
         QStringLiteral("Registros procesados: ") + registros + QStringLiteral(" de ") + registros +
         kCR + QStringLiteral("Proceso Terminado con avisos de verificación.") + kCR +
         QStringLiteral("Por favor verifique el resultado del envío a Enterprise - Texto");
}

QString TextoExito(const QString &tiempo, const QString &registros) {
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

void GenerarInterfaz(TFrmNmIcEnt &pantalla, const TContexto &ctx) {
  if (ctx.conexion == nullptr || ctx.libreria == nullptr)
    throw Exception(QStringLiteral("La pantalla no tiene conexión con el servidor de "
                                   "aplicaciones"));
  SDCOMConnection &cnx = *ctx.conexion;
  TDtmGnLibre &lib = *ctx.libreria;
  TApplication &app = *Application();
  const QString titulo = pantalla.Titulo();
  SClientDataSet &preview = *pantalla.Datos()->QryNmIcEnt;

  // The run belongs to the session it starts in: every later call (the counters, the cleanup)
  // uses these, whatever the session globals say by then. The company selector stays disabled
  // until the run is over, as a company change logs in again.
  const int16_t empresa = static_cast<int16_t>(app.Tag);
  const int32_t sesion = gInSessionID;
  const QString usuario = gStCodiUsua;
  const QString programa = gStNombProg;
  QWidget *selector = pantalla.cmbEmpresa;
  selector->setEnabled(false);
  pantalla.LockInputs(true);
  const auto habilitarSelector = qScopeGuard([selector, &pantalla] {
    selector->setEnabled(true);
    pantalla.LockInputs(false);
  });

  // The earlier traces go, a fresh client list, a new run and its request.
  lib.LimpiarLogErrores(&cnx, empresa, sesion, usuario, programa);
  lib.InicLog();
  // The client list's report prints the run's user and program in its footer.
  lib.gStCodUsua = usuario;
  lib.gStCodProg = programa;
  const QString corrida = CreateGuidText();
  // Exactly what the preview on screen was made with: a change of the dates or the document
  // closes the preview, and they take nothing while the run waits.
  const Variant procesar =
      ProcesarRequest{sesion,
                      corrida,
                      TextoSql(preview.CommandText()),
                      preview.ParamByName(QStringLiteral("P_FEC_INIC")).AsDateTime(),
                      preview.ParamByName(QStringLiteral("P_FEC_FINA")).AsDateTime(),
                      preview.ParamByName(QStringLiteral("P_NRO_DOCU")).AsString()}
          .ToVariant();

  // The worker, suspended, one step above normal; it logs in with the session as it stands now.
  std::unique_ptr<TThGenerador> hilo;
  if (ctx.crearHilo) {
    hilo = ctx.crearHilo();
  } else {
    hilo = std::make_unique<TThGenerador>(true, TFabricaConexionGenerador{},
                                          [s = SesionDesdeGlobales()] { return s; });
  }
  hilo->SetPriority(TThreadPriority::tpHigher);
  hilo->SetDataIn(procesar);
  hilo->Start();

  // Tell the user, show the progress display.
  app.MessageBox(QStringLiteral("Podrá consultar el estado del proceso en la pestaña "
                                "\"Estadísticas del Proceso\".") +
                     kCR +
                     QStringLiteral("Una vez terminado el proceso se indicará la finalización "
                                    "del mismo."),
                 titulo, kIconoInformacion);
  InicEstado(pantalla.GgePorProc, preview.RecordCount(), pantalla.LblNomEmpl, pantalla.LblEllapsed,
             pantalla.LblItemActual, nullptr, false);
  QTabWidget *paginas = pantalla.PgeProceso;
  paginas->setTabVisible(paginas->indexOf(pantalla.TbsProgreso), true);
  app.ProcessMessages();
  paginas->setCurrentWidget(pantalla.TbsProgreso);

  // The wait and the outcome, with the cleanup on every exit.
  QWidget *bloqueado = pantalla.ControlBloqueado();
  QProgressBar *ocupado = pantalla.PrbProceso;
  auto limpiar = [&] {
    if (gEstTimer)
      gEstTimer->FinalizarEstado();
    ocupado->setRange(0, 100);
    if (bloqueado)
      bloqueado->setEnabled(true);
    preview.Close();
    lib.LimpiarRegistroProc(&cnx, empresa, sesion, usuario, programa);
    hilo.reset();
  };
  // The worker's end and its reason (a refused login, an unreachable server) in the client list,
  // once: after the wait, or on a failure of the screen's own calls while the worker still runs
  // (a server that died mid-run fails both), so the error report shows it either way.
  bool hiloRecogido = false;
  auto recogerHilo = [&] {
    if (std::exchange(hiloRecogido, true))
      return;
    EsperarHilo(*hilo);
    if (!hilo->Error().isEmpty())
      lib.GrabarLogQ2Cli(hilo->Error());
  };
  std::exception_ptr falla;
  try {
    if (bloqueado)
      bloqueado->setEnabled(false);
    pantalla.gDtHorInic = FechaServidor(cnx);
    // The monitor follows the run in the process registry that the server keeps current: now,
    // on its timer and on "Actualizar"; the base form's bar says that work is going on.
    ocupado->setRange(0, 0);
    try {
      gEstTimer->ActualizarEstado(&cnx, empresa, sesion, pantalla.GgePorProc, pantalla.LblNomEmpl,
                                  pantalla.LblEllapsed, pantalla.LblItemActual, pantalla.gDtHorInic,
                                  nullptr, QString());
    } catch (const Exception &) {
      // A display that cannot refresh (its timer then stays off) does not stop the run.
    }
    recogerHilo();
    const Variant respuesta = hilo->DataOut();
    const bool fallo = hilo->Resultado() != 0 || !hilo->Error().isEmpty();

    Variant progreso = ProgresoRequest{empresa, sesion, programa, usuario, corrida}.ToVariant();
    ProgresoReply contadores;
    try {
      Variant respuestaProgreso;
      cnx.AppServer().Generic(progreso, respuestaProgreso);
      contadores = ProgresoReply::FromVariant(respuestaProgreso);
    } catch (const ERemoteError &) {
      // A run that never reached the server has no counters there: it processed nothing, and
      // the errors outcome still shows, with the worker's reason behind "Ver Detalle".
      if (!fallo)
        throw;
    }
    const QString leidos = QString::number(contadores.movementsRead);

    paginas->setTabVisible(paginas->indexOf(pantalla.TbsProgreso), false);
    const TDateTime fin = FechaServidor(cnx);
    app.ProcessMessages();

    const QString tiempo = lib.TimeEllapsed(pantalla.gDtHorInic, fin);
    if (fallo) {
      pantalla.BitBtnErrores->setEnabled(true);
      app.MessageBox(TextoErrores(tiempo, leidos), titulo, kIconoError);
    } else if (const ProcesarReply generado = ProcesarReply::FromVariant(respuesta);
               generado.warnings != 0) {
      // The warnings are rows of the run's error log: the report is how the clerk reads them.
      pantalla.BitBtnErrores->setEnabled(true);
      app.MessageBox(TextoAvisos(tiempo, QString::number(contadores.detailsWritten)), titulo,
                     kIconoInformacion);
    } else {
      pantalla.BitBtnErrores->setEnabled(false);
      app.MessageBox(TextoExito(tiempo, leidos), titulo, kIconoInformacion);
      TSaveDialog &dialogo = *pantalla.SaveDialog;
      dialogo.FileName = NombrePropuesto(generado.fileName);
      dialogo.DefaultExt = QStringLiteral(".txt");
      dialogo.Filter = QStringLiteral("Archivo de Texto (*.txt)|*.txt");
      if (dialogo.Execute(&pantalla))
        GrabarArchivo(generado.bytes, dialogo.FileName);
    }
    app.ProcessMessages();
  } catch (...) {
    falla = std::current_exception();
  }
  if (falla) {
    // The worker is waited for to its own end, not cancelled, so its reason is kept.
    try {
      recogerHilo();
    } catch (...) {
    }
    // Whatever failed, a reason in the client list stays reachable behind "&Errores".
    if (lib.CdsRptErrores.Active() && !lib.CdsRptErrores.IsEmpty())
      pantalla.BitBtnErrores->setEnabled(true);
    // The run's own failure is the one shown; a cleanup failure on top of it is dropped.
    try {
      limpiar();
    } catch (...) {
    }
    std::rethrow_exception(falla);
  }
  limpiar();
}

void VerErrores(const TContexto &ctx, SClientDataSet *empresa) {
  if (ctx.libreria == nullptr)
    throw Exception(QStringLiteral("No se encontró el módulo de datos de la librería"));
  // The title line says what the report is, as its window does.
  if (ctx.libreria->gStTituloRpt.isEmpty())
    ctx.libreria->gStTituloRpt = QStringLiteral("Reporte Errores");
  ctx.libreria->GenerarRptError(gInSessionID, empresa, false);
}

} // namespace nm::generation
