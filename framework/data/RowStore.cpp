/*
 * Stores records by column: the field type picks a storage kind, and a column keeps its values in
 * the vector of that kind with a null flag per row beside it. A row's number indexes both, so each
 * append has to extend both, nulls included. Variants come in through Append or AppendRow, which
 * convert them to the field's type first; driver values come through AppendSql, which skips that
 * step except for Boolean and Any. AppendColumn and the Assign methods take whole columns at once.
 */
#include "framework/data/RowStore.h"

#include "framework/data/FieldDefs.h"
#include "framework/data/SqlValue.h"
#include "platform/Exception.h"

#include <QVariant>

#include <cstring>
#include <limits>

namespace nm {

// Field types that share a kind are stored alike, and AppendColumn can join them. ftByte fits
// Int16 because it ends at 255, while ftWord, which goes up to 65535, needs Int32. ftUnknown keeps
// whole variants.
TColumnKind ColumnKindOf(TFieldType type) {
  switch (type) {
  case TFieldType::ftSmallint:
  case TFieldType::ftShortint:
  case TFieldType::ftByte:
    return TColumnKind::Int16;
  case TFieldType::ftInteger:
  case TFieldType::ftWord:
  case TFieldType::ftLongWord:
  case TFieldType::ftAutoInc:
    return TColumnKind::Int32;
  case TFieldType::ftLargeint:
    return TColumnKind::Int64;
  case TFieldType::ftBoolean:
    return TColumnKind::Boolean;
  case TFieldType::ftFloat:
  case TFieldType::ftSingle:
  case TFieldType::ftCurrency:
  case TFieldType::ftBCD:
  case TFieldType::ftFMTBcd:
    return TColumnKind::Double;
  case TFieldType::ftDate:
  case TFieldType::ftTime:
  case TFieldType::ftDateTime:
  case TFieldType::ftTimeStamp:
    return TColumnKind::Date;
  case TFieldType::ftString:
  case TFieldType::ftFixedChar:
  case TFieldType::ftWideString:
  case TFieldType::ftMemo:
  case TFieldType::ftWideMemo:
    return TColumnKind::Text;
  case TFieldType::ftBlob:
    return TColumnKind::Bytes;
  case TFieldType::ftUnknown:
    break;
  }
  return TColumnKind::Any;
}

// Bytes per value in the buffer FixedData returns; 0 marks the kinds that have none: Text, Bytes
// and Any.
int FixedWidth(TColumnKind kind) {
  switch (kind) {
  case TColumnKind::Int16:
    return 2;
  case TColumnKind::Int32:
    return 4;
  case TColumnKind::Int64:
  case TColumnKind::Double:
  case TColumnKind::Date:
    return 8;
  case TColumnKind::Boolean:
    return 1;
  default:
    return 0;
  }
}

TColumn::TColumn(TFieldType type, QString fieldName)
    : type_(type), kind_(ColumnKindOf(type)), name_(std::move(fieldName)) {}

// row must be an existing row. The flag is read first because the slot of a null holds only a
// filler, which for text looks the same as an empty string.
Variant TColumn::Value(size_t row) const {
  if (nulls_[row])
    return Variant::Null();
  switch (kind_) {
  case TColumnKind::Int16:
    return Variant(i16_[row]);
  case TColumnKind::Int32:
    return Variant(i32_[row]);
  case TColumnKind::Int64:
    return Variant(i64_[row]);
  case TColumnKind::Boolean:
    return Variant(b_[row] != 0);
  case TColumnKind::Double:
    return Variant(f64_[row]);
  case TColumnKind::Date:
    return Variant::FromDate(f64_[row]);
  case TColumnKind::Text: {
    // ends_ holds where each row's bytes stop, and a row starts where the one before it stopped.
    // Rows ab, null and cde give the bytes abcde and the ends 2, 2 and 5, so row 2 reads 3 bytes
    // from offset 2.
    const uint32_t begin = row == 0 ? 0 : ends_[row - 1];
    return Variant(QString::fromUtf8(bytes_.data() + begin, ends_[row] - begin));
  }
  case TColumnKind::Bytes: {
    const uint32_t begin = row == 0 ? 0 : ends_[row - 1];
    return Variant(QByteArray(bytes_.data() + begin, ends_[row] - begin));
  }
  case TColumnKind::Any:
    return any_[row];
  }
  return Variant::Null();
}

// Does not look at the null flag: a null appended or overwritten here reads as 0, and so do the
// kinds that hold no integer. Callers have to test for null separately.
int64_t TColumn::Integer(size_t row) const {
  switch (kind_) {
  case TColumnKind::Int16:
    return i16_[row];
  case TColumnKind::Int32:
    return i32_[row];
  case TColumnKind::Int64:
    return i64_[row];
  case TColumnKind::Boolean:
    return b_[row] != 0 ? 1 : 0;
  default:
    return 0;
  }
}

// Fills the slot of a null so that later rows keep their index. Text and Bytes repeat the current
// end, which gives an empty range. The flag is left to AppendNull.
void TColumn::appendZero() {
  switch (kind_) {
  case TColumnKind::Int16:
    i16_.push_back(0);
    break;
  case TColumnKind::Int32:
    i32_.push_back(0);
    break;
  case TColumnKind::Int64:
    i64_.push_back(0);
    break;
  case TColumnKind::Boolean:
    b_.push_back(0);
    break;
  case TColumnKind::Double:
  case TColumnKind::Date:
    f64_.push_back(0);
    break;
  case TColumnKind::Text:
  case TColumnKind::Bytes:
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
    break;
  case TColumnKind::Any:
    any_.push_back(Variant::Null());
    break;
  }
}

void TColumn::AppendNull() {
  nulls_.push_back(true);
  appendZero();
}

// Offsets are 32-bit, so the limit is tested before anything is added, and a refused value leaves
// the column unchanged. It writes the null flag as well, so callers must not add one.
void TColumn::appendBytes(const char *data, size_t size) {
  if (bytes_.size() + size > std::numeric_limits<uint32_t>::max())
    throw EDatabaseError(
        QStringLiteral("El campo '%1' supera los 4 GB de texto que un conjunto de datos guarda")
            .arg(name_));
  bytes_.append(data, size);
  ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  nulls_.push_back(false);
}

void TColumn::appendText(QStringView text) {
  // Most texts of the suite are ASCII: copied byte by byte without a temporary.
  const qsizetype n = text.size();
  const char16_t *u = text.utf16();
  qsizetype i = 0;
  while (i < n && u[i] < 0x80)
    ++i;
  // Below 0x80 a UTF-16 unit and its UTF-8 byte have the same value, so n is also the byte count.
  // Empty text takes this branch too, adding an end but no bytes.
  if (i == n) {
    if (bytes_.size() + static_cast<size_t>(n) > std::numeric_limits<uint32_t>::max())
      throw EDatabaseError(
          QStringLiteral("El campo '%1' supera los 4 GB de texto que un conjunto de datos guarda")
              .arg(name_));
    const size_t at = bytes_.size();
    bytes_.resize(at + static_cast<size_t>(n));
    char *out = bytes_.data() + at;
    for (qsizetype k = 0; k < n; ++k)
      out[k] = static_cast<char>(u[k]);
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
    nulls_.push_back(false);
    return;
  }
  const QByteArray utf8 = text.toUtf8();
  appendBytes(utf8.constData(), static_cast<size_t>(utf8.size()));
}

void TColumn::Append(const Variant &value) {
  appendCoerced(CoerceToFieldType(value, type_, name_));
}

// Expects a value already converted to the field's type, which lets AppendRow convert a whole row
// beforehand. Text and Bytes return early because their helpers set the null flag; the other kinds
// get it at the end.
void TColumn::appendCoerced(const Variant &v) {
  if (v.IsNull() || v.IsEmpty()) {
    AppendNull();
    return;
  }
  switch (kind_) {
  case TColumnKind::Int16:
    i16_.push_back(v.AsSmallint());
    break;
  case TColumnKind::Int32:
    i32_.push_back(v.AsInteger());
    break;
  case TColumnKind::Int64:
    i64_.push_back(v.AsInt64());
    break;
  case TColumnKind::Boolean:
    b_.push_back(v.AsBoolean() ? 1 : 0);
    break;
  case TColumnKind::Double:
    f64_.push_back(v.AsDouble());
    break;
  case TColumnKind::Date:
    f64_.push_back(v.AsDate());
    break;
  case TColumnKind::Text:
    appendText(v.AsString());
    return;
  case TColumnKind::Bytes: {
    const QByteArray b = v.AsBytes();
    appendBytes(b.constData(), static_cast<size_t>(b.size()));
    return;
  }
  case TColumnKind::Any:
    any_.push_back(v);
    break;
  }
  nulls_.push_back(false);
}

void TColumn::AppendSql(const QVariant &value) {
  if (value.isNull() || !value.isValid()) {
    AppendNull();
    return;
  }
  switch (kind_) {
  case TColumnKind::Int16: {
    const int v = value.toInt();
    i16_.push_back(static_cast<int16_t>(v));
    break;
  }
  case TColumnKind::Int32:
    i32_.push_back(static_cast<int32_t>(value.toLongLong()));
    break;
  case TColumnKind::Int64:
    i64_.push_back(value.toLongLong());
    break;
  case TColumnKind::Double:
    f64_.push_back(value.toDouble());
    break;
  case TColumnKind::Date:
    f64_.push_back(StoredDateTime(value, name_));
    break;
  case TColumnKind::Text:
    // A QString inside the variant is read in place, without making another one per row; other
    // types go through toString.
    if (value.typeId() == QMetaType::QString) {
      appendText(*static_cast<const QString *>(value.constData()));
      return;
    }
    appendText(value.toString());
    return;
  case TColumnKind::Bytes: {
    const QByteArray b = value.toByteArray();
    appendBytes(b.constData(), static_cast<size_t>(b.size()));
    return;
  }
  case TColumnKind::Boolean:
  case TColumnKind::Any:
    // Append adds both the value and its flag, so this returns instead of reaching the flag below.
    Append(FromSqlValue(value, type_, name_));
    return;
  }
  nulls_.push_back(false);
}

// Works for fixed-width kinds only: a text of another length would shift the bytes and ends of
// every later row. The other kinds raise before the null flag changes. A null stores 0 beside its
// flag, as appendZero does.
void TColumn::Overwrite(size_t row, const Variant &value) {
  const Variant v = CoerceToFieldType(value, type_, name_);
  const bool null = v.IsNull() || v.IsEmpty();
  switch (kind_) {
  case TColumnKind::Int16:
    i16_[row] = null ? 0 : v.AsSmallint();
    break;
  case TColumnKind::Int32:
    i32_[row] = null ? 0 : v.AsInteger();
    break;
  case TColumnKind::Int64:
    i64_[row] = null ? 0 : v.AsInt64();
    break;
  case TColumnKind::Boolean:
    b_[row] = !null && v.AsBoolean() ? 1 : 0;
    break;
  case TColumnKind::Double:
    f64_[row] = null ? 0 : v.AsDouble();
    break;
  case TColumnKind::Date:
    f64_[row] = null ? 0 : v.AsDate();
    break;
  default:
    throw EDatabaseError(
        QStringLiteral("El campo '%1' no se puede reescribir en su lugar").arg(name_));
  }
  nulls_[row] = null;
}

// Needs the same kind, not the same field type. Values sit in the vector of that kind only, so the
// inserts for the other vectors add nothing.
void TColumn::AppendColumn(const TColumn &o) {
  if (o.kind_ != kind_)
    throw EDatabaseError(
        QStringLiteral("Columna '%1' de otra clase de valores").arg(name_)); // caller's fault
  nulls_.insert(nulls_.end(), o.nulls_.begin(), o.nulls_.end());
  i16_.insert(i16_.end(), o.i16_.begin(), o.i16_.end());
  i32_.insert(i32_.end(), o.i32_.begin(), o.i32_.end());
  i64_.insert(i64_.end(), o.i64_.begin(), o.i64_.end());
  b_.insert(b_.end(), o.b_.begin(), o.b_.end());
  f64_.insert(f64_.end(), o.f64_.begin(), o.f64_.end());
  if (kind_ == TColumnKind::Text || kind_ == TColumnKind::Bytes) {
    if (bytes_.size() + o.bytes_.size() > std::numeric_limits<uint32_t>::max())
      throw EDatabaseError(
          QStringLiteral("El campo '%1' supera los 4 GB de texto que un conjunto de datos guarda")
              .arg(name_));
    // The other column's ends count from its own start, so they move up by the bytes already here:
    // with 5 bytes held, its ends 2 and 6 become 7 and 11.
    const auto base = static_cast<uint32_t>(bytes_.size());
    bytes_.append(o.bytes_);
    ends_.reserve(ends_.size() + o.ends_.size());
    for (uint32_t e : o.ends_)
      ends_.push_back(base + e);
  }
  any_.insert(any_.end(), o.any_.begin(), o.any_.end());
}

// rows is the total to make room for, not the number to add. Text and Bytes reserve only their
// ends, since the row count does not tell how many bytes will come.
void TColumn::Reserve(size_t rows) {
  nulls_.reserve(rows);
  switch (kind_) {
  case TColumnKind::Int16:
    i16_.reserve(rows);
    break;
  case TColumnKind::Int32:
    i32_.reserve(rows);
    break;
  case TColumnKind::Int64:
    i64_.reserve(rows);
    break;
  case TColumnKind::Boolean:
    b_.reserve(rows);
    break;
  case TColumnKind::Double:
  case TColumnKind::Date:
    f64_.reserve(rows);
    break;
  case TColumnKind::Text:
  case TColumnKind::Bytes:
    ends_.reserve(rows);
    break;
  case TColumnKind::Any:
    any_.reserve(rows);
    break;
  }
}

// Nulls are in the buffer as ordinary values and can be told only by their flags. The pointer
// holds until the column next grows or is replaced.
const char *TColumn::FixedData() const {
  switch (kind_) {
  case TColumnKind::Int16:
    return reinterpret_cast<const char *>(i16_.data());
  case TColumnKind::Int32:
    return reinterpret_cast<const char *>(i32_.data());
  case TColumnKind::Int64:
    return reinterpret_cast<const char *>(i64_.data());
  case TColumnKind::Boolean:
    return reinterpret_cast<const char *>(b_.data());
  case TColumnKind::Double:
  case TColumnKind::Date:
    return reinterpret_cast<const char *>(f64_.data());
  default:
    return nullptr;
  }
}

namespace {
template <class T> void assign(std::vector<T> &out, const char *data, size_t bytes) {
  out.resize(bytes / sizeof(T));
  if (bytes > 0)
    std::memcpy(out.data(), data, bytes);
}
} // namespace

// Replaces the contents with a block laid out as FixedData gives it; nulls must bring one flag per
// value. Kinds without a fixed width return before the flags are touched, so such a column stays
// as it was.
void TColumn::AssignFixed(std::vector<bool> nulls, const char *data, size_t bytes) {
  switch (kind_) {
  case TColumnKind::Int16:
    assign(i16_, data, bytes);
    break;
  case TColumnKind::Int32:
    assign(i32_, data, bytes);
    break;
  case TColumnKind::Int64:
    assign(i64_, data, bytes);
    break;
  case TColumnKind::Boolean:
    assign(b_, data, bytes);
    break;
  case TColumnKind::Double:
  case TColumnKind::Date:
    assign(f64_, data, bytes);
    break;
  default:
    return;
  }
  nulls_ = std::move(nulls);
}

// Meant for Text and Bytes columns. ends must hold one rising offset per row, nulls included, and
// text must be UTF-8, because Value reads both as they stand.
void TColumn::AssignBytes(std::vector<bool> nulls, std::string bytes, std::vector<uint32_t> ends) {
  nulls_ = std::move(nulls);
  bytes_ = std::move(bytes);
  ends_ = std::move(ends);
}

void TColumn::AssignVariants(std::vector<bool> nulls, std::vector<Variant> values) {
  nulls_ = std::move(nulls);
  any_ = std::move(values);
}

// An estimate from the elements in use, not from capacity: flags count one bit each, and memory a
// variant points to is not included.
size_t TColumn::HeapBytes() const {
  return nulls_.size() / 8 + i16_.size() * 2 + i32_.size() * 4 + i64_.size() * 8 + b_.size() +
         f64_.size() * 8 + bytes_.size() + ends_.size() * 4 + any_.size() * sizeof(Variant);
}

TRowStore::TRowStore(const TFieldDefs &defs) {
  columns_.reserve(static_cast<size_t>(defs.Count()));
  for (int i = 0; i < defs.Count(); ++i)
    columns_.emplace_back(defs[i].DataType, defs[i].Name);
}

size_t TRowStore::AppendRow(const std::vector<Variant> &values) {
  const size_t row = RowCount();
  // Every value converted before any column grows: a refused value leaves the store as it was.
  std::vector<Variant> coerced(columns_.size(), Variant::Null());
  // A short row is filled up with nulls, and values beyond the last column are ignored.
  for (size_t c = 0; c < columns_.size() && c < values.size(); ++c)
    coerced[c] = CoerceToFieldType(values[c], columns_[c].Type(), columns_[c].FieldName());
  for (size_t c = 0; c < columns_.size(); ++c)
    columns_[c].appendCoerced(coerced[c]);
  // Without columns there are no flags to count rows by, so rows_ keeps the number.
  if (columns_.empty())
    ++rows_;
  return row;
}

std::vector<Variant> TRowStore::Row(size_t row) const {
  std::vector<Variant> out;
  out.reserve(columns_.size());
  for (const TColumn &c : columns_)
    out.push_back(c.Value(row));
  return out;
}

// Puts an empty column of the same type and name in place of each one, so the store takes the same
// rows afterwards.
void TRowStore::Clear() {
  for (TColumn &c : columns_)
    c = TColumn(c.Type(), c.FieldName());
  rows_ = 0;
}

void TRowStore::Reserve(size_t rows) {
  for (TColumn &c : columns_)
    c.Reserve(rows);
}

size_t TRowStore::HeapBytes() const {
  size_t n = 0;
  for (const TColumn &c : columns_)
    n += c.HeapBytes();
  return n;
}

} // namespace nm
