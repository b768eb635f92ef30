/*
 * Checks how the next RMT number of a table is chosen and which SQL text reads and locks its
 * counter. The number functions are called with plain values, and the SQL builders are compared as
 * exact text for each dialect, so no database is needed.
 */
#include "library/data/SecuenciaTabla.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <limits>

namespace nm::data {
namespace {

TEST(SiguienteRmt, OneMoreThanTheLargerOfCounterAndStoredMaximum) {
  struct Caso {
    const char *porque;
    // With nullopt the stored maximum alone decides, so 41 gives 42.
    std::optional<qint32> contador;
    qint32 maximo;
    qint32 esperado;
  };
  const Caso casos[] = {
      {"first allocation, empty table", std::nullopt, 0, 1},
      {"first allocation, table already numbered up to 41", std::nullopt, 41, 42},
      {"stored numbers ahead of the counter", 10, 25, 26},
      {"counter ahead of the stored numbers", 30, 25, 31},
      {"tie", 7, 7, 8},
      {"counter, no stored row", 10, 0, 11},
      {"negative counter", -5, 0, 1},
  };
  for (const Caso &c : casos)
    EXPECT_EQ(SiguienteRmt(c.contador, c.maximo), c.esperado)
        << c.porque << ": counter " << (c.contador ? std::to_string(*c.contador) : "none")
        << ", maximum " << c.maximo;
  // The largest qint32 has no successor, so a limit on either side must raise instead of wrapping
  // round to a negative number.
  EXPECT_THROW(SiguienteRmt(std::numeric_limits<qint32>::max(), 3), EConvertError);
  EXPECT_THROW(SiguienteRmt(std::nullopt, std::numeric_limits<qint32>::max()), EConvertError);
}

TEST(EmpresaRmt, LowSixteenBitsSigned) {
  // 70000 - 65536 = 4464; 40000 has bit 15 set, so it reads as 40000 - 65536 = -25536.
  EXPECT_EQ(EmpresaRmt(70000), 4464);
  EXPECT_EQ(EmpresaRmt(1), 1);
  EXPECT_EQ(EmpresaRmt(-1), -1);
  EXPECT_EQ(EmpresaRmt(40000), -25536);
}

TEST(EsIdentificadorSimple, LettersDigitsUnderscoresAndDots) {
  for (const char *bueno : {"GN_DLOGF", "rmt_flag", "dbo.NM_NCMOV", "T1"})
    EXPECT_TRUE(EsIdentificadorSimple(QString::fromLatin1(bueno))) << bueno;
  // Table and column names are joined into the SQL text instead of being bound, so a blank, quote,
  // bracket, semicolon or line break must be refused.
  for (const char *malo :
       {"", "GN DLOGF", "X;DROP TABLE GN_CORMT", "A--", "T)", "\"T\"", "T'", "Ñ", "A\nB"})
    EXPECT_FALSE(EsIdentificadorSimple(QString::fromUtf8(malo))) << malo;
}

TEST(SecuenciaTabla, MaximumQueryIsThePiecesJoined) {
  EXPECT_EQ(SqlMaximoRmt(QStringLiteral("GN_DLOGF"), QStringLiteral("RMT_FLAG")),
            QStringLiteral(" SELECT MAX (RMT_FLAG) AS SECUENCIAL  FROM GN_DLOGF WHERE (COD_EMPR = "
                           ":P_COD_EMPR) "));
}

TEST(SecuenciaTabla, CounterLockPerDialect) {
  EXPECT_EQ(SqlBloqueoRmt(TSqlDialect::PG), SqlContadorRmt() + QStringLiteral(" FOR UPDATE"));
  EXPECT_EQ(SqlBloqueoRmt(TSqlDialect::ORA), SqlBloqueoRmt(TSqlDialect::PG));
  EXPECT_EQ(
      SqlBloqueoRmt(TSqlDialect::MSSQL),
      QStringLiteral(" SELECT RMT_MAXI  FROM GN_CORMT WITH (UPDLOCK, HOLDLOCK)  WHERE "
                     "(COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) "));
  EXPECT_EQ(SqlBloqueoRmt(TSqlDialect::SQLite), QString())
      << "SQLite holds the whole database with an immediate transaction instead";
}

} // namespace
} // namespace nm::data
