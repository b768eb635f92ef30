#include "worker/ThGenerador.h"

#include "framework/remote/RunMessages.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"

#include <exception>
#include <optional>

namespace nm {

const QString TThGenerador::kErrorPrefix =
    QStringLiteral("Error en la ejecución del hilo de Generación: ");
const QString TThGenerador::kLoginPrefix = QStringLiteral("Error al iniciar sesión: ");

namespace {

// Message of whatever was thrown, for the worker's failure text.
QString MessageOf(const std::exception_ptr &error) {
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

TThGenerador::TThGenerador(bool pBoSusp, TWorkerConnectionFactory fabrica, TSessionReader sesion)
    : FConnectionFactory(std::move(fabrica)), FSessionReader(std::move(sesion)) {
  if (!FConnectionFactory)
    FConnectionFactory = CreateRemoteConnection;
  if (!FSessionReader)
    FSessionReader = SessionFromGlobals;
  if (!pBoSusp)
    Start();
}

TThGenerador::~TThGenerador() {
  if (isRunning()) {
    FCancelled = true;
    std::lock_guard lock(FConnectionMutex);
    if (FDcomCnction)
      FDcomCnction->Cancel();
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
  if (FStarted)
    return;
  FStarted = true;
  start(ToQtPriority(FPriority));
}

void TThGenerador::StopIfCancelled() const {
  if (FCancelled)
    throw Exception(QStringLiteral("La generación se canceló al cerrar la pantalla"));
}

void TThGenerador::Execute() {
  std::exception_ptr falla;
  QString mensajeLogin;

  try {
    auto conexion = FConnectionFactory();
    std::lock_guard lock(FConnectionMutex);
    FDcomCnction = std::move(conexion);
  } catch (...) {
    falla = std::current_exception();
  }
  // No per-thread apartment to enter here: the connection object is the thread's own and is
  // never shared with the screen's.

  if (!falla) {
    try {
      const TWorkerSession sesion = FSessionReader();

      Variant datosLogin =
          LoginData{sesion.AliasCnx,           sesion.CodiUsua, sesion.PassUsua, sesion.TipoUsuario,
                    StrToInt(sesion.CodiEmpr), sesion.NombProg, sesion.DirIP,    sesion.Protocolo}
              .ToVariant();
      Variant respuestaLogin = VarArrayOf(TVariantList{});

      TConnectionTarget destino;
      destino.ComputerName = sesion.ParSrv;
      destino.ServerGUID = sesion.ServerGUID;
      destino.ServerName = sesion.ServerName;
      // The protocol is compared exactly: any other text, "dcom" included, goes through the
      // local bridge.
      const bool puente = sesion.Protocolo != QStringLiteral("DCOM");
      if (puente) {
        destino.ComputerName.clear();
        destino.ServerGUID = sesion.ServerGUIDNet;
        destino.ServerName = sesion.ServerNameNet;
        destino.OwnServerGUID = sesion.ServerGUIDNet;
        destino.OwnServerName = sesion.ServerNameNet;
        destino.PublicKeyToken = sesion.PublicKeyToken;
      }
      FDcomCnction->Close();
      FDcomCnction->Configure(destino);
      FDcomCnction->Open();

      StopIfCancelled();
      if (puente) {
        QString protocolo = sesion.Protocolo;
        QString servidor = sesion.ParSrv;
        FDcomCnction->Set_Appserver(protocolo, servidor);
      }

      StopIfCancelled();
      if (FDcomCnction->ProgramLogin(datosLogin, respuestaLogin, mensajeLogin) != 0)
        throw Exception(kLoginPrefix + mensajeLogin);

      StopIfCancelled();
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
    for (auto paso : {&TWorkerConnection::Close, &TWorkerConnection::ReleaseServer}) {
      try {
        (FDcomCnction.get()->*paso)();
      } catch (...) {
        if (!falla)
          falla = std::current_exception();
      }
    }
    std::lock_guard lock(FConnectionMutex);
    FDcomCnction.reset();
  }
  FTerminado = true;

  if (falla) {
    FStError = kErrorPrefix + MessageOf(falla);
  } else if (!mensajeLogin.isEmpty()) {
    // A login that succeeded with a message: the run happened, but the screen must show it.
    FStError = kErrorPrefix + mensajeLogin;
  }
}

} // namespace nm
