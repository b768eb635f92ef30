/*
 * Serves the operator's verbs on the run record: it lists and shows runs, delivers a stored file,
 * compares two files and checks the chain. RunRunsCommand probes for the table, checks the number
 * of arguments and hands over to one function per verb, which reads the record and prints through
 * Out. Stored bytes pass through FileOf first, so delivery and comparison both start from content
 * that matches its recorded size and SHA-256. Failures travel up as exceptions to RunRunsCommand,
 * which turns them into a message on standard error and an exit code. AddRunsOptions has to be
 * applied before the parser parses, since the handlers look the options up by the names registered
 * there.
 */
#include "appserver/history/RunsCommand.h"

#include "appserver/history/FileComparison.h"
#include "appserver/history/RunRecord.h"
#include "appserver/history/RunVerify.h"
#include "framework/data/SDatabase.h"
#include "platform/DateFormat.h"
#include "platform/Exception.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

namespace nm::history {

namespace {

using generation::CentsText;

// Each option name is shared by AddRunsOptions, which registers it, and the handlers that look it
// up, so the two cannot drift apart in spelling.
const QString kCompany = QStringLiteral("company");
const QString kDocument = QStringLiteral("document");
const QString kSince = QStringLiteral("since");
const QString kOutput = QStringLiteral("output");
const QString kForce = QStringLiteral("force");
const QString kExpect = QStringLiteral("expect");

// A wrong use of the command (exit code 2).
class EUsage : public Exception {
public:
  using Exception::Exception;
};

// The text is converted to the locale's encoding and goes through stdio's buffer, the same one
// WriteFile uses for raw bytes, so the order of output is kept.
void Out(const QString &text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
}

// Minutes are written nn in this format language, because mm is the month.
QString Moment(TDateTime t) {
  return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), t);
}

QString Day(TDateTime t) {
  return FormatDateTime(QStringLiteral("yyyy-mm-dd"), t);
}

// The figures a list shows: the file's when it was built, the movements' otherwise.
Totals ShownTotals(const RunRecord &r) {
  return r.control ? *r.control : r.movements;
}

QString TotalsText(const std::optional<Totals> &t) {
  return t ? DescribeTotals(*t) : QStringLiteral("(sin archivo)");
}

// Accepts 1 to 32767. The number is parsed as int and checked before the cast: 40000 parses well,
// but as int16_t it would become -25536 and select another company without a word.
int16_t CompanyOption(const QCommandLineParser &p) {
  bool ok = false;
  const int code = p.value(kCompany).toInt(&ok);
  if (!ok || code <= 0 || code > INT16_MAX)
    throw EUsage(QStringLiteral("Empresa no válida: %1").arg(p.value(kCompany)));
  return static_cast<int16_t>(code);
}

// The expression fixes the shape and TryEncodeDate the calendar: 2024-2-5 fails the first,
// 2024-02-30 passes it and fails the second. Both end as a wrong use, exit code 2.
TDateTime SinceOption(const QCommandLineParser &p) {
  static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
  const QRegularExpressionMatch m = iso.match(p.value(kSince).trimmed());
  TDateTime d = 0;
  if (!m.hasMatch() ||
      !TryEncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), d))
    throw EUsage(
        QStringLiteral("Fecha no válida para --since: %1 (use AAAA-MM-DD)").arg(p.value(kSince)));
  return d;
}

// Turns a run that is not found into an Exception, so the callers can use the record without
// testing it. The message gives the identifier as NormalizeRunId leaves it, which may differ from
// what was typed.
RunRecord Require(SDatabase &db, const QString &runId, WithFile withFile) {
  std::optional<RunRecord> r = FindRun(db, runId, std::nullopt, withFile);
  if (!r)
    throw Exception(
        QStringLiteral("No hay ninguna ejecución %1 en el registro.").arg(NormalizeRunId(runId)));
  return *r;
}

// The stored bytes, checked against their stored size and SHA-256.
QByteArray FileOf(const RunRecord &r) {
  // A run that delivered no file gets its own message, so it is not mistaken for a damaged one.
  // Both callers load the record with WithFile::Yes, as the bytes in r.file are what gets hashed
  // below.
  if (!r.hasFile)
    throw Exception(QStringLiteral("La ejecución %1 no entregó archivo (resultado: %2).")
                        .arg(r.runId, OutcomeText(r.outcome)));
  // The size is compared first, so a file of another length is refused without computing its hash.
  if (r.file.size() != r.fileSize || Sha256Hex(r.file) != r.sha256)
    throw Exception(QStringLiteral("El archivo guardado de la ejecución %1 no coincide con su "
                                   "tamaño y su SHA-256 registrados; no se entrega.")
                        .arg(r.runId));
  return r.file;
}

