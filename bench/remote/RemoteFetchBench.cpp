// The preview: a million movements from a real nmicent-server process (on a local socket) into
// an SClientDataSet, the way the screen opens QryNmIcEnt, against a direct forward-only QtSql read
// of the same rows (the peer). Reports the time ratio, the memory the dataset holds once filled
// against the rows' own bytes, and the server's peak. Each iteration runs the peer right before
// the preview; the median of those pairs' ratios is the figure that counts (paired_ratio).
//
// The rows' own bytes: each value at its width (2 for a 16-bit integer, 8 for a double or a
// date), each text at its length in the database; nulls count nothing.

#include "appserver/login/Passwords.h"
#include "appserver/login/Users.h"
#include "appserver/service/ServerSettings.h"
#include "bench/support/ServerProcess.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDatabase.h"
#include "framework/data/schema/Schema.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/DateTime.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace nm;

constexpr int kRows = 1000000;

const QString kPreview = QStringLiteral(
    "SELECT COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT,\r\nNAT_TRAN, COD_CCOS, COD_TERC, "
    "CAM_RELA, VAL_TRAN\r\nFROM NM_NCMOV\r\nWHERE (FEC_PROC >= :P_FEC_INIC) AND\r\n(FEC_PROC <= "
    ":P_FEC_FINA) AND\r\n(NRO_DOCU = :P_NRO_DOCU)\r\n");

long currentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

struct Fixture {
  QTemporaryDir dir;
  SDatabase db;
  std::unique_ptr<bench::ServerProcess> server;
  double rawBytes = 0;
  bool ok = false;

