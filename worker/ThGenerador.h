#pragma once

// TThGenerador: the worker thread of one generation run. It opens its own connection to the
// application server (DCOM, or the local bridge when the session's protocol is not "DCOM"),
// logs in with the session's credentials, calls Generic with the request the screen prepared and
// leaves the result, the reply and any failure text in its properties. No error leaves the
// thread: it becomes the text of Error(). The screen reads the properties only after the thread
// has finished, so they carry no lock. The thread never deletes itself.

#include "platform/Variant.h"
#include "worker/WorkerConnection.h"
#include "worker/WorkerSession.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace nm {

// Thread priorities by the runtime's names; tpHigher is one step above normal.
enum class TThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

class TThGenerador final : public QThread {
  Q_OBJECT

public:
  // Prefixes of the failure texts the screen tells apart.
  static const QString kErrorPrefix;
  static const QString kLoginPrefix;

  using TSessionReader = std::function<TWorkerSession()>;

  // Suspended when pBoSusp is true (Start() runs it later); otherwise it starts at once. The
  // connection factory defaults to an SDCOMConnection, the session to the process's globals.
  explicit TThGenerador(bool pBoSusp, TWorkerConnectionFactory fabrica = {},
                        TSessionReader sesion = {});
  // Freed while it runs (the screen going away mid-run): the call in progress is cancelled
  // and the thread waited for, so nothing outlives the object.
  ~TThGenerador() override;

  TThreadPriority Priority() const { return FPriority; }
  void SetPriority(TThreadPriority priority);
  // Starts a suspended thread at its priority; does nothing once started.
  void Start();
  // True once Execute has returned.
  bool Finished() const { return isFinished(); }
  // The flag Execute raises when it is done with its connection.
  bool Terminated() const { return FTerminado.load(); }

  const Variant &DataIn() const { return FDataIn; }
  void SetDataIn(const Variant &value) { FDataIn = value; }
  const Variant &DataOut() const { return FDataOut; }
  void SetDataOut(const Variant &value) { FDataOut = value; }
  int32_t Resultado() const { return FInResultado; }
  const QString &Error() const { return FStError; }
  void SetError(const QString &value) { FStError = value; }
  int32_t Proceso() const { return FProceso; }
  void SetProceso(int32_t value) { FProceso = value; }
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t value) { FVersion = value; }

  static QThread::Priority ToQtPriority(TThreadPriority priority);

protected:
  void run() override { Execute(); }

private:
  void Execute();
  // Stops a run whose worker is being freed before its next remote call.
  void StopIfCancelled() const;

  std::unique_ptr<TWorkerConnection> FDcomCnction;
  // Guards FDcomCnction's creation and release against a cancel from the destructor.
  std::mutex FConnectionMutex;
  Variant FDataIn;
  int32_t FInResultado = 0;
  Variant FDataOut;
  QString FStError;
  int32_t FProceso = 0;
  int32_t FVersion = 0;

  TWorkerConnectionFactory FConnectionFactory;
  TSessionReader FSessionReader;
  TThreadPriority FPriority = TThreadPriority::tpNormal;
  bool FStarted = false;
  std::atomic<bool> FTerminado{false};
  std::atomic<bool> FCancelled{false};
};

// The session values from the process's globals.
TWorkerSession SessionFromGlobals();
// A worker connection over SDCOMConnection (RemoteConnection.cpp).
std::unique_ptr<TWorkerConnection> CreateRemoteConnection();

} // namespace nm
