/*
 * Holds a statement's parameters as an ordered list and turns the :NAME markers of SQL into
 * placeholders. ParseSqlParams scans the text once and collects the names; AssignFromSql builds
 * the list from them, moving over parameters it already had, and callers then fill in values
 * through the setters. Each parameter carries a declared type beside its variant, and the two may
 * differ. Parameters are allocated one by one, so a reference to one survives additions to the
 * list.
 */
#include "framework/data/Params.h"

#include "platform/Exception.h"

namespace nm {

TParam::TParam(QString name, TFieldType type, TParamType kind)
    : name_(std::move(name)), type_(type), kind_(kind) {}

// A null leaves an unknown type unknown, so the first real value decides it. Once set, the type no
// longer follows the value: an ftDate parameter given an integer stays ftDate and keeps the
// integer variant.
void TParam::SetValue(const Variant &value) {
  value_ = value.IsEmpty() ? Variant::Null() : value;
  if (type_ != TFieldType::ftUnknown || value_.IsNull())
    return;
  switch (value_.VarType()) {
  case varSmallint:
    type_ = TFieldType::ftSmallint;
    break;
  case varInteger:
    type_ = TFieldType::ftInteger;
    break;
  case varInt64:
    type_ = TFieldType::ftLargeint;
    break;
  case varSingle:
  case varDouble:
    type_ = TFieldType::ftFloat;
    break;
  case varCurrency:
    type_ = TFieldType::ftCurrency;
    break;
  case varDate:
    type_ = TFieldType::ftDateTime;
    break;
  case varBoolean:
    type_ = TFieldType::ftBoolean;
    break;
  case varUString:
    type_ = TFieldType::ftString;
    break;
  default:
    if (value_.IsByteArray())
      type_ = TFieldType::ftBlob;
    break;
  }
}

void TParam::SetAsString(const QString &value) {
  type_ = TFieldType::ftString;
  value_ = Variant(value);
}

void TParam::SetAsSmallInt(int32_t value) {
  type_ = TFieldType::ftSmallint;
  // A 16-bit parameter keeps the low 16 bits, read as signed (70000 becomes 4464).
  value_ = Variant(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value))));
}

void TParam::SetAsInteger(int32_t value) {
  type_ = TFieldType::ftInteger;
  value_ = Variant(value);
}

void TParam::SetAsFloat(double value) {
  type_ = TFieldType::ftFloat;
  value_ = Variant(value);
}

void TParam::SetAsDate(TDateTime value) {
  type_ = TFieldType::ftDate;
  value_ = Variant::FromDate(value);
}

void TParam::SetAsDateTime(TDateTime value) {
  type_ = TFieldType::ftDateTime;
  value_ = Variant::FromDate(value);
}

void TParam::SetAsBoolean(bool value) {
  type_ = TFieldType::ftBoolean;
  value_ = Variant(value);
}

void TParam::SetAsBlob(const QByteArray &value) {
  type_ = TFieldType::ftBlob;
  value_ = Variant(value);
}

// The readers test IsNull first, so a null parameter reads as empty text, zero or false; ask
// IsNull where that differs from a real value.
QString TParam::AsString() const {
  return IsNull() ? QString() : value_.AsString();
}
int32_t TParam::AsInteger() const {
  return IsNull() ? 0 : value_.AsInteger();
}
double TParam::AsFloat() const {
  return IsNull() ? 0.0 : value_.AsDouble();
}
TDateTime TParam::AsDateTime() const {
  return IsNull() ? 0.0 : value_.AsDate();
}
bool TParam::AsBoolean() const {
  return IsNull() ? false : value_.AsBoolean();
}

TParams::TParams(const TParams &other) {
  items_.reserve(other.items_.size());
  for (const auto &p : other.items_)
    items_.push_back(std::make_unique<TParam>(*p));
}

// Copies first and moves in afterwards, so a copy that throws leaves this list as it was.
// References to the old parameters end here.
TParams &TParams::operator=(const TParams &other) {
  if (this != &other) {
    TParams copy(other);
    items_ = std::move(copy.items_);
  }
  return *this;
}

TParam &TParams::Items(int index) {
  if (index < 0 || index >= Count())
    throw EDatabaseError(
        QStringLiteral("Índice de parámetro fuera de rango (%1 de %2)").arg(index).arg(Count()));
  return *items_[static_cast<size_t>(index)];
}

