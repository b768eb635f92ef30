/*
 * Turns a parsed command line into an ImportRequest, runs it and reports the outcome.
 * RunImportCommand checks the two positional arguments, then the kind, then the company, and
 * returns 2 at the first one that is wrong, before the database is used. RunImport then does the
 * work; its faults go to standard error and its summary to standard output. An exception from it
 * is not caught here and reaches the caller.
 */
#include "appserver/import/ImportCommand.h"

#include "appserver/import/ImportKinds.h"
#include "appserver/import/Importer.h"

#include <cstdio>

#include <unistd.h>

namespace nm::import {

namespace {

// Text leaves in the locale's 8-bit encoding, and the flush keeps lines in order when both streams
// go to the same place.
void Print(FILE *to, const QString &text) {
  std::fputs(text.toLocal8Bit().constData(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

} // namespace

void AddImportOptions(QCommandLineParser &p) {
  p.setApplicationDescription(KindsHelp());
  p.addPositionalArgument(QStringLiteral("clase"),
                          QStringLiteral("movements, accounts, cost-centres o processes."));
  p.addPositionalArgument(QStringLiteral("archivo"), QStringLiteral("El archivo CSV."));
  p.addOption({QStringLiteral("company"), QStringLiteral("Empresa de las filas (obligatoria)."),
               QStringLiteral("empresa")});
  p.addOption({QStringLiteral("replace"),
               QStringLiteral("Reemplaza los documentos del archivo que ya tienen movimientos, o "
                              "los parámetros cuya clave ya existe.")});
  p.addOption({QStringLiteral("dry-run"),
               QStringLiteral("Comprueba todo y muestra, por documento, movimientos, débitos y "
                              "créditos, sin escribir nada.")});
}

int RunImportCommand(const QCommandLineParser &p, SDatabase &db) {
  const QStringList args = p.positionalArguments();
  if (args.size() != 2) {
    Print(stderr, QStringLiteral("Indique la clase y el archivo: nmicent-server import CLASE "
                                 "ARCHIVO --company N (vea --help)"));
    return 2;
  }
  ImportRequest request;
  request.kind = FindKind(args[0]);
  if (!request.kind) {
    Print(stderr, QStringLiteral("Clase de importación desconocida: %1 (movements, accounts, "
                                 "cost-centres o processes)")
                      .arg(args[0]));
    return 2;
  }
  bool ok = false;
  // A missing option gives an empty string, for which toInt also reports failure, so one test
  // covers both cases and isSet only picks the message. The range is tested on the int, before the
  // cast to int16_t: 40000 would not fit there.
  const int company = p.value(QStringLiteral("company")).trimmed().toInt(&ok);
  if (!ok || company <= 0 || company > INT16_MAX) {
    Print(stderr, p.isSet(QStringLiteral("company"))
                      ? QStringLiteral("Empresa no válida: %1 (debe ser un número de 1 a 32767)")
                            .arg(p.value(QStringLiteral("company")))
                      : QStringLiteral("Indique la empresa con --company"));
    return 2;
  }
  request.company = static_cast<int16_t>(company);
  request.file = args[1];
  request.replace = p.isSet(QStringLiteral("replace"));
  request.dryRun = p.isSet(QStringLiteral("dry-run"));

  ImportFeedback feedback;
  // Without a terminal the callback stays empty, which the importer tests for, so a redirected log
  // gets no carriage returns or escape codes.
  if (::isatty(STDERR_FILENO))
    feedback.progress = [](const QString &line) {
      // Over the same line of the terminal; an empty one clears it.
      std::fprintf(stderr, "\r%s\033[K", line.toLocal8Bit().constData());
      std::fflush(stderr);
    };
  const ImportOutcome outcome = RunImport(db, request, feedback);
  for (const QString &line : outcome.faults)
    Print(stderr, line);
  if (!outcome.ok) {
    Print(stderr, QStringLiteral("No se importó nada: corrija el archivo y repita la orden"));
    return 1;
  }
  for (const QString &line : outcome.summary)
    Print(stdout, line);
  return 0;
}

} // namespace nm::import
