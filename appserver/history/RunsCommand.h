#pragma once

// `nmicent-server runs`: the run record read by the operator, on the configured database.
//   runs list [--company N] [--document D] [--since AAAA-MM-DD]   newest first
//   runs show RUN                                                  every figure of one run
//   runs file RUN [--output F [--force]]                           the file's exact bytes
//   runs diff RUN [OTHER]                                          what changed since OTHER, or
//                                                                  since the last successful run
//                                                                  of its company and document
//   runs verify [--company N] [--since AAAA-MM-DD] [--expect HEAD] the record's chain, its files
//                                                                  and its head (RunVerify.h)
// Output on standard output, errors in Spanish on standard error.

#include <QCommandLineParser>

namespace nm {
class SDatabase;
}

namespace nm::history {

// The options of `runs`, added beside the common ones of the server's commands.
void AddRunsOptions(QCommandLineParser &parser);

// Runs the verb that the parser's positional arguments name; returns the exit code (0, 1 for a
// failure, 2 for a wrong use).
int RunRunsCommand(const QCommandLineParser &parser, SDatabase &db);

} // namespace nm::history
