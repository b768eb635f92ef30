/*
 * Seeds two fixed companies with accounting parameters and payroll movements, so that a generation
 * run over them can succeed, fail to balance or fail validation. FillDemoData opens one
 * transaction and, for a company without demo documents, writes the parameter rows and then the
 * movements through Writer on the same connection. Payroll computes in whole cents and gives
 * balanced entries; the odd entries added after it cause the failures. DemoDocuments builds its
 * numbers from the same company table without reading the database, so its suffixes 001 to 003
 * must match the ones FillDemoData writes.
 */
#include "appserver/generation/DemoData.h"

#include "appserver/service/Companies.h"

#include "framework/data/SDatabase.h"
#include "platform/Exception.h"

#include <QSqlQuery>

namespace nm::generation {

namespace {

struct Company {
  int16_t code;
  const char *name;
  double nit;
  const char *prefix; // document numbers are digits only: prefix + 001..003
  int employees;
  // Employees alternate between the two centres, and related[i] is the account configured for
  // centres[i], so both arrays must keep the same order.
  int16_t centres[2];
  const char *related[2];
};

// Names hold accented letters and are read with fromUtf8; prefixes and accounts are digits read
// with fromLatin1. Prefixes must differ, or the two companies would share document numbers.
const Company kCompanies[] = {
    {1, "Compañía Andina de Servicios S.A.", 900123456, "1", 12, {10, 20}, {"250595", "250596"}},
    {2, "Distribuidora Núñez & Peña Ltda.", 800765432, "2", 8, {30, 40}, {"250597", "250598"}},
};

// Cost centre whose related account is configured blank: movements on it fail validation.
constexpr int16_t kCentroSinRelacionada = 99;

// Opens no transaction of its own: its inserts belong to the one FillDemoData has started on the
// same database.
struct Writer {
  SDatabase &db;

  // Binds by position: values[0] becomes :P0, values[1] becomes :P1, so the statement must use
  // these names in the order of the list.
  void Exec(const QString &sql, const QVector<Variant> &values) {
    TParams p;
    for (int i = 0; i < values.size(); ++i)
      p.CreateParam(TFieldType::ftUnknown, QStringLiteral("P%1").arg(i)).SetValue(values[i]);
    db.ExecSQL(sql, p);
  }

  // Centre and third are Variants because some entries leave them null. The amount is stored as
  // given, without rounding, which the thousandths of document 002 depend on.
  void Movement(int16_t company, const QString &doc, int16_t ipro, TDateTime date,
                const QString &account, const QString &nature, const Variant &centre,
                const Variant &third, double amount) {
    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("E")).SetAsSmallInt(company);
    p.CreateParam(TFieldType::ftString, QStringLiteral("D")).SetAsString(doc);
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("I")).SetAsSmallInt(ipro);
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("F")).SetAsDateTime(date);
    p.CreateParam(TFieldType::ftString, QStringLiteral("C")).SetAsString(account);
    p.CreateParam(TFieldType::ftString, QStringLiteral("N")).SetAsString(nature);
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("O")).SetValue(centre);
    p.CreateParam(TFieldType::ftFloat, QStringLiteral("T")).SetValue(third);
    p.CreateParam(TFieldType::ftFloat, QStringLiteral("V")).SetAsFloat(amount);
    db.ExecSQL(QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, "
                              "FEC_PROC, COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, "
                              "CAM_RELA, VAL_TRAN) VALUES (:E, :D, 1, :I, :F, :C, 'N', :N, :O, "
                              ":T, '', :V)"),
               p);
  }
};

// Amounts stay integers until this last step, so the balance is worked out without floating-point
// error: 120687512 becomes 1206875.12.
double Money(int64_t cents) {
  return static_cast<double>(cents) / 100.0;
}