void List(const QCommandLineParser &p, SDatabase &db) {
  // A filter member stays at its default unless its option was given; a bad company or date throws
  // before the query runs.
  RunFilter filter;
  if (p.isSet(kCompany))
    filter.company = CompanyOption(p);
  if (p.isSet(kDocument))
    filter.document = p.value(kDocument);
  if (p.isSet(kSince))
    filter.since = SinceOption(p);
  const QVector<RunRecord> runs = ListRuns(db, filter);
  // Negative widths align to the left and positive ones to the right. The widths must stay equal
  // to those of the rows below or the columns no longer line up; a longer value is not cut, it
  // pushes the rest of its row.
  Out(QStringLiteral("%1  %2  %3 %4 %5 %6 %7 %8 %9")
          .arg(QStringLiteral("EJECUCIÓN"), -38)
          .arg(QStringLiteral("FECHA"), -19)
          .arg(QStringLiteral("USUARIO"), -8)
          .arg(QStringLiteral("EMPRESA"), 7)
          .arg(QStringLiteral("DOCUMENTO"), -10)
          .arg(QStringLiteral("RESULTADO"), -9)
          .arg(QStringLiteral("DÉBITOS"), 16)
          .arg(QStringLiteral("CRÉDITOS"), 16)
          .arg(QStringLiteral("TAMAÑO"), 10));
  for (const RunRecord &r : runs) {
    if (!r.unreadable.isEmpty()) {
      // Shown for what it is; the other rows are listed all the same.
      Out(QStringLiteral("%1  (fila ilegible: %2)")
              .arg(r.runId, -38)
              .arg(r.unreadable.join(QStringLiteral("; "))));
      continue;
    }
    const Totals t = ShownTotals(r);
    Out(QStringLiteral("%1  %2  %3 %4 %5 %6 %7 %8 %9")
            .arg(r.runId, -38)
            .arg(Moment(r.startedAt), -19)
            .arg(r.user, -8)
            .arg(r.company, 7)
            .arg(r.document, -10)
            .arg(OutcomeText(r.outcome), -9)
            .arg(CentsText(t.debitCents), 16)
            .arg(CentsText(t.creditCents), 16)
            .arg(r.hasFile ? QString::number(r.fileSize) : QStringLiteral("-"), 10));
  }
}

// Loads the record without the file's bytes, as only its name, size and SHA-256 are printed. A row
// with unreadable columns is still shown, with the reasons on the last line.
void Show(SDatabase &db, const QString &runId) {
  const RunRecord r = Require(db, runId, WithFile::No);
  Out(QStringLiteral("Ejecución: %1").arg(r.runId));
  Out(QStringLiteral("Empresa: %1").arg(r.company));
  Out(QStringLiteral("Usuario: %1").arg(r.user));
  Out(QStringLiteral("Programa: %1").arg(r.program));
  Out(QStringLiteral("Sesión: %1").arg(r.session));
  Out(QStringLiteral("Documento: %1").arg(r.document));
  // A date that could not be read is shown as such, never as the zero it was left at.
  const auto shown = [&r](const char *column, const QString &text) {
    // Entries of r.unreadable are matched by column name plus colon, so one starting with
    // "FEC_TERM:" makes the end time print as (ilegible) while the other dates keep their text.
    // The colon keeps a column from matching a longer name that begins the same way.
    for (const QString &u : r.unreadable)
      if (u.startsWith(QLatin1String(column) + u':'))
        return QStringLiteral("(ilegible)");
    return text;
  };
  Out(QStringLiteral("Fechas: %1 a %2")
          .arg(shown("FEC_INIC", Day(r.firstDate)), shown("FEC_FINA", Day(r.lastDate))));
  Out(QStringLiteral("Inicio en el servidor: %1").arg(shown("FEC_COMI", Moment(r.startedAt))));
  Out(QStringLiteral("Fin en el servidor: %1").arg(shown("FEC_TERM", Moment(r.endedAt))));
  Out(QStringLiteral("Resultado: %1").arg(OutcomeText(r.outcome)));
  Out(QStringLiteral("Movimientos leídos: %1").arg(r.movementsRead));
  Out(QStringLiteral("Registros de detalle escritos: %1").arg(r.detailsWritten));
  Out(QStringLiteral("Fallas: %1; avisos: %2").arg(r.faults).arg(r.warnings));
  Out(QStringLiteral("Movimientos leídos (agrupados): %1").arg(DescribeTotals(r.movements)));
  Out(QStringLiteral("Registros de detalle del archivo: %1").arg(TotalsText(r.details)));
  Out(QStringLiteral("Registro de control: %1").arg(TotalsText(r.control)));
  Out(QStringLiteral("Codificación: %1").arg(r.encoding));
  if (r.hasFile)
    Out(QStringLiteral("Archivo: %1, %2 bytes, SHA-256 %3")
            .arg(r.fileName)
            .arg(r.fileSize)
            .arg(r.sha256));
  else
    Out(QStringLiteral("Archivo: ninguno"));
  if (!r.cause.isEmpty())
    Out(QStringLiteral("Motivo: %1").arg(r.cause));
  if (!r.unreadable.isEmpty())
    Out(QStringLiteral("Fila ilegible: %1").arg(r.unreadable.join(QStringLiteral("; "))));
}

