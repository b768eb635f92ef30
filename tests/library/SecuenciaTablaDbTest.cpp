/*
 * Checks GenerarRMT, which issues the next number for a company and table: one more than the
 * larger of the counter in GN_CORMT and the highest number stored in the table, with the counter
 * then set to it. The fixture creates a small numbered table, and requests are arrays of company,
 * table and column. Most tests run on both backends and compare the issued number with the counter
 * afterwards. The rest of the behaviour concerns transactions and competing allocators, where no
 * number may be issued twice.
 */
#include "library/data/SecuenciaTabla.h"
#include "platform/Exception.h"
#include "tests/library/SchemaTestDatabase.h"

#include <mutex>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace nm::data {
namespace {

using test::Backend;
using test::SchemaTestDatabase;

class GenerarRmtDb : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    if (GetParam() == Backend::PG)
      NM_REQUIRE_PG();
    base_ = std::make_unique<SchemaTestDatabase>(GetParam());
    // A numbered table of the tests' own.
    base_->Ejecutar(QStringLiteral("CREATE TABLE NM_PRUEB (COD_EMPR SMALLINT NOT NULL, "
                                   "RMT_NUME INTEGER NOT NULL)"));
  }

  // The order company, table, column is what GenerarRMT expects. The defaults name the fixture's
  // table, so that tests change only the part they are about.
  static Variant Solicitud(int empresa, const char *tabla = "NM_PRUEB",
                           const char *columna = "RMT_NUME") {
    return VarArrayOf({Variant(static_cast<int32_t>(empresa)), Variant(tabla), Variant(columna)});
  }
  // Returned as a QVariant so that a missing counter row, which is invalid, can be told from a
  // counter of 0. The table is not part of the condition, as these tests number a single one.
  QVariant Contador(int empresa) {
    return base_->Valor(
        QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = %1").arg(empresa));
  }

  std::unique_ptr<SchemaTestDatabase> base_;
};

TEST_P(GenerarRmtDb, IssuesOneMoreThanCounterAndStoredMaximum) {
  struct Caso {
    const char *porque;
    int contador; // -1: no counter row
    int maximo;   // 0: no stored row of the company
    int esperado;
  };
  const Caso casos[] = {
      {"first allocation, empty table", -1, 0, 1},
      {"first allocation, table numbered up to 41", -1, 41, 42},
      {"stored numbers ahead of the counter", 10, 25, 26},
      {"counter ahead of the stored numbers", 30, 25, 31},
      {"tie", 7, 7, 8},
      {"counter, no stored row", 10, 0, 11},
  };
  // Each case gets a company of its own, 11 to 16, so no case sees the rows of another. The large
  // numbers go to 111 to 116, outside that range.
  int empresa = 10;
  for (const Caso &c : casos) {
    ++empresa;
    if (c.contador >= 0)
      base_->Ejecutar(QStringLiteral("INSERT INTO GN_CORMT VALUES (%1, 'NM_PRUEB', %2)")
                          .arg(empresa)
                          .arg(c.contador));
    if (c.maximo > 0)
      base_->Ejecutar(
          QStringLiteral("INSERT INTO NM_PRUEB VALUES (%1, %2)").arg(empresa).arg(c.maximo));
    // Another company's larger numbers never count.
    base_->Ejecutar(QStringLiteral("INSERT INTO NM_PRUEB VALUES (%1, 900)").arg(empresa + 100));
    EXPECT_EQ(GenerarRMT(base_->Db(), Solicitud(empresa)), c.esperado) << c.porque;
    EXPECT_EQ(Contador(empresa).toInt(), c.esperado) << c.porque << ": counter afterwards";
  }
}

