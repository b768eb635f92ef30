#pragma once

// Rows held by column, the way datasets keep them and record packets carry them: one typed
// column per field (16-, 32- and 64-bit integers, Booleans, doubles, dates, texts in UTF-8, byte
// strings; variants only for a field of no known type) and a bit per row for null. A row of the
// preview takes about its own bytes instead of a variant (40 bytes and a heap block) per value.
//
// Rows are only appended; a dataset that changes a row appends the new version and points its
// row at it, so a row number stays valid for the life of the store.
//
// Threading: a store belongs to the thread that fills it; nothing here is locked.

#include "framework/data/FieldTypes.h"
#include "platform/Variant.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QVariant;

namespace nm {

class TFieldDefs;

// How a column keeps its values.
enum class TColumnKind : uint8_t { Int16, Int32, Int64, Boolean, Double, Date, Text, Bytes, Any };

// The kind that holds the values of a field type as the datasets give them (CoerceToFieldType).
TColumnKind ColumnKindOf(TFieldType type);
// Bytes one value of a fixed-width kind takes (0 for texts, byte strings and variants).
int FixedWidth(TColumnKind kind);

class TColumn {
public:
  TColumn(TFieldType type, QString fieldName);

  TFieldType Type() const { return type_; }
  TColumnKind Kind() const { return kind_; }
  const QString &FieldName() const { return name_; }
  size_t Size() const { return nulls_.size(); }
  bool IsNull(size_t row) const { return nulls_[row]; }
  // The value as the field's kind gives it (a 16-bit integer, a date, a text...); Null for null.
  Variant Value(size_t row) const;
  // A value of a row that is not null, without a variant: Integer for the integer kinds and
  // Booleans (0 or 1), Double for doubles and dates (the serial).
  int64_t Integer(size_t row) const;
  double Double(size_t row) const { return f64_[row]; }

  // Converted to the field's kind first (EDatabaseError or EVariantTypeCastError for a value
  // that is not one, as CoerceToFieldType).
  void Append(const Variant &value);
  void AppendNull();
  // A value read from the database (QSqlQuery::value), converted once, straight into the column:
  // dates from the stored text, a timestamp or a serial (EConvertError naming the field for a
  // text that is no date), as FromSqlValue.
  void AppendSql(const QVariant &value);
  // Replaces a row's value where it stands, converted first; only for the fixed-width kinds
  // (EDatabaseError for the others). For the numbers a database gives a row it has just
  // written, where no other version of that row refers to the old value.
  void Overwrite(size_t row, const Variant &value);
  // Every row of a column of the same kind.
  void AppendColumn(const TColumn &other);
  void Reserve(size_t rows);

  // The raw parts, for the wire. Fixed-width kinds: Size() values of FixedWidth(Kind()) bytes,
  // null rows zero. Texts and byte strings: their bytes one after the other (texts in UTF-8),
  // and the end offset of each row's bytes.
  const std::vector<bool> &Nulls() const { return nulls_; }
  const char *FixedData() const;
  const std::string &Bytes() const { return bytes_; }
  const std::vector<uint32_t> &Ends() const { return ends_; }
  const std::vector<Variant> &Variants() const { return any_; }
  // Filled from the wire: rows values (each already checked to be of the column's kind).
  void AssignFixed(std::vector<bool> nulls, const char *data, size_t bytes);
  void AssignBytes(std::vector<bool> nulls, std::string bytes, std::vector<uint32_t> ends);
  void AssignVariants(std::vector<bool> nulls, std::vector<Variant> values);

  // Bytes the column holds (its arrays' sizes; what it keeps resident).
  size_t HeapBytes() const;

private:
  friend class TRowStore;
  // A value already of the field's kind.
  void appendCoerced(const Variant &value);
  void appendText(QStringView text);
  void appendBytes(const char *data, size_t size);
  void appendZero();

  TFieldType type_;
  TColumnKind kind_;
  QString name_;
  std::vector<bool> nulls_;
  std::vector<int16_t> i16_;
  std::vector<int32_t> i32_;
  std::vector<int64_t> i64_;
  std::vector<uint8_t> b_;
  std::vector<double> f64_; // doubles and dates
  std::string bytes_;
  std::vector<uint32_t> ends_;
  std::vector<Variant> any_;
};

// Columns of the same number of rows, one per field definition.
class TRowStore {
public:
  TRowStore() = default;
  explicit TRowStore(const TFieldDefs &defs);

  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  size_t RowCount() const { return columns_.empty() ? rows_ : columns_.front().Size(); }
  TColumn &Column(int index) { return columns_[static_cast<size_t>(index)]; }
  const TColumn &Column(int index) const { return columns_[static_cast<size_t>(index)]; }
  void AddColumn(TColumn column) { columns_.push_back(std::move(column)); }

  Variant Value(size_t row, int column) const { return Column(column).Value(row); }
  // One value per column (missing ones null); returns the new row's number.
  size_t AppendRow(const std::vector<Variant> &values);
  std::vector<Variant> Row(size_t row) const;
  void Clear();
  void Reserve(size_t rows);
  size_t HeapBytes() const;

private:
  std::vector<TColumn> columns_;
  size_t rows_ = 0; // rows of a store without columns
};

} // namespace nm