void WriteFile(const QCommandLineParser &p, SDatabase &db, const QString &runId) {
  // Loaded and checked before an output is opened, so a missing run or a mismatch leaves the
  // destination untouched.
  const QByteArray bytes = FileOf(Require(db, runId, WithFile::Yes));
  if (!p.isSet(kOutput)) {
    // The flush belongs to the check: fwrite may only fill the buffer, and a full disk or closed
    // pipe would show up later, after success was reported.
    if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) !=
            static_cast<size_t>(bytes.size()) ||
        std::fflush(stdout) != 0)
      throw EInOutError(QStringLiteral("No se pudo escribir el archivo en la salida estándar"));
    // Returns without the closing message, which would otherwise be mixed into the file's bytes on
    // standard output.
    return;
  }
  // With --force the temporary file is created in this path's own directory, because rename cannot
  // move a file from one file system to another.
  const QString path = p.value(kOutput);
  if (p.isSet(kForce)) {
    // Written beside it and renamed over its name: a failure leaves the earlier file whole, and a
    // symbolic link of that name is replaced itself, its target never written.
    QTemporaryFile out(QFileInfo(path).absolutePath() + QStringLiteral("/.nmicent-runs-XXXXXX"));
    // Throwing from here destroys the temporary file object while its automatic removal is still
    // on, so a failed attempt leaves no stray file beside the target.
    const auto fail = [&path](const QString &why) {
      throw EInOutError(QStringLiteral("No se puede escribir el archivo '%1': %2").arg(path, why));
    };
    // Cleared so that the errno handed to FileErrorText comes from this step and not from an
    // earlier call.
    errno = 0;
    if (!out.open())
      fail(FileErrorText(out, errno));
    errno = 0;
    // The fsync comes before the rename: otherwise a crash could leave the final name pointing at
    // content that never reached the disk, with the earlier file already gone.
    if (out.write(bytes) != bytes.size() || !out.flush() || ::fsync(out.handle()) != 0)
      fail(FileErrorText(out, errno));
    // The permissions of a new file (the temporary one is its owner's only).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The mask can only be read by setting it, hence the two umask calls above; with 022 the file
    // gets 0644. The mode is set before the rename, so the file appears under its final name with
    // its final permissions, and errno belongs to whichever call failed.
    if (::fchmod(out.handle(), 0666 & ~mask) != 0 ||
        ::rename(QFile::encodeName(out.fileName()).constData(),
                 QFile::encodeName(path).constData()) != 0)
      fail(SystemErrorText(errno));
    // After the rename the temporary name no longer exists, so the destructor must not try to
    // remove it.
    out.setAutoRemove(false);
  } else {
    // NewOnly: an existing file is refused by the system itself, even one that appeared a moment
    // ago.
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      // Looked at only after the open has failed, to choose the message; the refusal itself does
      // not depend on this test.
      if (QFile::exists(path))
        throw EInOutError(
            QStringLiteral("El archivo '%1' ya existe; use --force para reemplazarlo.").arg(path));
      throw EInOutError(
          QStringLiteral("No se puede crear el archivo '%1': %2").arg(path, out.errorString()));
    }
    // NewOnly means that this call created the file, so removing a half-written one cannot destroy
    // earlier content. The error text is taken first, because close and remove can replace it.
    if (out.write(bytes) != bytes.size() || !out.flush()) {
      const QString why = out.errorString();
      out.close();
      out.remove();
      throw EInOutError(QStringLiteral("No se puede escribir el archivo '%1': %2").arg(path, why));
    }
  }
  Out(QStringLiteral("Archivo de la ejecución %1 escrito en %2 (%3 bytes)")
          .arg(NormalizeRunId(runId), path)
          .arg(bytes.size()));
}