  Fixture() {
    const QString file = dir.filePath(QStringLiteral("preview.sqlite"));
    db.SetDriverName(QStringLiteral("SQLite"));
    db.SetParam(QStringLiteral("Database"), file);
    ApplySchema(db);
    db.ExecSQL(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'BENCH')"));
    SaveUser(db, QStringLiteral("bench"), QStringLiteral("bench"), QStringLiteral("A"),
             HashPassword(QStringLiteral("bench-password")), {1});
    // A million movements of one document, in one statement, with accounts and related fields
    // of the lengths the suite's documents have.
    db.ExecSQL(
        QStringLiteral(
            "INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, "
            "TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "SELECT 1, 'NOM-01', i % 7, 3, printf('2024-03-%02d 00:00:00.000', 1 + i % 28), "
            "printf('5105%04d', i % 997), 'N', CASE i % 2 WHEN 0 THEN 'C' ELSE 'D' END, 10, "
            "80012345 + i % 1000, printf('REL-%d', i % 50), 1000.5 + i FROM n")
            .arg(kRows - 1));
    TParams none;
    QSqlQuery raw = db.Execute(
        QStringLiteral("SELECT COUNT(COD_CONT) * 2 + COUNT(COD_IPRO) * 2 + COUNT(FEC_PROC) * 8 + "
                       "COUNT(COD_CCOS) * 2 + COUNT(COD_TERC) * 8 + COUNT(VAL_TRAN) * 8 + "
                       "SUM(LENGTH(CAST(COD_CUEN AS BLOB)) + LENGTH(CAST(TIP_CONT AS BLOB)) + "
                       "LENGTH(CAST(NAT_TRAN AS BLOB)) + LENGTH(CAST(CAM_RELA AS BLOB))) "
                       "FROM NM_NCMOV WHERE NRO_DOCU = 'NOM-01'"),
        none);
    if (raw.next())
      rawBytes = raw.value(0).toDouble();
    server = std::make_unique<bench::ServerProcess>(file);
    ok = server->Start();
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

TParams previewParams() {
  TParams p;
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_INIC"))
      .SetAsDateTime(EncodeDate(2024, 3, 1));
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_FINA"))
      .SetAsDateTime(EncodeDate(2024, 3, 31));
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_NRO_DOCU"))
      .SetAsString(QStringLiteral("NOM-01"));
  return p;
}

// The peer's work once: the rows read forward-only with QtSql, every value taken, nothing kept.
// Nanoseconds it took.
double peerRead(Fixture &f) {
  const TParams params = previewParams();
  QElapsedTimer clock;
  clock.start();
  QSqlQuery q = f.db.Execute(kPreview, params, true);
  long rows = 0;
  while (q.next()) {
    for (int c = 0; c < 10; ++c)
      benchmark::DoNotOptimize(q.value(c));
    ++rows;
  }
  const double ns = static_cast<double>(clock.nsecsElapsed());
  return rows == kRows ? ns : 0;
}

// QryNmIcEnt as the screen's data module opens it: the provider, the preview's SQL, the three
// parameters, every row into the dataset.
void BM_PreviewIntoClientDataSet(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  SDCOMConnection cnx;
  cnx.SetRegistryFile(f.server->Registry());
  cnx.SetServerGUID(kServerClassId);
  cnx.SetServerName(kServerProgId);
  Variant login =
      VarArrayOf({Variant(QString()), Variant(QStringLiteral("bench")),
                  Variant(QStringLiteral("bench-password")), Variant(QString()),
                  Variant(int32_t(1)), Variant(QStringLiteral("QNmIcEnt")), Variant(QString()),
                  Variant(QStringLiteral("DCOM")), Variant(QStringLiteral("N"))});
  Variant reply, message = Variant(QString());
  cnx.AppServer().Invoke(QStringLiteral("ProgramLogin"), {&login, &reply, &message});
  SClientDataSet qry;
  qry.SetName(QStringLiteral("QryNmIcEnt"));
  qry.SetRemoteServer(&cnx);
  qry.SetProviderName(QStringLiteral("DtsPNmIcEnt"));
  qry.SetCommandText(kPreview);
  qry.Params() = previewParams();
  long held = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    state.PauseTiming();
    // The peer right before, on the same data: the ratio of the pair, whatever else the machine
    // is doing at that moment.
    const double peer = peerRead(f);
    qry.Close();
    malloc_trim(0);
    const long before = currentKb();
    QElapsedTimer clock;
    clock.start();
    state.ResumeTiming();
    qry.Open();
    state.PauseTiming();
    ratios.push_back(static_cast<double>(clock.nsecsElapsed()) / peer);
    if (qry.RecordCount() != kRows)
      state.SkipWithError("not every row arrived");
    malloc_trim(0);
    held = std::max(held, currentKb() - before);
    state.ResumeTiming();
  }
  std::sort(ratios.begin(), ratios.end());
  qry.Close();
  state.counters["rows"] = kRows;
  state.counters["paired_ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["dataset_MB"] = static_cast<double>(held) / 1024.0;
  state.counters["raw_MB"] = f.rawBytes / (1024.0 * 1024.0);
  state.counters["dataset_to_raw"] = static_cast<double>(held) * 1024.0 / f.rawBytes;
  state.counters["server_peak_MB"] = static_cast<double>(f.server->PeakKb()) / 1024.0;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PreviewIntoClientDataSet)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: the same rows read forward-only with QtSql, every value taken, nothing kept.
void BM_DirectQtSqlRead(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state)
    if (peerRead(f) == 0)
      state.SkipWithError("not every row read");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DirectQtSqlRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// The module's load (module_bench) timed by its parts, on the same kind of server: the
// connection (channel and server instance), the login (the password check) and the company list.
void connect(SDCOMConnection &cnx) {
  cnx.SetRegistryFile(fixture().server->Registry());
  cnx.SetServerGUID(kServerClassId);
  cnx.SetServerName(kServerProgId);
  cnx.Open();
}

bool login(SDCOMConnection &cnx) {
  Variant datos = VarArrayOf({Variant(QStringLiteral("NOMINA")), Variant(QStringLiteral("bench")),
                              Variant(QStringLiteral("bench-password")), Variant(QString()),
                              Variant(int32_t(1)), Variant(QStringLiteral("QNmIcEnt")),
                              Variant(QStringLiteral("127.0.0.1")), Variant(QStringLiteral("DCOM")),
                              Variant(QStringLiteral("N"))});
  Variant respuesta;
  QString mensaje;
  return cnx.AppServer().ProgramLogin(datos, respuesta, mensaje).AsInteger() == 0;
}

void BM_LoadPartConnect(benchmark::State &state) {
  if (!fixture().ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  for (auto _ : state) {
    SDCOMConnection cnx;
    connect(cnx);
    cnx.Close();
  }
}
BENCHMARK(BM_LoadPartConnect)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LoadPartLogin(benchmark::State &state) {
  if (!fixture().ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  SDCOMConnection cnx;
  connect(cnx);
  for (auto _ : state)
    if (!login(cnx))
      state.SkipWithError("login refused");
}
BENCHMARK(BM_LoadPartLogin)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LoadPartCompanyList(benchmark::State &state) {
  if (!fixture().ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  SDCOMConnection cnx;
  connect(cnx);
  login(cnx);
  for (auto _ : state) {
    SClientDataSet companies;
    companies.SetRemoteServer(&cnx);
    companies.SetProviderName(QStringLiteral("DtsPGnUsuem"));
    companies.Open();
    benchmark::DoNotOptimize(companies.RecordCount());
  }
}
BENCHMARK(BM_LoadPartCompanyList)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
