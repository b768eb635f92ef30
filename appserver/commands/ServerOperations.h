#pragma once

// What the server registers on its Generic hook: the generation's "Procesar" and "Progreso".

namespace nm {

class SDatabase;
class TGenericOperations;

// The database must outlive the operations.
void RegisterServerOperations(TGenericOperations &operations, SDatabase &db);

} // namespace nm