// Describes one side of a Diff line. A related account made of blanks counts as absent.
QString AmountText(const DetailLine &d) {
  QString text = QStringLiteral("valor %1").arg(CentsText(d.cents));
  if (!d.related.trimmed().isEmpty())
    text += QStringLiteral(", cuenta relacionada %1").arg(d.related.trimmed());
  return text;
}

// Compares runId, taken as the later run, with otherId or, when that is empty, with the last
// successful run of the same company and document. Having no such run is an error here, not an
// empty comparison.
void Diff(SDatabase &db, const QString &runId, const QString &otherId) {
  const RunRecord later = Require(db, runId, WithFile::Yes);
  RunRecord earlier;
  QString earlierText;
  if (!otherId.isEmpty()) {
    earlier = Require(db, otherId, WithFile::Yes);
    earlierText = RunText(earlier);
  } else {
    // The run's own identifier is passed along so that the search looks for a run before it and
    // does not return the run itself.
    std::optional<RunRecord> last =
        LastSuccessfulRun(db, later.company, later.document, WithFile::Yes, later.runId);
    if (!last)
      throw Exception(QStringLiteral("La empresa %1 no tiene una ejecución exitosa del documento "
                                     "%2 anterior a %3.")
                          .arg(later.company)
                          .arg(later.document, later.runId));
    earlier = *last;
    earlierText = LastSuccessfulText(earlier);
  }
  // Each file is parsed with the encoding recorded for its own run, as the two may differ, and
  // only after FileOf has checked it.
  const auto read = [](const RunRecord &r) {
    return ReadInterfaceFile(FileOf(r), generation::ParseEncoding(r.encoding));
  };
  // The earlier file goes first; swapped, added lines would be reported as removed and the values
  // around the arrow would trade places.
  const FileChanges changes = CompareFiles(read(earlier), read(later));
  Out(QStringLiteral("Ejecución %1 comparada con %2:").arg(later.runId, earlierText));
  Out(ChangeSummary(changes, earlierText));
  // An added line has only its after side to show and a removed one only its before side; a
  // changed line takes its key from after and its amounts from both.
  for (const DetailChange &c : changes.list) {
    switch (c.kind) {
    case DetailChange::Kind::Added:
      Out(QStringLiteral("agregado    %1: %2").arg(DescribeKey(c.after.key), AmountText(c.after)));
      break;
    case DetailChange::Kind::Removed:
      Out(QStringLiteral("retirado    %1: %2")
              .arg(DescribeKey(c.before.key), AmountText(c.before)));
      break;
    case DetailChange::Kind::Changed:
      Out(QStringLiteral("modificado  %1: %2 -> %3")
              .arg(DescribeKey(c.after.key), AmountText(c.before), AmountText(c.after)));
      break;
    }
  }
}

// The chain checked; true when everything holds.
bool Verify(const QCommandLineParser &p, SDatabase &db) {
  VerifyOptions options;
  if (p.isSet(kCompany))
    options.company = CompanyOption(p);
  if (p.isSet(kSince))
    options.since = SinceOption(p);
  options.expect = p.value(kExpect);
  try {
    // Selects no rows; it exists to fail when the chain's table cannot be read, so the operator is
    // told to apply the schema. The database's own message is kept at the end.
    db.Execute(QStringLiteral("SELECT 1 FROM NM_ICCAD WHERE 1 = 0"), TParams());
  } catch (const EDatabaseError &e) {
    throw Exception(QStringLiteral("La base de datos no tiene la cadena del registro de "
                                   "ejecuciones (NM_ICCAD); aplíquele el esquema con "
                                   "«nmicent-server init»: %1")
                        .arg(e.Message()));
  }
  // A large record takes a while: on a terminal, the rows walked so far.
  const bool terminal = ::isatty(STDERR_FILENO);
  // The terminal test is on standard error, where the progress goes, so a report redirected from
  // standard output holds no progress text. Without a terminal no callback is set.
  if (terminal)
    options.progress = [](int64_t rows) {
      // The carriage return without a line feed makes each count overwrite the one before.
      std::fprintf(stderr, "\rComprobando la cadena: %lld filas", static_cast<long long>(rows));
      std::fflush(stderr);
    };
  const VerifyResult r = VerifyChain(db, options, [terminal](const QString &line) {
    // Erases the progress text before a problem is printed, since both streams may share the
    // screen and the line would start on top of the count.
    if (terminal)
      std::fputs("\r\033[K", stderr);
    Out(line);
  });
  if (terminal)
    std::fputs("\r\033[K", stderr);
  Out(VerifySummary(r));
  Out(QStringLiteral("Cabeza de la cadena: %1").arg(r.head.Text()));
  if (r.expectedAt)
    Out(QStringLiteral("La cabeza esperada es la posición %1 de la cadena: nada anterior a ella "
                       "cambió.")
            .arg(*r.expectedAt));
  // A broken chain is a result and not an exception: its lines are already printed, and
  // RunRunsCommand turns false into exit code 1.
  return r.Holds();
}

