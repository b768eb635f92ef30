// A provider fetch of a million movements from a real server on loopback, streamed in packets,
// against a direct forward-only QtSql read of the same rows (the peer). Reports the time ratio and
// the memory peak of the fetch (the client counts rows as they arrive and keeps none; the server
// never holds more than one packet).

#include "appserver/service/ServerObjects.h"
#include "appserver/service/AppServerService.h"
#include "appserver/login/Passwords.h"
#include "appserver/service/ServerHost.h"
#include "appserver/service/ServerSettings.h"
#include "appserver/login/Users.h"
#include "appserver/schema/Schema.h"
#include "framework/data/SDatabase.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/DateTime.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace nm;

constexpr int kRows = 1000000;

const QString kPreview = QStringLiteral(
    "SELECT COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, "
    "CAM_RELA, VAL_TRAN FROM NM_NCMOV WHERE (FEC_PROC >= :P_FEC_INIC) AND (FEC_PROC <= "
    ":P_FEC_FINA) AND (NRO_DOCU = :P_NRO_DOCU)");

// Peak resident memory of the process in kB (VmHWM), and its reset.
long peakKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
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

class CountingSink : public TRecordSink {
public:
  long rows = 0;
  long packets = 0;
  void Fields(const TFieldDefs &) override {}
  void Rows(std::vector<TRow> &&packet) override {
    rows += static_cast<long>(packet.size());
    ++packets;
  }
};

struct Server {
  QTemporaryDir dir;
  SDatabase db;
  TGenericOperations operations;
  std::unique_ptr<TServerObjects> objects;
  std::unique_ptr<AppServerService> service;
  std::unique_ptr<TServerHost> host;
  QString registry;

  Server() {
    db.SetDriverName(QStringLiteral("SQLite"));
    db.SetParam(QStringLiteral("Database"), dir.filePath(QStringLiteral("bench.sqlite")));
    ApplySchema(db);
    db.ExecSQL(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'BENCH')"));
    SaveUser(db, QStringLiteral("bench"), QStringLiteral("bench"), QStringLiteral("A"),
             HashPassword(QStringLiteral("bench-password")), {1});
    // A million movements of one document, in one statement.
    db.ExecSQL(
        QStringLiteral(
            "INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, "
            "TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "SELECT 1, 'NOM-01', i % 7, 3, printf('2024-03-%02d 00:00:00.000', 1 + i % 28), "
            "'51050601', 'N', CASE i % 2 WHEN 0 THEN 'C' ELSE 'D' END, 10, 80012345, 'REL', "
            "1000.5 + i FROM n")
            .arg(kRows - 1));
    TServerSettings settings;
    objects = std::make_unique<TServerObjects>(db, operations, settings);
    service = std::make_unique<AppServerService>(*objects);
    TListenSettings listen;
    listen.tcp = QStringLiteral("127.0.0.1:0");
    host = std::make_unique<TServerHost>(*service, listen);
    registry = dir.filePath(QStringLiteral("Clases.ini"));
    QFile f(registry);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("[%1]\nProgID=%2\nPort=%3\n")
                .arg(kServerClassId, kServerProgId)
                .arg(host->Port())
                .toUtf8());
  }
};

Server &server() {
  static Server s;
  return s;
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

void BM_ProviderFetch(benchmark::State &state) {
  Server &s = server();
  SDCOMConnection cnx;
  cnx.SetRegistryFile(s.registry);
  cnx.SetServerGUID(kServerClassId);
  cnx.SetServerName(kServerProgId);
  Variant login =
      VarArrayOf({Variant(QString()), Variant(QStringLiteral("bench")),
                  Variant(QStringLiteral("bench-password")), Variant(QString()),
                  Variant(int32_t(1)), Variant(QStringLiteral("QNmIcEnt")), Variant(QString()),
                  Variant(QStringLiteral("DCOM")), Variant(QStringLiteral("N"))});
  Variant reply, message = Variant(QString());
  cnx.AppServer().Invoke(QStringLiteral("ProgramLogin"), {&login, &reply, &message});
  const TParams params = previewParams();
  long peakGrowth = 0, packets = 0;
  for (auto _ : state) {
    const long base = currentKb();
    resetPeak();
    CountingSink sink;
    cnx.FetchRecords(QStringLiteral("DtsPNmIcEnt"), kPreview, params, sink);
    if (sink.rows != kRows)
      state.SkipWithError("not every row arrived");
    peakGrowth = std::max(peakGrowth, peakKb() - base);
    packets = sink.packets;
  }
  state.counters["rows"] = kRows;
  state.counters["packets"] = static_cast<double>(packets);
  state.counters["peak_growth_MB"] = static_cast<double>(peakGrowth) / 1024.0;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ProviderFetch)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: the same rows read forward-only with QtSql, nothing kept.
void BM_DirectQtSqlRead(benchmark::State &state) {
  Server &s = server();
  const TParams params = previewParams();
  for (auto _ : state) {
    QSqlQuery q = s.db.Execute(kPreview, params, true);
    long rows = 0;
    while (q.next()) {
      for (int c = 0; c < 10; ++c)
        benchmark::DoNotOptimize(q.value(c));
      ++rows;
    }
    if (rows != kRows)
      state.SkipWithError("not every row read");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DirectQtSqlRead)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
