#pragma once

// The sub-commands of nmicent-server, as functions so that tests run them in-process:
//   init [--demo]          apply the schema and the module's program row; --demo fills demo data
//   addcompany CODE ...    create or update a company
//   adduser USER ...       create or update a user; the password is read from standard input
//   serve                  run the application server
//   bridge                 run the local bridge
//   status                 ask a running server for its health, version, database and runs
//   runs ...               read the run record
//   import KIND FILE ...   bring a company's movements or accounting parameters in from CSV
// Each returns the process exit code and prints its own errors (in Spanish) to standard error.

#include <QStringList>

#include <cstdio>

namespace nm {

// argv without the program name: the sub-command first.
int RunServerCommand(const QStringList &args);

} // namespace nm
