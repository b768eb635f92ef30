#pragma once

// The statement catalogue: every statement the application server runs, nothing else, and the
// texts the screen's and the library's datasets send for them (each written once, here). A provider
// serves one or more registered SELECTs; EjecutarSQL runs the registered deletions. What a client
// sends as SQL text only picks one of them: it must equal a registered text once white space runs
// are made one space and the ends trimmed, or the call is refused and nothing runs. Values always
// travel as bound parameters.
//
// Parameter rules tie the values to the instance's login: a company parameter must name the
// company logged into (some providers take 0 for it), a session parameter a session of the
// logged-in user and company, a user parameter the logged-in user; a login parameter is filled
// by the server from the login and cannot be sent.

#include "framework/data/Field.h"
#include "framework/data/Params.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace nm {

enum class TParamRule {
  None,
  Company,       // must be the logged-in company
  CompanyOrZero, // 0 (or no value) stands for the logged-in company
  Session,       // a session of the logged-in user and company
  User,          // the logged-in user (trimmed, without regard to case); no value: free
  LoginUser,     // filled from the login; the client may not send it
  LoginCompany,  // the logged-in company, filled by the server; the client may not send it
};

struct TParamDef {
  QString name;
  TFieldType type = TFieldType::ftUnknown;
  TParamRule rule = TParamRule::None;
};

struct TStatementDef {
  // The text as the client sends it.
  QString text;
  std::vector<TParamDef> params;
  // What runs, when it is more than the client's text (a condition the server adds, such as the
  // logged-in company); empty: the text itself.
  QString runText{};
  // The client's text as its lines (the screen's datasets send them one per line); `text` is
  // them joined by blanks.
  QStringList lines{};
  const QString &RunText() const { return runText.isEmpty() ? text : runText; }
  // The client's text as a dataset's command text sends it: each line followed by CR LF.
  QString CommandText() const {
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
  }
};

// The parameter of the logged-in company in every condition the server adds or runs for it.
inline const QString kLoginCompanyParam = QStringLiteral("P_COD_EMPR");

struct TProviderDef {
  QString name;
  std::vector<TStatementDef> statements; // the first is the default (empty command text)
  // Types of the columns, by name; columns not listed take the database's type.
  TFieldDefs fields;
  // Needs a company in the login (every provider but the user's company list).
  bool needsCompany = true;
};

const std::vector<TProviderDef> &ServerProviders();
const TProviderDef *FindProvider(const QString &name);

// Statements of EjecutarSQL; their parameters are the statement data's elements 1.. in order.
const std::vector<TStatementDef> &ExecutableStatements();

// The registered statement a client's text stands for, or nullptr.
const TStatementDef *MatchStatement(const std::vector<TStatementDef> &statements,
                                    const QString &clientText);

// The cleanups of a run's traces that EjecutarSQL runs: the error log detail (GN_DLOGE), the
// error log (GN_LOGPR), the process registry (GN_RGPRO).
const TStatementDef &DeleteLogDetailStatement();
const TStatementDef &DeleteLogStatement();
const TStatementDef &DeleteProcessRegistryStatement();

} // namespace nm
