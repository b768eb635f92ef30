/*
 * Runs TBanderas against a temporary database, once on SQLite and once on PostgreSQL, and checks
 * that each flag ends up both as a text line in a file and as a numbered row in GN_DLOGF. A
 * session goes through InicBanderas, GenerarBandera and CerrarBanderas in that order. The
 * fixture's identity object is shared with TBanderas, which reads codes from it and fills in empty
 * ones. The tests then compare the raw bytes of the file with what SQL finds in the tables.
 */
#include "library/data/Banderas.h"
#include "platform/Application.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "tests/library/SchemaTestDatabase.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace nm::data {
namespace {

using test::Backend;
using test::SchemaTestDatabase;

// GoogleTest builds a new fixture for each test and backend, so numbering starts from an empty
// table every time.
class BanderasDb : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    if (GetParam() == Backend::PG)
      NM_REQUIRE_PG();
    base_ = std::make_unique<SchemaTestDatabase>(GetParam());
    // These two values must come back in the COD_EMPR and RMT_LOGP columns of the rows.
    identidad_.gSmCodigoEmpresa = 2;
    identidad_.gInRmtLogP = 77;
  }
  QByteArray Archivo(const QString &nombre) {
    QFile f(nombre);
    // The marker text tells a file that cannot be opened from an empty one. Without the Text flag
    // the line endings are compared byte for byte.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<sin archivo>");
  }

  std::unique_ptr<SchemaTestDatabase> base_;
  errorlog::TIdentidadProceso identidad_;
};

TEST_P(BanderasDb, EachFlagIsALineThenANumberedRow) {
  const QString nombre = base_->Carpeta().file(QStringLiteral("a/b/c/banderas.txt"));
  TBanderas banderas(identidad_, &base_->Db());
  // Set after the construction on purpose of the check: TBanderas has to see the fixture's own
  // object, not a copy taken earlier.
  identidad_.gStCodProg = QStringLiteral("NMPROC");
  identidad_.gStCodUsua = QStringLiteral("ana");
  banderas.InicBanderas(nombre, QStringLiteral("pedro"), EncodeDate(2024, 3, 5));
  EXPECT_TRUE(banderas.gBoBanderasAbierto);
  EXPECT_TRUE(QFileInfo(nombre).isFile()) << "the folder chain and the file are created";
  EXPECT_EQ(identidad_.gStCodUsua, QStringLiteral("ana")) << "a user code already set stays";
  EXPECT_EQ(identidad_.gStCodProg, QStringLiteral("NMPROC"));

  banderas.GenerarBandera(QStringLiteral("  inicio  "));
  banderas.GenerarBandera(QStringLiteral("Nómina cerrada"));
  // The outer spaces are kept, lines end in CRLF, and "ó" is stored as the UTF-8 bytes C3 B3.
  EXPECT_EQ(Archivo(nombre), QByteArray("  inicio  \r\nN\xC3\xB3mina cerrada\r\n"));
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGF")), 2);
  EXPECT_EQ(
      base_->Valor(QStringLiteral("SELECT TXT_FLAG FROM GN_DLOGF WHERE RMT_FLAG = 1")).toString(),
      QStringLiteral("  inicio  "));
  EXPECT_EQ(
      base_->Valor(QStringLiteral("SELECT TXT_FLAG FROM GN_DLOGF WHERE RMT_FLAG = 2")).toString(),
      QStringLiteral("Nómina cerrada"));
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGF WHERE RMT_LOGP = 77 AND "
                                         "COD_EMPR = 2 AND ACT_ESTA = 'A'")),
            2);
  // GN_CORMT keeps the last number given out per company and table, so it must equal the highest
  // RMT_FLAG, here 2.
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 2 AND "
                                         "NOM_TABL = 'GN_DLOGF'")),
            2);
  banderas.CerrarBanderas(0, 0);
  EXPECT_FALSE(banderas.gBoBanderasAbierto);
  EXPECT_EQ(banderas.gQrTemporalB, nullptr);
  EXPECT_THROW(banderas.GenerarBandera(QStringLiteral("tarde")), EInOutError);

  // A new session appends to the same file and goes on numbering.
  banderas.InicBanderas(nombre, QString(), EncodeDate(2024, 3, 6));
  banderas.GenerarBandera(QStringLiteral("otra vez"));
  banderas.CerrarBanderas(0, 0);
  EXPECT_TRUE(Archivo(nombre).endsWith("cerrada\r\notra vez\r\n"));
  // A result of 3 also shows that the rejected "tarde" used up no number.
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT MAX(RMT_FLAG) FROM GN_DLOGF")), 3);
}

TEST_P(BanderasDb, EmptyCodesAreFilledAndAFailedRowKeepsItsLine) {
  const QString nombre = base_->Carpeta().file(QStringLiteral("banderas.txt"));
  TBanderas banderas(identidad_, &base_->Db());
  banderas.InicBanderas(nombre, QStringLiteral("pedro"), 0);
  EXPECT_EQ(identidad_.gStCodUsua, QStringLiteral("pedro"));
  EXPECT_EQ(identidad_.gStCodProg, errorlog::ProgramaDeEjecutable(ApplicationExeName()))
      << "an empty program code becomes the running executable's name";
  // Only the insert of the flag row fails; other statements, such as those for the numbering,
  // still run.
  base_->Db().SetStatementHook([](const QString &sql) {
    if (sql.contains(QStringLiteral("INSERT INTO GN_DLOGF")))
      throw EDatabaseError(QStringLiteral("fila rechazada"));
    return TStatementAction::Run;
  });
  EXPECT_THROW(banderas.GenerarBandera(QStringLiteral("sin fila")), EDatabaseError);
  base_->Db().SetStatementHook({});
  // The line is there although the insert threw, so the file is written before the row and is not
  // rolled back with it.
  EXPECT_EQ(Archivo(nombre), QByteArray("sin fila\r\n"));
  EXPECT_EQ(base_->Entero(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGF")), 0);
  banderas.CerrarBanderas(0, 0);
  // Closing again: nothing open, the indicator stays clear.
  EXPECT_NO_THROW(banderas.CerrarBanderas(0, 0));
  EXPECT_FALSE(banderas.gBoBanderasAbierto);
}

// The backend name becomes the test name suffix, which GoogleTest requires to be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Motores, BanderasDb, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto &info) {
                           return test::backendName(info.param).toStdString();
                         });

} // namespace
} // namespace nm::data