TEST_P(GenerarRmtDb, TableNameIsStoredInUpperCaseAndFoundInAnyCase) {
  // Lower case first: the row is created as NM_PRUEB, and the call in mixed case below has to find
  // that row and continue with 2 instead of starting a second one at 1.
  EXPECT_EQ(GenerarRMT(base_->Db(), Solicitud(1, "nm_prueb")), 1);
  EXPECT_EQ(base_->Valor(QStringLiteral("SELECT NOM_TABL FROM GN_CORMT")).toString(),
            QStringLiteral("NM_PRUEB"));
  EXPECT_EQ(GenerarRMT(base_->Db(), Solicitud(1, "Nm_Prueb")), 2);
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT COUNT(*) FROM GN_CORMT")), 1);
  // Only the low 16 bits of the company count.
  EXPECT_EQ(GenerarRMT(base_->Db(), Solicitud(70000)), 1);
  // 70000 - 65536 = 4464, so the row is stored under company 4464, and as that company is new its
  // numbers start at 1.
  EXPECT_EQ(Contador(4464).toInt(), 1);
}

TEST_P(GenerarRmtDb, CounterRowWithoutNumberIsRewritten) {
  // The row exists but its RMT_MAXI is null. The stored maximum of 5 then decides, giving 6, and
  // the row is updated in place, as the count of 1 shows.
  base_->Ejecutar(QStringLiteral("INSERT INTO GN_CORMT (COD_EMPR, NOM_TABL) VALUES (1, "
                                 "'NM_PRUEB')"));
  base_->Ejecutar(QStringLiteral("INSERT INTO NM_PRUEB VALUES (1, 5)"));
  EXPECT_EQ(GenerarRMT(base_->Db(), Solicitud(1)), 6);
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT COUNT(*) FROM GN_CORMT")), 1);
  EXPECT_EQ(Contador(1).toInt(), 6);
}

TEST_P(GenerarRmtDb, RefusesBadNamesAndShortRequestsBeforeAnyStatement) {
  // Table and column names cannot be bound as parameters, so they have to be checked before they
  // reach a statement. The count shows that the refusal comes before even a harmless query is run.
  // A request without its column fails with a different class, EVariantError.
  int sentencias = 0;
  base_->Db().SetStatementHook([&sentencias](const QString &) {
    ++sentencias;
    return TStatementAction::Run;
  });
  EXPECT_THROW(GenerarRMT(base_->Db(), Solicitud(1, "NM_PRUEB; DELETE FROM GN_CORMT")),
               EDatabaseError);
  EXPECT_THROW(GenerarRMT(base_->Db(), Solicitud(1, "NM_PRUEB", "RMT_NUME) FROM GN_CORMT --")),
               EDatabaseError);
  EXPECT_THROW(GenerarRMT(base_->Db(), VarArrayOf({Variant(1), Variant("NM_PRUEB")})),
               EVariantError);
  EXPECT_EQ(sentencias, 0);
  base_->Db().SetStatementHook({});
}

TEST_P(GenerarRmtDb, DatabaseErrorsIssueNoNumberAndLeaveTheCounter) {
  base_->Ejecutar(QStringLiteral("INSERT INTO GN_CORMT VALUES (1, 'NM_PRUEB', 4)"));
  // The unknown column fails inside the allocation, which has to end the transaction it opened
  // itself and leave the counter at 4. The next call then gives 5, so the failed one used up no
  // number.
  EXPECT_THROW(GenerarRMT(base_->Db(), Solicitud(1, "NM_PRUEB", "NO_EXISTE")), EDatabaseError);
  EXPECT_FALSE(base_->Db().InTransaction());
  EXPECT_EQ(Contador(1).toInt(), 4);
  EXPECT_EQ(GenerarRMT(base_->Db(), Solicitud(1)), 5) << "the connection is usable afterwards";
}

TEST_P(GenerarRmtDb, InsideACallersTransactionItGoesWithIt) {
  // With a transaction already open, GenerarRMT neither commits nor ends it. The counter row is
  // part of the caller's work, and the number 1 is free again after the rollback.
  base_->Db().StartTransaction();
  EXPECT_EQ(GenerarRMT(base_->Db(), Solicitud(1)), 1);
  EXPECT_TRUE(base_->Db().InTransaction());
  base_->Db().Rollback();
  EXPECT_FALSE(Contador(1).isValid()) << "the caller's rollback takes the allocation back";
}

