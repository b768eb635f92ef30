#pragma once

// Client filter expressions of datasets: comparisons of fields with literals, combined with AND,
// OR, NOT and parentheses. Compiled once, evaluated per record.

#include "framework/data/FieldDefs.h"

#include <QString>

#include <functional>
#include <memory>

namespace nm {

class TFilterExpression {
public:
  // Field values of the record under test, by field index.
  using TFieldReader = std::function<Variant(int fieldIndex)>;

  // EDatabaseError «Filtro no válido: ...» for a bad expression or an unknown field.
  TFilterExpression(const QString &text, const TFieldDefs &defs);
  ~TFilterExpression();

  bool Matches(const TFieldReader &read) const;

  struct Node;

private:
  std::unique_ptr<Node> root_;
};

} // namespace nm
