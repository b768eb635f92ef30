// CSV files come from payroll systems and spreadsheets: whatever their bytes, the import's check
// (a dry run on a real SQLite file with the company's parameters) either accepts the file with no
// fault or refuses it with at most a hundred fault lines and the count of the rest.

#include "appserver/import/Importer.h"
#include "appserver/service/Companies.h"
#include "framework/data/SDatabase.h"
#include "framework/data/schema/Schema.h"
#include "platform/Exception.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

struct Setup {
  QTemporaryDir dir;
  nm::SDatabase db;
  QString file;

  Setup() {
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    db.SetDriverName(QStringLiteral("SQLite"));
    db.SetParam(QStringLiteral("Database"), dir.filePath(QStringLiteral("fuzz.db")));
    db.Open();
    nm::ApplySchema(db);
    nm::SaveCompany(db, {10, QStringLiteral("Fuzz"), 1, std::nullopt});
    db.ExecSQL(QStringLiteral("INSERT INTO NM_NCMCO (COD_EMPR, COD_CONT, COD_CUEN, MAN_CCOS) "
                              "VALUES (10, 1, '510506', 'S')"));
    db.ExecSQL(QStringLiteral("INSERT INTO NM_NCRCO (COD_EMPR, COD_CONT, COD_CCOS, COD_CREL) "
                              "VALUES (10, 1, 100, '250595')"));
    db.ExecSQL(QStringLiteral("INSERT INTO NM_NCIPR (COD_EMPR, COD_IPRO, NOM_IPRO) VALUES (10, "
                              "1, 'Quincena')"));
    file = dir.filePath(QStringLiteral("archivo.csv"));
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Setup setup;
  if (size == 0)
    return 0;
  // The first byte picks the kind; the rest is the file.
  const auto kinds = nm::import::Kinds();
  nm::import::ImportRequest request;
  request.kind = &kinds[data[0] % kinds.size()];
  request.file = setup.file;
  request.company = 10;
  request.dryRun = true;
  {
    QFile f(setup.file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      std::abort();
    f.write(reinterpret_cast<const char *>(data + 1), static_cast<qint64>(size - 1));
  }
  nm::import::ImportOutcome outcome;
  try {
    outcome = nm::import::RunImport(setup.db, request);
  } catch (const nm::Exception &) {
    std::abort(); // a file is refused with faults, never with an exception
  }
  if (outcome.ok != outcome.faults.isEmpty() ||
      outcome.faults.size() > nm::import::kMaxFaultLines + 1)
    std::abort();
  return 0;
}
