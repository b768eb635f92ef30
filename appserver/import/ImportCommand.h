#pragma once

// `nmicent-server import KIND FILE --company N [--replace] [--dry-run]`: a CSV file of the
// company's movements or accounting parameters, checked and written in one transaction
// (Importer.h). Faults on standard error, one summary line per document on standard output, a
// progress line on standard error when it is a terminal.

#include <QCommandLineParser>
#include <QString>

namespace nm {
class SDatabase;
}

namespace nm::import {

// The description (every kind's columns with an example line) and the options of `import`,
// beside the common ones of the server's commands.
void AddImportOptions(QCommandLineParser &parser);

// Returns the exit code: 0 written (or checked, with --dry-run), 1 faults or a failure, 2 a wrong
// use.
int RunImportCommand(const QCommandLineParser &parser, SDatabase &db);

} // namespace nm::import