// Gives an empty text past the end of the list, which is how Diff learns that no second run was
// named.
QString Arg(const QStringList &args, int i) {
  return i < args.size() ? args.at(i) : QString();
}

} // namespace

void AddRunsOptions(QCommandLineParser &p) {
  p.addPositionalArgument(QStringLiteral("verbo"),
                          QStringLiteral("list, show EJECUCIÓN, file EJECUCIÓN, diff EJECUCIÓN "
                                         "[OTRA] o verify."));
  p.addOption({kCompany,
               QStringLiteral("list: solo las ejecuciones de esta empresa; verify: solo se "
                              "recalculan los archivos de esta empresa."),
               QStringLiteral("empresa")});
  p.addOption({kDocument, QStringLiteral("list: solo las de este documento."),
               QStringLiteral("documento")});
  p.addOption({kSince,
               QStringLiteral("list: solo las iniciadas desde esta fecha (AAAA-MM-DD); verify: "
                              "la cadena se recorre desde la primera de ellas."),
               QStringLiteral("fecha")});
  p.addOption({kExpect,
               QStringLiteral("verify: una cabeza anterior (LUGAR:VALOR) que debe seguir en la "
                              "cadena."),
               QStringLiteral("cabeza")});
  p.addOption({kOutput,
               QStringLiteral("file: archivo donde escribir (sin él, la salida estándar)."),
               QStringLiteral("archivo")});
  // Has no value name, so it is a plain flag, while the other options take a value. It has an
  // effect only together with --output.
  p.addOption({kForce, QStringLiteral("file: reemplaza el archivo de --output si ya existe.")});
}

int RunRunsCommand(const QCommandLineParser &p, SDatabase &db) {
  const QStringList args = p.positionalArguments();
  const QString verb = Arg(args, 0);
  // Writes to standard error and hands the code back, so each handler below can report and return
  // in one statement.
  const auto fail = [](const QString &text, int code) {
    std::fputs((QStringLiteral("nmicent-server runs: ") + text).toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    return code;
  };
  try {
    try {
      // The probe runs before the verb is looked at, so a database without the schema is reported
      // as such and not as a failure inside some verb.
      db.Execute(QStringLiteral("SELECT 1 FROM NM_ICHIS WHERE 1 = 0"), TParams());
    } catch (const EDatabaseError &e) {
      throw Exception(QStringLiteral("La base de datos no tiene el registro de ejecuciones "
                                     "(NM_ICHIS); aplíquele el esquema con «nmicent-server "
                                     "init»: %1")
                          .arg(e.Message()));
    }
    // Counts the arguments after the verb: "diff A" gives 1 and "diff A B" gives 2, both within
    // the 1 to 2 that diff accepts.
    const auto expect = [&](int min, int max) {
      if (args.size() - 1 < min || args.size() - 1 > max)
        throw EUsage(QStringLiteral("Uso: nmicent-server runs list [--company N] [--document D] "
                                    "[--since AAAA-MM-DD] | show EJECUCIÓN | file EJECUCIÓN "
                                    "[--output ARCHIVO [--force]] | diff EJECUCIÓN [OTRA] | "
                                    "verify [--company N] [--since AAAA-MM-DD] [--expect "
                                    "CABEZA]"));
    };
    if (verb == QLatin1String("list")) {
      expect(0, 0);
      List(p, db);
    } else if (verb == QLatin1String("show")) {
      expect(1, 1);
      Show(db, Arg(args, 1));
    } else if (verb == QLatin1String("file")) {
      expect(1, 1);
      WriteFile(p, db, Arg(args, 1));
    } else if (verb == QLatin1String("diff")) {
      expect(1, 2);
      Diff(db, Arg(args, 1), Arg(args, 2));
    } else if (verb == QLatin1String("verify")) {
      expect(0, 0);
      const bool holds = Verify(p, db);
      std::fflush(stdout);
      return holds ? 0 : 1;
    } else {
      expect(-1, -1);
    }
    std::fflush(stdout);
    // The order of the handlers matters: EUsage derives from Exception, so placed after it a wrong
    // use would end with code 1 instead of 2.
    return 0;
  } catch (const EUsage &e) {
    return fail(e.Message(), 2);
  } catch (const EConvertError &e) {
    return fail(e.Message(), 2);
  } catch (const Exception &e) {
    return fail(e.Message(), 1);
  }
}

} // namespace nm::history
