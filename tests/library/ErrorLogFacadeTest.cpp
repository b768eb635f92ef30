#include "library/UGnLibre.h"
#include "platform/DateTime.h"
#include "tests/library/SchemaTestDatabase.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

using test::Backend;
using test::SchemaTestDatabase;

// The data module's operations reach the shared error log and flags log: one identity, every
// query of the module pointed at the session's connection, allocations on DBGnLibre.
TEST(ErrorLogFacade, LogAndFlagsShareTheIdentityAndTheirConnections) {
  SchemaTestDatabase sesion(Backend::SQLite);
  SchemaTestDatabase libreria(Backend::SQLite);
  sesion.Ejecutar(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG) VALUES ('NMPROC')"));

  TDtmGnLibre dm;
  libreria.Configurar(dm.DBGnLibre);
  auto *ajena = new SQuery(&dm); // a query of another part of the data module
  dm.InicLog(QStringLiteral("nmproc"), 4, 900, &sesion.Db(), QStringLiteral("ana"),
             EncodeDate(2024, 3, 5), QString(), 1);
  EXPECT_EQ(ajena->Database(), &sesion.Db()) << "every query of the data module follows the log";
  EXPECT_EQ(dm.gStCodProg, QStringLiteral("NMPROC"));
  EXPECT_EQ(dm.gSmCodigoEmpresa, 4);
  dm.GrabarLog(3, QStringLiteral("uno"));
  EXPECT_TRUE(dm.gBoIndErro);
  EXPECT_EQ(sesion.Entero(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = 4")), 1);

  dm.InicBanderas(sesion.Carpeta().file(QStringLiteral("f/banderas.txt")), &sesion.Db(),
                  QStringLiteral("pedro"), EncodeDate(2024, 3, 6));
  EXPECT_EQ(dm.gStCodUsua, QStringLiteral("ana")) << "the log's user stays";
  EXPECT_TRUE(dm.gBoBanderasAbierto);
  dm.GenerarBandera(QStringLiteral("bandera"));
  dm.CerrarBanderas(0, 0);
  // Flags rows and their numbers live on the library connection.
  EXPECT_EQ(libreria.Entero(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGF WHERE COD_EMPR = 4 AND "
                                           "RMT_LOGP = 900 AND COD_PROG = 'NMPROC'")),
            1);
  EXPECT_EQ(sesion.Entero(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGF")), 0);
  EXPECT_EQ(dm.GenerarRMT(VarArrayOf({Variant(4), Variant("GN_DLOGF"), Variant("RMT_FLAG")})), 2);

  dm.InicLog();
  dm.GrabarLogQ2Cli(QStringLiteral(" lista "));
  EXPECT_EQ(dm.CdsRptErrores.RecordCount(), 1);
  EXPECT_EQ(dm.gInRmtLogP, 900);
}

} // namespace
} // namespace nm
