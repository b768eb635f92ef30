/*
 * Runs one generation request on its own thread: Execute creates the connection, reads the
 * session, opens, logs in, calls Generic and then closes and frees the connection, whether or not
 * the run failed. Failures travel as a std::exception_ptr and become text only at the end. The
 * destructor shares FCancelado and the mutex-guarded connection pointer with the running thread.
 * SetDataIn must come before Start, since Execute reads the request without a lock.
 */
#include "worker/ThGenerador.h"

#include "framework/remote/RunMessages.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"

#include <exception>
#include <optional>

namespace nm {

const QString TThGenerador::kPrefijoError =
    QStringLiteral("Error en la ejecución del hilo de Generación: ");
const QString TThGenerador::kPrefijoLogin = QStringLiteral("Error al iniciar sesión: ");

namespace {

// Message of whatever was thrown, for the worker's failure text.
QString MensajeDe(const std::exception_ptr &error) {
  // Rethrowing is how the type behind the pointer is recovered. The last handler keeps a throw of
  // any other type from leaving the thread.
  try {
    std::rethrow_exception(error);
  } catch (const Exception &e) {
    return e.Message();
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Error desconocido");
  }
}

} // namespace

TThGenerador::TThGenerador(bool pBoSusp, TFabricaConexionGenerador fabrica, TLectorSesion sesion)
    : FFabrica(std::move(fabrica)), FLectorSesion(std::move(sesion)) {
  if (!FFabrica)
    FFabrica = CrearConexionRemota;
  if (!FLectorSesion)
    FLectorSesion = SesionDesdeGlobales;
  if (!pBoSusp)
    Start();
}

TThGenerador::~TThGenerador() {
  if (isRunning()) {
    // The flag goes up before the lock is taken: a run that is between calls stops at its next
    // SiCancelado, while Cancelar deals with a call already in progress. The lock ends with this
    // block, because Execute needs the same mutex to free the connection and wait() would
    // otherwise never return.
    FCancelado = true;
    std::lock_guard lock(FMutexConexion);
    if (FDcomCnction)
      FDcomCnction->Cancelar();
  }
  wait();
}

QThread::Priority TThGenerador::ToQtPriority(TThreadPriority priority) {
  switch (priority) {
  case TThreadPriority::tpIdle:
    return QThread::IdlePriority;
  case TThreadPriority::tpLowest:
    return QThread::LowestPriority;
  case TThreadPriority::tpLower:
    return QThread::LowPriority;
  case TThreadPriority::tpNormal:
    return QThread::NormalPriority;
  case TThreadPriority::tpHigher:
    return QThread::HighPriority;
  case TThreadPriority::tpHighest:
    return QThread::HighestPriority;
  case TThreadPriority::tpTimeCritical:
    return QThread::TimeCriticalPriority;
  }
  return QThread::NormalPriority;
}

void TThGenerador::SetPriority(TThreadPriority priority) {
  FPriority = priority;
  if (isRunning())
    setPriority(ToQtPriority(priority));
}

void TThGenerador::Start() {
  // FIniciado is never reset, so one object gives at most one run.
  if (FIniciado)
    return;
  FIniciado = true;
  start(ToQtPriority(FPriority));
}

void TThGenerador::SiCancelado() const {
  if (FCancelado)
    throw Exception(QStringLiteral("La generación se canceló al cerrar la pantalla"));
}

void TThGenerador::Execute() {
  std::exception_ptr falla;
  QString mensajeLogin;

  try {
    // The factory runs outside the lock, so a destructor on another thread is not held up by it;
    // only the pointer's assignment is guarded.
    auto conexion = FFabrica();
    std::lock_guard lock(FMutexConexion);
    FDcomCnction = std::move(conexion);
  } catch (...) {
    falla = std::current_exception();
  }
  // No per-thread apartment to enter here: the connection object is the thread's own and is
  // never shared with the screen's.

  if (!falla) {
    try {
      const TSesionGenerador sesion = FLectorSesion();

      Variant datosLogin =
          LoginData{sesion.AliasCnx,           sesion.CodiUsua, sesion.PassUsua, sesion.TipoUsuario,
                    StrToInt(sesion.CodiEmpr), sesion.NombProg, sesion.DirIP,    sesion.Protocolo}
              .ToVariant();
      Variant respuestaLogin = VarArrayOf(TVariantList{});

      TDestinoConexion destino;
      destino.ComputerName = sesion.ParSrv;
      destino.ServerGUID = sesion.ServerGUID;
      destino.ServerName = sesion.ServerName;
      // The protocol is compared exactly: any other text, "dcom" included, goes through the
      // local bridge.
      const bool puente = sesion.Protocolo != QStringLiteral("DCOM");
      // With "DCOM", ComputerName is ParSrv. With "dcom", ComputerName is empty, both GUID fields
      // hold ServerGUIDNet, and ParSrv reaches the bridge through Set_Appserver, which must
      // precede the login.
      if (puente) {
        destino.ComputerName.clear();
        destino.ServerGUID = sesion.ServerGUIDNet;
        destino.ServerName = sesion.ServerNameNet;
        destino.PropioServerGUID = sesion.ServerGUIDNet;
        destino.PropioServerName = sesion.ServerNameNet;
        destino.PublicKeyToken = sesion.PublicKeyToken;
      }
      FDcomCnction->Close();
      FDcomCnction->Configurar(destino);
      FDcomCnction->Open();

      SiCancelado();
      if (puente) {
        QString protocolo = sesion.Protocolo;
        QString servidor = sesion.ParSrv;
        FDcomCnction->Set_Appserver(protocolo, servidor);
      }

      SiCancelado();
      // A non-zero return with message "X" ends up in Error() as kPrefijoError + kPrefijoLogin +
      // "X".
      if (FDcomCnction->ProgramLogin(datosLogin, respuestaLogin, mensajeLogin) != 0)
        throw Exception(kPrefijoLogin + mensajeLogin);

      SiCancelado();
      Variant peticion = FDataIn;
      Variant respuesta = VarArrayOf(TVariantList{});
      const Variant resultado = FDcomCnction->Generic(peticion, respuesta);
      FInResultado = resultado.AsInteger();
      FDataOut = respuesta;
    } catch (...) {
      falla = std::current_exception();
    }
  }

  // Whatever happened: close and free the connection before the thread reports it is done.
  if (FDcomCnction) {
    // Each step has its own try, so a failing Close doesn't skip LiberarServidor, and an earlier
    // failure is kept over a cleanup one.
    for (auto paso : {&TConexionGenerador::Close, &TConexionGenerador::LiberarServidor}) {
      try {
        (FDcomCnction.get()->*paso)();
      } catch (...) {
        if (!falla)
          falla = std::current_exception();
      }
    }
    std::lock_guard lock(FMutexConexion);
    FDcomCnction.reset();
  }
  FTerminado = true;

  if (falla) {
    FStError = kPrefijoError + MensajeDe(falla);
  } else if (!mensajeLogin.isEmpty()) {
    // A login that succeeded with a message: the run happened, but the screen must show it.
    FStError = kPrefijoError + mensajeLogin;
  }
}

} // namespace nm