// One document's payroll: two fortnights per employee (salary, transport, health, pension, net
// pay) and one overtime entry on a day of the month; debits equal credits to the cent.
void Payroll(Writer &w, const Company &c, const QString &doc, TDateTime first, TDateTime mid,
             TDateTime last, int employees) {
  for (int e = 0; e < employees; ++e) {
    // Numbers stay apart between companies: company 1 runs from 1100000 in steps of 17, company 2
    // from 1200000, far more room than 12 employees need.
    const double third = 1000000 + c.code * 100000 + e * 17;
    const int16_t centre = c.centres[e % 2];
    for (TDateTime day : {mid, last}) {
      // Half a month's salary in cents; the division drops a half cent. Employee 1 has 241375025 /
      // 2 = 120687512.
      const int64_t salary = (240000000 + e * 1375025) / 2;
      // Must be an even number of cents, since it is written as two halves of 4050000 that have to
      // add up to it.
      const int64_t transport = 8100000;
      const int64_t health = salary * 4 / 100, pension = salary * 4 / 100;
      // Net pay is the remainder, so truncation in the deductions cannot unbalance the entry. For
      // employee 1, each deduction is 4827500 and net is 119132512; credits of 2 * 4827500 +
      // 119132512 equal debits of 120687512 + 8100000 = 128787512.
      const int64_t net = salary + transport - health - pension;
      w.Movement(c.code, doc, 1, day, QStringLiteral("510506"), QStringLiteral("D"),
                 Variant(centre), Variant(third), Money(salary));
      // Transport is paid in two entries of one group.
      for (int half = 0; half < 2; ++half)
        w.Movement(c.code, doc, 1, day, QStringLiteral("510527"), QStringLiteral("D"),
                   Variant(centre), Variant(third), Money(transport / 2));
      w.Movement(c.code, doc, 1, day, QStringLiteral("237005"), QStringLiteral("C"),
                 Variant::Null(), Variant(third), Money(health));
      w.Movement(c.code, doc, 1, day, QStringLiteral("238030"), QStringLiteral("C"),
                 Variant::Null(), Variant(third), Money(pension));
      w.Movement(c.code, doc, 1, day, QStringLiteral("250505"), QStringLiteral("C"),
                 Variant(centre), Variant(third), Money(net));
    }
    // The offset lies between 0 and 26, so the day is the 1st to the 27th and exists in every
    // month, February included. Employee 4 gets 28 % 27 = 1, the 2nd.
    const TDateTime overtimeDay = first + (e * 7) % 27;
    const int64_t overtime = 4567890 + e * 1111;
    w.Movement(c.code, doc, 2, overtimeDay, QStringLiteral("510515"), QStringLiteral("D"),
               Variant(centre), Variant(third), Money(overtime));
    w.Movement(c.code, doc, 2, overtimeDay, QStringLiteral("250505"), QStringLiteral("C"),
               Variant(centre), Variant(third), Money(overtime));
  }
}

} // namespace

// Listed company by company, in the order clean, unbalanced, faults. The number is padded to three
// digits: prefix "1" and 2 give "1002".
QVector<DemoDocument> DemoDocuments() {
  QVector<DemoDocument> out;
  for (const Company &c : kCompanies)
    for (auto [n, outcome] :
         {std::pair{1, DemoOutcome::Clean}, std::pair{2, DemoOutcome::Unbalanced},
          std::pair{3, DemoOutcome::Faults}})
      out.append(
          {c.code,
           QStringLiteral("%1%2").arg(QString::fromLatin1(c.prefix)).arg(n, 3, 10, QChar(u'0')),
           outcome});
  return out;
}

QVector<int16_t> DemoCompanies() {
  QVector<int16_t> out;
  for (const Company &c : kCompanies)
    out.append(c.code);
  return out;
}