TEST_P(GenerarRmtDb, ConcurrentAllocatorsIssueDistinctGapFreeNumbers) {
  constexpr int hilos = 8;
  constexpr int porHilo = 25;
  std::mutex mutex;
  std::vector<int32_t> emitidos;
  QStringList errores;
  // Plain threads, each with its own connection; a hang ends at the test's timeout.
  std::vector<std::thread> trabajadores;
  for (int h = 0; h < hilos; ++h) {
    // Exceptions are caught inside the thread, since one that escaped would end the whole program.
    // The locals captured by reference stay valid because all threads are joined further down.
    trabajadores.emplace_back([&] {
      try {
        // Opened on the thread that uses it, as Qt's SQL connections may not be shared between
        // threads.
        auto db = base_->Conectar();
        for (int i = 0; i < porHilo; ++i) {
          const int32_t n = GenerarRMT(*db, Solicitud(3));
          // Taken after the number has been issued, so it guards only the list. Holding it around
          // GenerarRMT would make the threads take turns and leave nothing to test.
          std::lock_guard lock(mutex);
          emitidos.push_back(n);
        }
      } catch (const Exception &e) {
        std::lock_guard lock(mutex);
        errores << e.Message();
      }
    });
  }
  for (auto &t : trabajadores)
    t.join();
  // Comes before the comparison, since a worker that stopped early would otherwise show up only as
  // missing numbers.
  ASSERT_TRUE(errores.isEmpty()) << errores.join(QStringLiteral(" | ")).toStdString();
  std::sort(emitidos.begin(), emitidos.end());
  // 8 threads with 25 calls each must give exactly 1 to 200 once sorted; a duplicate or a gap
  // would shift the rest of the list.
  std::vector<int32_t> esperados(hilos * porHilo);
  for (int i = 0; i < hilos * porHilo; ++i)
    esperados[i] = i + 1;
  EXPECT_EQ(emitidos, esperados);
  EXPECT_EQ(Contador(3).toInt(), hilos * porHilo);
}

// Another allocator's counter row committed at the worst moments of one allocation, on a second
// connection: between the row lock and the counter read, and just before the first insert.
TEST(GenerarRmtPg, ACounterRowThatAppearsMidwayIsLockedOrRetried) {
  NM_REQUIRE_PG();
  struct Caso {
    const char *porque;
    const char *antesDe; // the statement before which the other allocator commits
  };
  const Caso casos[] = {
      {"row committed after the lock found none", "(UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) \r\n"},
      {"row committed before the first insert", "INSERT INTO GN_CORMT"},
  };
  for (const Caso &c : casos) {
    SchemaTestDatabase base(Backend::PG);
    base.Ejecutar(QStringLiteral("CREATE TABLE NM_PRUEB (COD_EMPR SMALLINT NOT NULL, RMT_NUME "
                                 "INTEGER NOT NULL)"));
    auto otro = base.Conectar();
    bool hecho = false;
    // Runs before each statement of the first connection and lets the second one commit its row at
    // the chosen moment. The flag limits that to once. The lock query is passed over by its FOR
    // UPDATE, so in the first case the row appears after the lock and before the counter is read.
    base.Db().SetStatementHook([&](const QString &sql) {
      if (!hecho && sql.contains(QString::fromLatin1(c.antesDe)) &&
          !sql.contains(QStringLiteral("FOR UPDATE"))) {
        hecho = true;
        otro->ExecSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (5, 'NM_PRUEB', 40)"));
      }
      return TStatementAction::Run;
    });
    const Variant solicitud = VarArrayOf({Variant(5), Variant("NM_PRUEB"), Variant("RMT_NUME")});
    // The other allocator stored 40, so 41 is the only right answer; 1 would mean that its row
    // went unnoticed.
    EXPECT_EQ(GenerarRMT(base.Db(), solicitud), 41) << c.porque;
    base.Db().SetStatementHook({});
    // Tells a marker text that matched no statement apart from a wrong allocation.
    EXPECT_TRUE(hecho) << c.porque << ": the other allocator never ran";
    EXPECT_EQ(base.Entero(QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 5")), 41)
        << c.porque;
  }
}

// The midway test stays outside this suite because it depends on row locks, and SQLite has no FOR
// UPDATE.
INSTANTIATE_TEST_SUITE_P(Motores, GenerarRmtDb, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto &info) {
                           return test::backendName(info.param).toStdString();
                         });

} // namespace
} // namespace nm::data
