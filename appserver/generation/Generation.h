#pragma once

// Generic "Procesar" and "Progreso" of the application server: the generation of the accounting
// interface file (layout and replies in docs/interface-file.md).
//
// One GenerationService lives as long as the server; its handlers may be called from several
// threads at once (each run opens its own connections through the server's SDatabase, which
// keeps one connection per thread). The server calls, for an instance that has logged in:
//
//   nm::generation::GenerationService service(database, registeredPreviewText, history, settings);
//   int32_t result = service.Procesar(login, request, reply, [&] { return cancelled; });
//   int32_t result = service.Progreso(login, request, reply);
//
// Malformed requests (framework/remote/RunMessages.h) and a "Progreso" for an
// unknown run raise Exception with a Spanish message; every fault of the run itself is written to
// the run's error log (GN_DLOGE) and makes the result 1.

#include "appserver/generation/InterfaceFile.h"
#include "appserver/generation/RunHistory.h"
#include "appserver/generation/RunRegistry.h"
#include "appserver/generation/WalCheckpoint.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nm {
class SDatabase;
}

namespace nm::generation {

struct Settings {
  FileEncoding encoding = FileEncoding::Windows1252;
  // Movements between two looks at the run's GN_RGPRO row and the cancellation; the row is
  // written then when progressIntervalMs have passed since it was last written (every write is a
  // commit of its own).
  // The read connections a run's grouped read may take at most (PartitionedScan), and the
  // movements a document needs for its read to be split over them. SQLite files only.
  int scanConnections = 4;
  int partitionFrom = 50000;
  int progressEvery = 1000;
  int progressIntervalMs = 200;
  // The moment written in the header; the server's local time when empty.
  std::function<TDateTime()> clock;
  // A run of another machine whose state has not been written this long is taken for left
  // behind by a stopped server: a working run writes it several times a second while it reads,
  // and at every step.
  std::chrono::minutes staleRunAfter{15};
  // The pauses before each new try to write a run's end on a fresh connection, after the run's
  // own connection failed to; then the state alone is written, or the run left to be marked
  // interrupted once the database answers.
  std::vector<std::chrono::milliseconds> finishRetryPauses{
      std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200),
      std::chrono::milliseconds(400), std::chrono::milliseconds(800)};
};

// The settings from the environment: NMICENT_INTERFACE_ENCODING ("windows-1252" or "utf-8"),
// NMICENT_SCAN_CONNECTIONS (1 to 16; 1 reads every document in one scan).
Settings SettingsFromEnvironment();

// The instance's login, as the server checked it.
struct Login {
  int16_t company = 0;
  QString user;
  QString program;
};

// Steps shown in GN_RGPRO.DES_RGPR and in "Progreso".
inline const QString kPasoIniciando = QStringLiteral("Iniciando");
inline const QString kPasoLeyendo = QStringLiteral("Leyendo movimientos");
inline const QString kPasoVerificando = QStringLiteral("Verificando archivo");
inline const QString kPasoTerminado = QStringLiteral("Terminado");
inline const QString kPasoConErrores = QStringLiteral("Terminado con errores");

class GenerationService {
public:
  // database: the server's database (not owned, must outlive the service); registeredPreview:
  // the preview statement as the server registers it for the preview provider; history: where
  // runs are recorded (not owned, must outlive the service).
  GenerationService(SDatabase &database, QString registeredPreview, const RunHistory &history,
                    Settings settings = {});

  int32_t Procesar(const Login &login, const Variant &request, Variant &reply,
                   const std::function<bool()> &cancelled = {});
  int32_t Progreso(const Login &login, const Variant &request, Variant &reply) const;

  const RunRegistry &Runs() const { return runs_; }
  // Marks the runs that stopped servers left unfinished as interrupted (RunRegistry); returns how
  // many. The server calls it at start; "Progreso" of an unfinished run calls it too, so a run of
  // a server that never comes back does not read "in progress" forever.
  int MarkInterrupted() const;

private:
  SDatabase &database_;
  QString registeredPreview_;
  const RunHistory &history_;
  Settings settings_;
  RunRegistry runs_;
  // The log a run appended to is checkpointed after it, in the background.
  WalCheckpoint checkpoint_;
  // Runs whose end was not written; marked interrupted once the database answers.
  std::unique_ptr<UnfinishedRuns> unfinished_;
};

} // namespace nm::generation