// True when at least one row matches; parameters are named as in Writer::Exec. The query is
// destroyed on return, so its result is not left open while the following insert runs.
static bool Exists(SDatabase &db, const QString &sql, const QVector<Variant> &values) {
  TParams p;
  for (int i = 0; i < values.size(); ++i)
    p.CreateParam(TFieldType::ftUnknown, QStringLiteral("P%1").arg(i)).SetValue(values[i]);
  QSqlQuery q = db.Execute(sql, p);
  return q.next();
}

void FillDemoData(SDatabase &database, TDateTime month) {
  int y, m, d;
  DecodeDate(month, y, m, d);
  const TDateTime first = EncodeDate(y, m, 1);
  const TDateTime mid = EncodeDate(y, m, 15);
  // Taken from the calendar rather than fixed at 30 or 31, so a February fill uses the 28th or
  // 29th.
  const TDateTime last = EncodeDate(y, m, DaysInAMonth(y, m));

  Writer w{database};
  database.StartTransaction();
  try {
    // Runs on each call, even when both companies are then skipped.
    RegisterModuleProgram(database);
    for (const Company &c : kCompanies) {
      const Variant code(c.code);
      const QString prefix = QString::fromLatin1(c.prefix);
      // Document 001 stands for the whole company: everything commits together, so its presence
      // means the rest was written too. The date is not part of the test, so a second call with
      // another month adds nothing for that company.
      if (Exists(database,
                 QStringLiteral("SELECT 1 FROM NM_NCMOV WHERE COD_EMPR = :P0 AND NRO_DOCU = :P1"),
                 {code, Variant(prefix + QStringLiteral("001"))}))
        continue;
      if (!Exists(database, QStringLiteral("SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = :P0"), {code}))
        w.Exec(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, COD_DIFL, "
                              "ACT_ESTA) VALUES (:P0, :P1, :P2, 1, 'A')"),
               {code, Variant(QString::fromUtf8(c.name)), Variant(c.nit)});
      w.Exec(QStringLiteral(
                 "INSERT INTO NM_PARCO (COD_EMPR, COD_INTC, ACT_ESTA) VALUES (:P0, 1, 'A')"),
             {code});
      // Codes 1 and 2 are the COD_IPRO values that Payroll gives its fortnight and overtime
      // movements; the odd entries of documents 002 and 003 also use 2.
      for (auto [ipro, name] :
           {std::pair{1, "Nómina quincenal"}, std::pair{2, "Novedades de horas extra"}}) {
        // The first two values are the key that Exists tests through mid(0, 2); the full row feeds
        // the insert. The account and related-account rows below follow the same layout, so the
        // key must stay in front.
        const QVector<Variant> row{code, Variant(static_cast<int16_t>(ipro)),
                                   Variant(QString::fromUtf8(name))};
        if (!Exists(
                database,
                QStringLiteral("SELECT 1 FROM NM_NCIPR WHERE COD_EMPR = :P0 AND COD_IPRO = :P1"),
                row.mid(0, 2)))
          w.Exec(QStringLiteral("INSERT INTO NM_NCIPR (COD_EMPR, COD_IPRO, NOM_IPRO, ACT_ESTA) "
                                "VALUES (:P0, :P1, :P2, 'A')"),
                 row);
      }
      // The second value goes to MAN_CCOS. Payroll gives a centre to its entries on the three "S"
      // accounts; document 003 breaks this on purpose with a 510506 entry that has none.
      for (auto [account, centre] :
           {std::pair{"510506", "S"}, std::pair{"510515", "S"}, std::pair{"510527", "S"},
            std::pair{"237005", "N"}, std::pair{"238030", "N"}, std::pair{"250505", "N"},
            std::pair{"510595", "N"}}) {
        const QVector<Variant> row{code, Variant(QString::fromLatin1(account)),
                                   Variant(QString::fromLatin1(centre))};
        if (!Exists(database,
                    QStringLiteral("SELECT 1 FROM NM_NCMCO WHERE COD_EMPR = :P0 AND COD_CONT = 1 "
                                   "AND COD_CUEN = :P1"),
                    row.mid(0, 2)))
          w.Exec(QStringLiteral("INSERT INTO NM_NCMCO (COD_EMPR, COD_CONT, COD_CUEN, MAN_CCOS, "
                                "ACT_ESTA) VALUES (:P0, 1, :P1, :P2, 'A')"),
                 row);
      }
      // Pairs each centre with its related account by index, then adds the special centre that
      // document 003 uses for one of its faults.
      const QVector<QVector<Variant>> related{
          {code, Variant(c.centres[0]), Variant(QString::fromLatin1(c.related[0]))},
          {code, Variant(c.centres[1]), Variant(QString::fromLatin1(c.related[1]))},
          {code, Variant(kCentroSinRelacionada), Variant(QStringLiteral(""))}};
      for (const QVector<Variant> &row : related)
        if (!Exists(database,
                    QStringLiteral("SELECT 1 FROM NM_NCRCO WHERE COD_EMPR = :P0 AND COD_CONT = 1 "
                                   "AND COD_CCOS = :P1"),
                    row.mid(0, 2)))
          w.Exec(QStringLiteral("INSERT INTO NM_NCRCO (COD_EMPR, COD_CONT, COD_CCOS, COD_CREL, "
                                "ACT_ESTA) VALUES (:P0, 1, :P1, :P2, 'A')"),
                 row);

      Payroll(w, c, prefix + QStringLiteral("001"), first, mid, last, c.employees);

      // Balanced to the thousandth, not to the cent: two debits of 100.004 round down to 100.00
      // each, their credit of 200.008 rounds up to 200.01.
      const QString unbalanced = prefix + QStringLiteral("002");
      Payroll(w, c, unbalanced, first, mid, last, c.employees);
      const int16_t centre = c.centres[0];
      // The two debits need different third parties. The generation groups by COD_TERC before
      // rounding, so with the same one they would merge into 200.008, round to 200.01 and balance.
      // Kept apart they give 200.00 against 200.01, a cent short.
      w.Movement(c.code, unbalanced, 2, last, QStringLiteral("510595"), QStringLiteral("D"),
                 Variant(centre), Variant(11111111.0), 100.004);
      w.Movement(c.code, unbalanced, 2, last, QStringLiteral("510595"), QStringLiteral("D"),
                 Variant(centre), Variant(22222222.0), 100.004);
      w.Movement(c.code, unbalanced, 2, last, QStringLiteral("250505"), QStringLiteral("C"),
                 Variant(centre), Variant::Null(), 200.008);

      // A few sound employees and four movements that break one rule each.
      const QString faults = prefix + QStringLiteral("003");
      Payroll(w, c, faults, first, mid, last, 3);
      // Nature X is neither D nor C, so the generation adds these 150.00 to neither total.
      w.Movement(c.code, faults, 2, mid, QStringLiteral("510595"), QStringLiteral("X"),
                 Variant(centre), Variant(33333333.0), 150.0);
      w.Movement(c.code, faults, 2, mid, QStringLiteral(""), QStringLiteral("D"), Variant(centre),
                 Variant(33333333.0), 75.5);
      // The missing centre is the fault here: 510506 is configured with "S" above.
      w.Movement(c.code, faults, 2, last, QStringLiteral("510506"), QStringLiteral("D"),
                 Variant::Null(), Variant(44444444.0), 320.25);
      // The amount matches the debits of the two faulty movements before it, 75.50 + 320.25 =
      // 395.75. Totals therefore still balance, and the document fails on validation alone; change
      // one amount and the others must follow.
      w.Movement(c.code, faults, 2, last, QStringLiteral("250505"), QStringLiteral("C"),
                 Variant(kCentroSinRelacionada), Variant(44444444.0), 395.75);
    }
    database.Commit();
  } catch (...) {
    // Undoes both companies, not just the one being written, so a later call never meets a
    // half-filled company; the caller still gets the original error.
    database.Rollback();
    throw;
  }
}

} // namespace nm::generation
