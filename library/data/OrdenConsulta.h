#pragma once

// Replacing the ordering clause of a query and running it again (VerOrden). The ordering list is
// written into the SQL text, so only an ordering list is accepted: column names or positions,
// optionally qualified, each optionally followed by ASC or DESC, separated by commas.

#include "framework/data/SQuery.h"

#include <QString>

namespace nm::data {

// Whether the text is blank or such an ordering list.
bool EsListaOrden(const QString &pStFiltro);

// Closes the query, cuts its SQL before the first ORDER BY (kept as one line), adds
// " ORDER BY " + pStFiltro when the list is not blank, and opens it. A list that is not an
// ordering list raises EDatabaseError before the query is touched; errors of opening reach the
// caller with the query closed on its new SQL.
void VerOrden(SQuery &pQuery, const QString &pStFiltro);

} // namespace nm::data