const TParam &TParams::Items(int index) const {
  return const_cast<TParams *>(this)->Items(index);
}

TParam *TParams::FindParam(const QString &name) {
  for (auto &p : items_)
    if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
      return p.get();
  return nullptr;
}

const TParam *TParams::FindParam(const QString &name) const {
  return const_cast<TParams *>(this)->FindParam(name);
}

TParam &TParams::ParamByName(const QString &name) {
  if (TParam *p = FindParam(name))
    return *p;
  throw EDatabaseError(QStringLiteral("Parámetro '%1' no encontrado").arg(name));
}

const TParam &TParams::ParamByName(const QString &name) const {
  return const_cast<TParams *>(this)->ParamByName(name);
}

TParam &TParams::CreateParam(TFieldType type, const QString &name, TParamType kind) {
  // An existing parameter keeps its value, unconverted, under the new type.
  if (TParam *p = FindParam(name)) {
    p->SetDataType(type);
    p->SetParamType(kind);
    return *p;
  }
  items_.push_back(std::make_unique<TParam>(name, type, kind));
  return *items_.back();
}

// Order follows the first appearance of each name. With A and B in the list, SQL naming :b, :C and
// :B gives B and C: B moves over with its value and spelling, C is new and A is dropped.
void TParams::AssignFromSql(const QString &sql) {
  const QStringList names = ParseSqlParams(sql).names;
  std::vector<std::unique_ptr<TParam>> next;
  for (const QString &name : names) {
    bool seen = false;
    for (const auto &p : next)
      seen = seen || p->Name().compare(name, Qt::CaseInsensitive) == 0;
    if (seen)
      continue;
    std::unique_ptr<TParam> kept;
    // Entries moved out for an earlier name are null by now, hence the test of p.
    for (auto &p : items_)
      if (p && p->Name().compare(name, Qt::CaseInsensitive) == 0)
        kept = std::move(p);
    next.push_back(kept ? std::move(kept) : std::make_unique<TParam>(name));
  }
  items_ = std::move(next);
}

QStringList TParams::Names() const {
  QStringList out;
  for (const auto &p : items_)
    out << p->Name();
  return out;
}

namespace {
bool IsNameStart(QChar c) {
  return c.isLetter() || c == u'_';
}
bool IsNameChar(QChar c) {
  return c.isLetterOrNumber() || c == u'_';
}
} // namespace

// Copies the text through in one pass, replacing only markers. A=:X OR B=:Y OR C=:X becomes A=? OR
// B=? OR C=? with the names X, Y, X; the numbered form gives $1, $2 and $3, so a repeated name
// gets a new number.
TParsedSql ParseSqlParams(const QString &sql, TPlaceholders form) {
  TParsedSql out;
  out.sql.reserve(sql.size());
  const qsizetype n = sql.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = sql[i];
    if (c == u'\'' || c == u'"') {
      // Quoted text or identifier, with doubled quotes inside.
      const QChar q = c;
      out.sql += c;
      ++i;
      while (i < n) {
        out.sql += sql[i];
        if (sql[i] == q) {
          // Two quotes together stand for one quote inside the text, so 'it''s :X' stays quoted to
          // its end and :X is no marker.
          if (i + 1 < n && sql[i + 1] == q) {
            out.sql += sql[i + 1];
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      continue;
    }
    if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
      while (i < n && sql[i] != u'\n')
        out.sql += sql[i++];
      continue;
    }
    if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
      const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
      const qsizetype stop = end < 0 ? n : end + 2;
      out.sql += sql.mid(i, stop - i);
      i = stop;
      continue;
    }
    if (c == u':') {
      // Taken before the marker test, or the second colon of X::date would start a marker named
      // date.
      if (i + 1 < n && sql[i + 1] == u':') {
        out.sql += QStringLiteral("::");
        i += 2;
        continue;
      }
      if (i + 1 < n && IsNameStart(sql[i + 1])) {
        qsizetype j = i + 1;
        while (j < n && IsNameChar(sql[j]))
          ++j;
        out.names << sql.mid(i + 1, j - i - 1);
        // The name is already in the list, so its size is this marker's number, counting from 1.
        if (form == TPlaceholders::Numbered)
          out.sql += u'$' + QString::number(out.names.size());
        else
          out.sql += u'?';
        i = j;
        continue;
      }
    }
    out.sql += c;
    ++i;
  }
  return out;
}

} // namespace nm
