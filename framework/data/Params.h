#pragma once

// Ordered, typed parameters of a statement or a dataset, bound to SQL by name. The typed setters
// set the declared type as well as the value, so a statement binds what the caller meant (a date
// as a date, 16 bits as 16 bits) whatever the variant's own kind.

#include "framework/data/FieldTypes.h"
#include "platform/Variant.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace nm {

class TParam {
public:
  TParam(QString name, TFieldType type = TFieldType::ftUnknown,
         TParamType kind = TParamType::ptInput);

  const QString &Name() const { return name_; }
  TFieldType DataType() const { return type_; }
  void SetDataType(TFieldType type) { type_ = type; }
  TParamType ParamType() const { return kind_; }
  void SetParamType(TParamType kind) { kind_ = kind; }

  // Null until a value is given; Clear makes it null again (the type stays).
  bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
  void Clear() { value_ = Variant::Null(); }
  const Variant &Value() const { return value_; }
  // Sets the value as it is; an unknown declared type takes the variant's kind.
  void SetValue(const Variant &value);

  // Typed setters: value converted, declared type set (16-bit keeps the low 16 bits as signed).
  void SetAsString(const QString &value);
  void SetAsSmallInt(int32_t value);
  void SetAsInteger(int32_t value);
  void SetAsFloat(double value);
  void SetAsDate(TDateTime value);
  void SetAsDateTime(TDateTime value);
  void SetAsBoolean(bool value);
  void SetAsBlob(const QByteArray &value);

  QString AsString() const;
  int32_t AsInteger() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;

private:
  QString name_;
  TFieldType type_;
  TParamType kind_;
  Variant value_ = Variant::Null();
};

// Parameters keep their order; names are compared without regard to case, as SQL does.
class TParams {
public:
  TParams() = default;
  TParams(const TParams &other);
  TParams &operator=(const TParams &other);
  TParams(TParams &&) noexcept = default;
  TParams &operator=(TParams &&) noexcept = default;

  int Count() const { return static_cast<int>(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }
  // 0-based; EDatabaseError outside the list.
  TParam &Items(int index);
  const TParam &Items(int index) const;
  TParam &operator[](int index) { return Items(index); }
  const TParam &operator[](int index) const { return Items(index); }

  TParam *FindParam(const QString &name);
  const TParam *FindParam(const QString &name) const;
  // EDatabaseError «Parámetro 'X' no encontrado» when missing.
  TParam &ParamByName(const QString &name);
  const TParam &ParamByName(const QString &name) const;

  // Adds a parameter, or returns the one of that name (its type and kind updated).
  TParam &CreateParam(TFieldType type, const QString &name, TParamType kind = TParamType::ptInput);
  void Clear() { items_.clear(); }

  // Rebuilds the list from the parameter names of the SQL, keeping the type and value of every
  // parameter that was there before; new ones are untyped null inputs.
  void AssignFromSql(const QString &sql);

  // Value list of the parameters, in order (for remote calls and logs).
  QStringList Names() const;

private:
  std::vector<std::unique_ptr<TParam>> items_;
};

// The SQL with every ":NAME" marker outside quotes and comments replaced by "?" (or by "$1",
// "$2"... in order, PostgreSQL's own form) and the names in order of appearance (a name used twice
// appears twice). "::" (a PostgreSQL cast) is kept.
struct TParsedSql {
  QString sql;
  QStringList names;
};
enum class TPlaceholders { Question, Numbered };
TParsedSql ParseSqlParams(const QString &sql, TPlaceholders form = TPlaceholders::Question);

} // namespace nm
