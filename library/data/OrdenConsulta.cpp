/*
 * Swaps the ordering of a query by editing its SQL text and reopening it. EsListaOrden must accept
 * the list before VerOrden touches the query, because the list is pasted in as text.
 */
#include "library/data/OrdenConsulta.h"

#include "platform/Exception.h"

#include <QRegularExpression>

namespace nm::data {

bool EsListaOrden(const QString &pStFiltro) {
  if (pStFiltro.trimmed().isEmpty())
    return true;
  // Each item must match from end to end: "dbo.t.col desc" and "2" pass, "a b" fails, and so does
  // the empty item in "a,,b".
  static const QRegularExpression item(
      QStringLiteral("^\\s*(?:\\d+|[A-Za-z_][A-Za-z0-9_$#]*(?:\\.[A-Za-z_][A-Za-z0-9_$#]*){0,2})"
                     "(?:\\s+(?:ASC|DESC))?\\s*$"),
      QRegularExpression::CaseInsensitiveOption);
  const QStringList items = pStFiltro.split(u',');
  for (const QString &i : items)
    if (!item.match(i).hasMatch())
      return false;
  return true;
}

void VerOrden(SQuery &pQuery, const QString &pStFiltro) {
  if (!EsListaOrden(pStFiltro))
    throw EDatabaseError(
        QStringLiteral("Lista de ordenamiento no válida: '%1'. Se esperan nombres o posiciones de "
                       "columnas separados por comas, cada uno seguido o no de ASC o DESC")
            .arg(pStFiltro));
  pQuery.Close();
  const QString text = pQuery.SQLText();
  // Searched ignoring case in place, as an upper-cased copy would find it.
  const qsizetype at = text.indexOf(QStringLiteral("ORDER BY"), 0, Qt::CaseInsensitive);
  // Without an ORDER BY the SQL stays as it is and the new clause is simply appended.
  if (at >= 0) {
    const QString before = text.left(at);
    pQuery.ClearSQL();
    pQuery.AddSQL(before);
  }
  if (!pStFiltro.trimmed().isEmpty())
    pQuery.AddSQL(QStringLiteral(" ORDER BY ") + pStFiltro);
  pQuery.Open();
}

} // namespace nm::data
