// The streaming grouping pass and the checks against the accounting parameters.

#include "appserver/generation/Grouping.h"
#include "appserver/generation/Validation.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

namespace nm::generation {
namespace {

// Exercises the step that folds consecutive movements with equal keys into numbered groups, and
// the step that checks a group against the accounting parameters. Mov supplies the keys for both
// and keeps accounting code 1, process 10, the date and third party 800 fixed, so the cases vary
// only the type, account, nature, cost centre and amount. The grouping cases stream movements
// through a callback and compare what it collected; the validation cases build a group by hand and
// compare fault codes, related account and message text.
Movement Mov(const char *cuen, const char *nat, std::optional<int16_t> ccos,
             std::optional<double> val, std::optional<QString> tip = QStringLiteral("N")) {
  Movement m;
  // A null cuen becomes a missing account, while "" becomes an account that is present but empty.
  // The grouping cases need both, because they count as different keys.
  m.key = {tip,
           int16_t(1),
           int16_t(10),
           EncodeDate(2027, 1, 15),
           cuen ? std::optional<QString>(QString::fromUtf8(cuen)) : std::nullopt,
           QString::fromUtf8(nat),
           ccos,
           800.0};
  m.valTran = val;
  return m;
}

TEST(Grouping, AdjacentEqualKeysAddUpAndEveryGroupIsNumbered) {
  struct Expected {
    int32_t sequence;
    std::optional<double> sum;
    int32_t movements;
  };
  struct Case {
    const char *what;
    std::vector<Movement> input;
    std::vector<Expected> groups;
  } cases[] = {
      {"nothing", {}, {}},
      {"one", {Mov("5105", "D", 1, 10.5)}, {{1, 10.5, 1}}},
      {"three of one key, then another",
       {Mov("5105", "D", 1, 10.25), Mov("5105", "D", 1, 0.5), Mov("5105", "D", 1, -0.75),
        Mov("5105", "C", 1, 3.0)},
       {{1, 10.0, 3}, {2, 3.0, 1}}},
      {"null amounts add nothing; all null stays null",
       {Mov("5105", "D", 1, std::nullopt), Mov("5105", "D", 1, 2.0),
        Mov("2370", "C", 1, std::nullopt)},
       {{1, 2.0, 2}, {2, std::nullopt, 1}}},
      {"null cost centre and zero are different groups",
       {Mov("5105", "D", std::nullopt, 1.0), Mov("5105", "D", 0, 1.0)},
       {{1, 1.0, 1}, {2, 1.0, 1}}},
      {"null type and empty type are different groups",
       {Mov("5105", "D", 1, 1.0, std::nullopt), Mov("5105", "D", 1, 1.0, QString(""))},
       {{1, 1.0, 1}, {2, 1.0, 1}}},
      {"null account and empty account are different groups",
       {Mov(nullptr, "D", 1, 1.0), Mov("", "D", 1, 1.0)},
       {{1, 1.0, 1}, {2, 1.0, 1}}},
  };
  for (const Case &c : cases) {
    std::vector<GroupedMovement> out;
    // The vector is captured by reference and declared before the grouper, so it outlives the
    // callback that fills it.
    MovementGrouper grouper([&](const GroupedMovement &g) { out.push_back(g); });
    for (const Movement &m : c.input)
      grouper.Add(m);
    // No later key arrives to close the last group, so Finish has to hand it over. With no input
    // it must hand over nothing.
    grouper.Finish();
    // A fatal check, because the loop below uses the size of out to index the expected groups.
    ASSERT_EQ(out.size(), c.groups.size()) << c.what;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].sequence, c.groups[i].sequence) << c.what << " group " << i;
      // Doubles can be compared exactly here because the amounts add without binary rounding:
      // 10.25 + 0.5 - 0.75 is exactly 10.0. A null sum differs from 0.0.
      EXPECT_EQ(out[i].valTran, c.groups[i].sum) << c.what << " group " << i;
      EXPECT_EQ(out[i].movements, c.groups[i].movements) << c.what << " group " << i;
    }
    // Movements with a null amount count too: the case with nulls has 3 movements in 2 groups.
    EXPECT_EQ(grouper.Movements(), static_cast<int32_t>(c.input.size())) << c.what;
    EXPECT_EQ(grouper.Groups(), static_cast<int32_t>(c.groups.size())) << c.what;
  }
}

TEST(Validation, RulesOfTheAccountingParameters) {
  AccountingParameters p;
  // The trailing blanks must not keep this account from matching "510506" in the cases below.
  p.AddAccount(1, QStringLiteral("510506   "), QStringLiteral("S"));
  p.AddAccount(1, QStringLiteral("237005"), QStringLiteral("N"));
  p.AddAccount(2, QStringLiteral("999999"), QStringLiteral("s"));
  p.AddRelatedAccount(1, 12, QStringLiteral("250595"));
  // A blank entry for cost centre 13 is a fault, whereas cost centre 14, which has no entry at
  // all, gives an empty related account and no fault.
  p.AddRelatedAccount(1, 13, QStringLiteral("   "));

  struct Case {
    const char *what;
    const char *cuen;
    const char *nat;
    std::optional<int16_t> ccos;
    // Compared in order, so faults must come out as nature, account, related account, as the last
    // case shows.
    std::vector<int> codes;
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
    g.key = Mov(c.cuen, c.nat, c.ccos, 1.0).key;
    const ValidationResult r = Validate(g, p);
    std::vector<int> codes;
    for (const Entry &e : r.faults)
      codes.push_back(e.code);
    EXPECT_EQ(codes, c.codes) << c.what;
    EXPECT_EQ(r.relatedAccount.toStdString(), c.related) << c.what;
  }
  // Parameters of another accounting code do not apply.
  GroupedMovement other;
  other.sequence = 1;
  // Mov sets accounting code 1 and 999999 is registered under code 2, so the missing cost centre
  // is no fault here.
  other.key = Mov("999999", "D", std::nullopt, 1.0).key;
  EXPECT_TRUE(Validate(other, p).faults.isEmpty());
}

TEST(Validation, MessagesNameTheMovement) {
  AccountingParameters p;
  p.AddAccount(1, QStringLiteral("510506"), QStringLiteral("S"));
  GroupedMovement g;
  g.sequence = 3;
  g.key = Mov("510506", "X", std::nullopt, 1.0).key;
  const ValidationResult r = Validate(g, p);
  ASSERT_EQ(r.faults.size(), 2);
  // The prefix shared by both messages: the date is written day first, a missing cost centre as
  // (vacío), and 800.0 without decimals.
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
