#pragma once

// Field definitions (name, type, size, required) and the rules of a field's stored values: below
// the datasets, the row store and the filters, which all read them.

#include "framework/data/FieldTypes.h"
#include "platform/Variant.h"

#include <QString>

#include <vector>

namespace nm {

struct TFieldDef {
  QString Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0; // characters of a text field; 0 when the type has no size
  bool Required = false;
  // Numbered by the database on insert: left out of inserted columns, read back afterwards.
  bool AutoIncrement = false;
};

// Names are compared without regard to case.
class TFieldDefs {
public:
  TFieldDef &Add(const QString &name, TFieldType type, int size = 0, bool required = false);
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef &Items(int index);
  const TFieldDef &Items(int index) const;
  TFieldDef &operator[](int index) { return Items(index); }
  const TFieldDef &operator[](int index) const { return Items(index); }
  int IndexOf(const QString &name) const;
  void Clear() { items_.clear(); }

private:
  std::vector<TFieldDef> items_;
};

// Whether two stored values are the same: both null, same bytes, or equal variants of one kind.
bool SameValue(const Variant &a, const Variant &b);

// The value converted to the kind a field of that type stores; Null stays Null, Empty becomes Null.
Variant CoerceToFieldType(const Variant &value, TFieldType type, const QString &fieldName);

} // namespace nm
