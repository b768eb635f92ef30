#pragma once

// Registers "Procesar" and "Progreso" on the server's Generic hook. The server's commands call
// it once, before the server starts; the operations share one GenerationService, which lives as
// long as the registry that holds them.

#include <QString>

namespace nm {
class SDatabase;
class TGenericOperations;
struct ProcesarRequest;
} // namespace nm

namespace nm::generation {

class RunHistory;

// database: the server's database; history: where runs are recorded (neither owned; both must
// outlive the operations). The encoding of the interface file comes from the environment
// (NMICENT_INTERFACE_ENCODING); a bad value raises Exception here, so the server does not start
// with it.
void RegisterGenerationOperations(TGenericOperations &operations, SDatabase &database,
                                  const RunHistory &history);

// Longest document number a run takes: the width of NM_NCMOV.NRO_DOCU, which the record and the
// error log keep as well.
inline constexpr int kLongitudDocumento = 20;

// What a "Procesar" request must hold beyond its message's shape, checked before the run writes
// anything: both dates within the years the tables keep (1 to 9999), the document number no
// longer than its column. The run identifier is put in the one form it is stored in (upper case,
// braces), so two spellings of one identifier name one run. EInvalidRequest with a Spanish
// message otherwise.
void CheckProcesarRequest(ProcesarRequest &request);

// Longest program code a run records: the width of GN_RGPRO.COD_PROG and GN_DLOGE.COD_PROG.
inline constexpr int kLongitudPrograma = 8;

// The program the login named, which the run writes beside its rows: EInvalidRequest with a
// Spanish message, before any write, when it is longer than those columns. The login refuses
// such a program already; an instance logged in by an earlier server may still hold one.
void CheckRunProgram(const QString &program);

} // namespace nm::generation
