#pragma once

// Registers "Procesar" and "Progreso" on the server's Generic hook. The server's commands call
// it once, before the server starts; the operations share one GenerationService, which lives as
// long as the registry that holds them.

namespace nm {
class SDatabase;
class TGenericOperations;
} // namespace nm

namespace nm::generation {

class RunHistory;

// database: the server's database; history: where runs are recorded (neither owned; both must
// outlive the operations). The encoding of the interface file comes from the environment
// (NMICENT_INTERFACE_ENCODING); a bad value raises Exception here, so the server does not start
// with it.
void RegisterGenerationOperations(TGenericOperations &operations, SDatabase &database,
                                  const RunHistory &history);

} // namespace nm::generation
