#pragma once

// The generation run of the accounting-interface screen: the "Procesar" request handed to a
// generation worker, the wait, the "Progreso" counters, the outcome and the result file. The
// screen's run button calls GenerarInterfaz after its checks; the error button calls
// ShowErrorReport. Everything here runs on the user-interface thread.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace nm {

class SClientDataSet;
class SDCOMConnection;
class TDtmGnLibre;
class TRunView;
class TThGenerador;

namespace generation {

// What a run needs besides the screen (none owned): the screen's connection, the library data
// module, and the worker factory (a real TThGenerador, created suspended, unless replaced).
struct TRunContext {
  SDCOMConnection *connection = nullptr;
  TDtmGnLibre *library = nullptr;
  std::function<std::unique_ptr<TThGenerador>()> createWorker;
};

// The run: errors of the steps before the wait end it with their message; from
// the wait on, every exit re-enables the run button, closes the preview, clears the run's
// process registry and frees the worker before the error goes on.
void GenerarInterfaz(TRunView &view, const TRunContext &context);

// Writes the bytes unchanged: to a temporary file beside it, then an atomic replace, so a failed
// write leaves an existing file whole. EInOutError with the system's reason on failure.
void GrabarArchivo(const QByteArray &pBytes, const QString &pStArchivo);

// The error report of the run: the library's GenerarRptError over the session's company.
void ShowErrorReport(const TRunContext &context, SClientDataSet *company);

// The SQL text of a preview query's command text: each of its lines followed by exactly one
// CR LF, whatever line ends the command text has.
QString SqlText(const QString &commandText);

// The name the save dialog proposes for the server's suggestion: its last component only (after
// the last "/" or "\"), so the server never chooses the folder; "." and ".." propose nothing.
QString ProposedName(const QString &suggested);

// The three outcome texts (CR between lines).
QString ErrorsText(const QString &elapsed, const QString &records);
QString WarningsText(const QString &elapsed, const QString &records);
QString SuccessText(const QString &elapsed, const QString &records);

} // namespace generation
} // namespace nm
