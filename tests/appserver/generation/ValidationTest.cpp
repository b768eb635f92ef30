// The checks of a grouped movement against the accounting parameters.

#include "appserver/generation/Validation.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

namespace nm::generation {
namespace {

// Runs Validate on single grouped movements against a small set of accounting parameters and
// checks the fault codes, their order, the related account found and the wording of the messages.
// Key supplies the movement: accounting code 1, process 10 and third 800 stay fixed, and a test
// varies the account, the nature and the cost centre. A null cuen becomes an empty optional, which
// keeps a missing account apart from a blank one. The parameters have to be filled before Validate
// is called, because the result depends on what was added.
GroupKey Key(const char *cuen, const char *nat, std::optional<int16_t> ccos) {
  return {QStringLiteral("N"),
          int16_t(1),
          int16_t(10),
          EncodeDate(2027, 1, 15),
          cuen ? std::optional<QString>(QString::fromUtf8(cuen)) : std::nullopt,
          QString::fromUtf8(nat),
          ccos,
          800.0};
}

TEST(Validation, RulesOfTheAccountingParameters) {
  AccountingParameters p;
  // Stored with trailing blanks but looked up below as 510506, so padding must not count when
  // accounts are matched.
  p.AddAccount(1, QStringLiteral("510506   "), QStringLiteral("S"));
  p.AddAccount(1, QStringLiteral("237005"), QStringLiteral("N"));
  p.AddAccount(2, QStringLiteral("999999"), QStringLiteral("s"));
  p.AddRelatedAccount(1, 12, QStringLiteral("250595"));
  // Cost centre 13 has a related account that is blank, which is a fault; cost centre 14, used
  // below, has no entry at all, which is none.
  p.AddRelatedAccount(1, 13, QStringLiteral("   "));

  struct Case {
    const char *what;
    const char *cuen;
    const char *nat;
    std::optional<int16_t> ccos;
    std::vector<int> codes;
    // Also empty when the movement has faults or its cost centre has no related account.
    const char *related;
  } cases[] = {
      {"clean debit with related account", "510506", "D", 12, {}, "250595"},
      {"clean credit, no requirement", "237005", "C", std::nullopt, {}, ""},
      {"unknown account needs nothing", "111111", "C", std::nullopt, {}, ""},
      {"lower-case nature", "237005", "d", 14, {kNaturalezaInvalida}, ""},
      {"blank nature", "237005", " ", 14, {kNaturalezaInvalida}, ""},
      {"blank account", "   ", "D", 14, {kCuentaVacia}, ""},
      {"null account", nullptr, "C", 14, {kCuentaVacia}, ""},
      {"required cost centre missing", "510506", "D", std::nullopt, {kCentroCostosRequerido}, ""},
      {"required cost centre zero", "510506", "D", 0, {kCentroCostosRequerido}, ""},
      {"related account configured blank", "237005", "C", 13, {kCuentaRelacionadaVacia}, ""},
      {"several faults at once",
       "",
       "X",
       13,
       {kNaturalezaInvalida, kCuentaVacia, kCuentaRelacionadaVacia},
       ""},
  };
  for (const Case &c : cases) {
    GroupedMovement g;
    g.sequence = 3;
    g.key = Key(c.cuen, c.nat, c.ccos);
    const ValidationResult r = Validate(g, p);
    std::vector<int> codes;
    for (const Entry &e : r.faults)
      codes.push_back(e.code);
    // Whole vectors are compared, so the order counts too: nature, then account, then related
    // account.
    EXPECT_EQ(codes, c.codes) << c.what;
    EXPECT_EQ(r.relatedAccount.toStdString(), c.related) << c.what;
  }
  // Parameters of another accounting code do not apply.
  GroupedMovement other;
  other.sequence = 1;
  // Account 999999 is registered under code 2 while Key builds code 1, so it is treated like the
  // unknown account 111111.
  other.key = Key("999999", "D", std::nullopt);
  EXPECT_TRUE(Validate(other, p).faults.isEmpty());
}

TEST(Validation, MessagesNameTheMovement) {
  AccountingParameters p;
  p.AddAccount(1, QStringLiteral("510506"), QStringLiteral("S"));
  GroupedMovement g;
  g.sequence = 3;
  g.key = Key("510506", "X", std::nullopt);
  const ValidationResult r = Validate(g, p);
  // Stops here if a fault is missing, as the lines below index both entries.
  ASSERT_EQ(r.faults.size(), 2);
  const QString who =
      QStringLiteral("Movimiento 3 (Contabilización 1, Proceso 10, Fecha 15/01/2027, "
                     "Cuenta 510506, Naturaleza X, Centro de costos (vacío), "
                     "Tercero 800)");
  EXPECT_EQ(r.faults[0].message,
            who + QStringLiteral(": la naturaleza «X» no es D (débito) ni C (crédito)."));
  EXPECT_EQ(r.faults[1].message,
            who + QStringLiteral(
                      ": la cuenta 510506 exige centro de costos y el movimiento no lo tiene."));
}

} // namespace
} // namespace nm::generation
