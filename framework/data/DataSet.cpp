/*
 * Keeps a dataset in memory with a cursor, an edit buffer, a filter and a change log. Row versions
 * sit in store_; rows_ lists the current version of each row, view_ holds the positions in rows_
 * that pass the filter, and cur_ is a position in view_. An edit is collected in buffer_, and Post
 * appends it as a new version, so the original stays available. Changes go to DoApplyChanges at
 * once or, with cached updates, wait in changes_ for ApplyChangeLog or CancelUpdates. Fields hold
 * no values: they read and write the current record through the dataset.
 */
#include "framework/data/DataSet.h"

#include "framework/data/Filter.h"
#include "platform/DateFormat.h"
#include "platform/Exception.h"

namespace nm {

namespace {
// Folds case so that labels_ and visible_ match names as FindField does.
QString Key(const QString &name) {
  return name.toUpper();
}
bool IsClear(const Variant &v) {
  return v.IsNull() || v.IsEmpty();
}
} // namespace

TDataSet::TDataSet(QObject *owner) : QObject(owner) {}

TDataSet::~TDataSet() = default;

void TDataSet::CheckActive() const {
  if (!Active())
    throw EDatabaseError(
        QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado (%1)")
            .arg(Name()));
}

// Posts a pending edit instead of dropping it, so a mere move can run handlers, write to the
// database or throw.
void TDataSet::CheckBrowse(const char *) const {
  CheckActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
    const_cast<TDataSet *>(this)->Post();
}

void TDataSet::Open() {
  if (Active())
    return;
  if (BeforeOpen)
    BeforeOpen(*this);
  // Definitions that came from the source at the last opening are dropped so that it can give them
  // anew; those set by the caller stay.
  if (fieldDefsFromSource_)
    fieldDefs_.Clear();
  fieldDefsFromSource_ = fieldDefs_.Count() == 0;
  fields_.clear();
  store_ = TRowStore();
  rows_.clear();
  changes_.clear();
  view_.clear();
  cur_ = -1;
  try {
    if (!fieldDefsFromSource_)
      BindFields();
    DoOpen();
    // Binds again when DoOpen supplied the definitions: with none before and five after, fields_
    // is still empty here and five fields are made.
    if (fields_.empty() || static_cast<int>(fields_.size()) != fieldDefs_.Count())
      BindFields();
    state_ = TDataSetState::dsBrowse;
    CompileFilter();
  } catch (...) {
    // A source that fails or a filter that does not compile leaves the dataset closed, with
    // neither DoClose nor AfterOpen run.
    state_ = TDataSetState::dsInactive;
    fields_.clear();
    store_ = TRowStore();
    rows_.clear();
    filter_.reset();
    throw;
  }
  EnsureStore();
  // cur_ is -1 at this point; Rebuild clamps it to 0, the first accepted row, or leaves -1 when
  // there is none.
  Rebuild();
  bof_ = true;
  eof_ = view_.empty();
  emit dataSetChanged();
  if (AfterOpen)
    AfterOpen(*this);
  Scrolled();
}

// Does not post: an edit in progress goes with buffer_ and unapplied changes go with changes_.
void TDataSet::Close() {
  if (!Active())
    return;
  if (BeforeClose)
    BeforeClose(*this);
  DoClose();
  state_ = TDataSetState::dsInactive;
  buffer_.clear();
  store_ = TRowStore();
  rows_.clear();
  changes_.clear();
  view_.clear();
  fields_.clear();
  filter_.reset();
  cur_ = -1;
  bof_ = eof_ = true;
  emit dataSetChanged();
  if (AfterClose)
    AfterClose(*this);
}

// Keeps the record number, not the row: from row 8 of 10, a reload that brings 5 rows ends on row
// 5.
void TDataSet::Refresh() {
  CheckBrowse("Refresh");
  const int recNo = RecNo();
  Close();
  Open();
  if (recNo > 0 && !view_.empty())
    SetRecNo(std::min(recNo, RecordCount()));
}

// Makes new TField objects, so pointers to the earlier ones become invalid. Labels and visibility
// survive because they are kept by name outside the fields.
void TDataSet::BindFields() {
  fields_.clear();
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    auto f = std::make_unique<TField>(*this, i, fieldDefs_[i]);
    const QString key = Key(fieldDefs_[i].Name);
    if (labels_.contains(key))
      f->displayLabel_ = labels_.value(key);
    if (visible_.contains(key))
      f->visible_ = visible_.value(key);
    fields_.push_back(std::move(f));
  }
}

// A store that has rows is not replaced, since the ids in rows_ point into it.
void TDataSet::EnsureStore() {
  // The columns follow the field definitions, which a source may give only as it opens.
  if (store_.ColumnCount() != fieldDefs_.Count() && store_.RowCount() == 0)
    store_ = TRowStore(fieldDefs_);
}

// The row enters store_ and rows_ but not view_, so it is not visible until the next Rebuild. Open
// does that after DoOpen.
void TDataSet::AddRow(const std::vector<Variant> &values) {
  EnsureStore();
  rows_.push_back(static_cast<int32_t>(store_.AppendRow(values)));
}

void TDataSet::AddRows(TRowStore &&rows) {
  EnsureStore();
  const size_t first = store_.RowCount();
  // Read before the block is moved from.
  const size_t count = rows.RowCount();
  // An empty store takes over the whole block instead of copying it; otherwise the columns are
  // appended. New ids start at first: 20 rows added to 100 get ids 100 to 119.
  if (first == 0 && rows.ColumnCount() == store_.ColumnCount()) {
    store_ = std::move(rows);
  } else {
    for (int c = 0; c < store_.ColumnCount(); ++c)
      store_.Column(c).AppendColumn(rows.Column(c));
  }
  rows_.reserve(rows_.size() + count);
  for (size_t i = 0; i < count; ++i)
    rows_.push_back(static_cast<int32_t>(first + i));
}

// The change log is emptied too, so these rows are not sent to the database as deletions.
void TDataSet::RemoveAllRows() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
    Cancel();
  store_.Clear();
  rows_.clear();
  changes_.clear();
  Rebuild();
  bof_ = true;
  eof_ = true;
  emit dataSetChanged();
}

// The label is kept even if no such field exists yet; BindFields applies it once there is one.
void TDataSet::SetDisplayLabel(const QString &fieldName, const QString &label) {
  labels_[Key(fieldName)] = label;
  if (TField *f = FindField(fieldName))
    f->displayLabel_ = label;
  emit dataSetChanged();
}

void TDataSet::SetFieldVisible(const QString &fieldName, bool visible) {
  visible_[Key(fieldName)] = visible;
  if (TField *f = FindField(fieldName))
    f->visible_ = visible;
  emit dataSetChanged();
}

// ---- navigation ----

void TDataSet::Scrolled() {
  emit recordMoved();
  if (AfterScroll)
    AfterScroll(*this);
}

void TDataSet::First() {
  CheckBrowse("First");
  cur_ = view_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = view_.empty();
  Scrolled();
}

void TDataSet::Next() {
  CheckBrowse("Next");
  if (cur_ + 1 < static_cast<int>(view_.size())) {
    ++cur_;
    bof_ = false;
    eof_ = false;
    Scrolled();
  } else {
    // The cursor stays on the last row and only the flag changes, so a loop that runs until eof_
    // handles that row once.
    eof_ = true;
  }
}

void TDataSet::Prior() {
  CheckBrowse("Prior");
  if (cur_ > 0) {
    --cur_;
    bof_ = false;
    eof_ = false;
    Scrolled();
  } else {
    bof_ = true;
  }
}

void TDataSet::Last() {
  CheckBrowse("Last");
  // An empty view gives 0 - 1 = -1, the mark for no current row. Unlike Next on reaching the last
  // row, this sets eof_ at once.
  cur_ = static_cast<int>(view_.size()) - 1;
  eof_ = true;
  bof_ = view_.empty();
  Scrolled();
}

int TDataSet::RecordCount() const {
  return Active() ? static_cast<int>(view_.size()) : 0;
}

// Counts from 1; 0 stands for no record: closed, empty, or an insert that has no place among the
// rows yet.
int TDataSet::RecNo() const {
  if (!Active() || cur_ < 0)
    return 0;
  if (state_ == TDataSetState::dsInsert)
    return 0;
  return cur_ + 1;
}

void TDataSet::SetRecNo(int recNo) {
  CheckBrowse("RecNo");
  if (view_.empty())
    return;
  // Numbers out of range go to the nearest row: with 5 rows, 0 gives the first and 9 the fifth.
  cur_ = std::clamp(recNo, 1, static_cast<int>(view_.size())) - 1;
  bof_ = false;
  eof_ = false;
  Scrolled();
}

TField &TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount())
    throw EDatabaseError(QStringLiteral("Índice de campo fuera de rango (%1 de %2) en %3")
                             .arg(index)
                             .arg(FieldCount())
                             .arg(Name()));
  return *fields_[static_cast<size_t>(index)];
}

TField *TDataSet::FindField(const QString &name) const {
  for (const auto &f : fields_)
    if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
      return f.get();
  return nullptr;
}

TField &TDataSet::FieldByName(const QString &name) const {
  if (TField *f = FindField(name))
    return *f;
  throw EDatabaseError(QStringLiteral("Campo '%1' no encontrado en %2").arg(name, Name()));
}

Variant TDataSet::CurrentValue(int field) const {
  if (!Active() || field < 0 || field >= FieldCount())
    return Variant::Null();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
    return buffer_[static_cast<size_t>(field)];
  if (cur_ < 0 || cur_ >= static_cast<int>(view_.size()))
    return Variant::Null();
  // Two steps lead to the store: with rows_ {0, 7, 2} and view_ {1, 2}, cur_ 0 means position 1 of
  // rows_, hence store row 7.
  return store_.Value(
      static_cast<size_t>(rows_[static_cast<size_t>(view_[static_cast<size_t>(cur_)])]), field);
}

// Takes the value as it comes; TField::SetValue converts it beforehand. It stays in buffer_ until
// Post.
void TDataSet::SetCurrentValue(int field, const Variant &value) {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
    throw EDatabaseError(
        QStringLiteral("El conjunto de datos %1 no está en modo de edición o inserción")
            .arg(Name()));
  const TField &f = Fields(field);
  if (f.ReadOnly())
    throw EDatabaseError(QStringLiteral("El campo '%1' no se puede modificar").arg(f.FieldName()));
  buffer_[static_cast<size_t>(field)] = value;
  emit recordChanged();
}

Variant TDataSet::RowValue(int row, int field) const {
  if (!Active() || row < 0 || row >= static_cast<int>(view_.size()) || field < 0 ||
      field >= FieldCount())
    return Variant::Null();
  // The row under edit shows its unposted values. A row being inserted is not in view_ and so has
  // no number here.
  if (row == cur_ && state_ == TDataSetState::dsEdit)
    return buffer_[static_cast<size_t>(field)];
  return store_.Value(
      static_cast<size_t>(rows_[static_cast<size_t>(view_[static_cast<size_t>(row)])]), field);
}

// ---- locate ----

namespace {
bool KeyEquals(const Variant &value, const Variant &key, TLocateOptions options) {
  // Null matches only null, and is settled before any conversion is tried.
  if (IsClear(value) || IsClear(key))
    return IsClear(value) && IsClear(key);
  try {
    if (value.IsStr() || key.IsStr()) {
      const QString a = value.AsString();
      const QString b = key.AsString();
      const Qt::CaseSensitivity cs =
          (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
      // Compares the start of the text: key "Gar" finds "García". This applies even if only one
      // side is a string.
      if (options & loPartialKey)
        return a.startsWith(b, cs);
      if (value.IsStr() && key.IsStr())
        return a.compare(b, cs) == 0;
    }
    return value == key;
  } catch (const EVariantError &) {
    // A key that cannot be compared with the field's kind matches no row.
    return false;
  }
}
} // namespace

// Searches the filtered rows from the top and stops at the first match. A search without a match
// leaves the cursor alone.
bool TDataSet::Locate(const QString &keyFields, const Variant &keyValues, TLocateOptions options) {
  CheckBrowse("Locate");
  std::vector<int> idx;
  for (const QString &name : keyFields.split(u';', Qt::SkipEmptyParts))
    idx.push_back(FieldByName(name.trimmed()).Index());
  if (idx.empty())
    throw EDatabaseError(QStringLiteral("Locate sin campos clave en %1").arg(Name()));
  std::vector<Variant> keys;
  // A byte array is a single value, not a list of keys, and is kept whole.
  if (keyValues.IsArray() && !keyValues.IsByteArray()) {
    for (int i = keyValues.LowBound(); i <= keyValues.HighBound(); ++i)
      keys.push_back(keyValues.At(i));
  } else {
    keys.push_back(keyValues);
  }
  // Surplus values are ignored, but each key field needs one.
  if (keys.size() < idx.size())
    throw EDatabaseError(QStringLiteral("Locate en %1: %2 campos clave y %3 valores")
                             .arg(Name())
                             .arg(idx.size())
                             .arg(keys.size()));
  for (size_t r = 0; r < view_.size(); ++r) {
    const auto row = static_cast<size_t>(rows_[static_cast<size_t>(view_[r])]);
    bool all = true;
    for (size_t k = 0; k < idx.size() && all; ++k)
      all = KeyEquals(store_.Value(row, idx[k]), keys[k], options);
    if (all) {
      cur_ = static_cast<int>(r);
      bof_ = eof_ = false;
      Scrolled();
      return true;
    }
  }
  return false;
}

// ---- editing ----

void TDataSet::Append() {
  CheckBrowse("Append");
  buffer_.assign(static_cast<size_t>(FieldCount()), Variant::Null());
  // A position past the last visible row tells PostInsert to add at the end.
  insertAt_ = static_cast<int>(view_.size());
  state_ = TDataSetState::dsInsert;
  emit recordChanged();
}

void TDataSet::Insert() {
  CheckBrowse("Insert");
  buffer_.assign(static_cast<size_t>(FieldCount()), Variant::Null());
  // The new row goes before the current one. In an empty view, 0 equals the view's size, which
  // PostInsert treats as the end.
  insertAt_ = cur_ < 0 ? 0 : cur_;
  state_ = TDataSetState::dsInsert;
  emit recordChanged();
}

void TDataSet::Edit() {
  CheckActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
    return;
  // With nothing to edit an insert begins, so the state afterwards may be dsInsert.
  if (view_.empty() || cur_ < 0) {
    Insert();
    return;
  }
  // Edits a copy; the stored version is untouched, so Cancel only has to drop the buffer.
  buffer_ =
      store_.Row(static_cast<size_t>(rows_[static_cast<size_t>(view_[static_cast<size_t>(cur_)])]));
  state_ = TDataSetState::dsEdit;
}

void TDataSet::Cancel() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
    return;
  state_ = TDataSetState::dsBrowse;
  buffer_.clear();
  emit recordChanged();
}

void TDataSet::CheckRequired(const std::vector<Variant> &values) const {
  // An auto-increment field may be empty, as its number can come back from the database.
  for (const auto &f : fields_)
    if (f->Required() && !f->AutoIncrement() && IsClear(values[static_cast<size_t>(f->Index())]))
      throw EDatabaseError(QStringLiteral("El campo '%1' debe tener un valor").arg(f->FieldName()));
}

// insertAt is a position in view_; -1 adds the row at the end.
void TDataSet::PostInsert(std::vector<Variant> values, int insertAt) {
  TRecord rec;
  rec.values = std::move(values);
  rec.status = TUpdateStatus::usInserted;
  if (!cachedUpdates_) {
    // Written first: a refused row is not added and the insert can be corrected.
    DoApplyChanges({&rec}, fieldDefs_);
    for (const auto &[field, value] : rec.given)
      rec.values[static_cast<size_t>(field)] = value;
  }
  const auto id = static_cast<int32_t>(store_.AppendRow(rec.values));
  // The -1 says that an inserted row has no original version.
  if (cachedUpdates_)
    changes_[id] = {TUpdateStatus::usInserted, -1};
  state_ = TDataSetState::dsBrowse;
  buffer_.clear();
  if (insertAt >= 0 && insertAt < static_cast<int>(view_.size())) {
    // Translates the view position into one in rows_, which differ when rows are hidden: with
    // view_ {0, 3, 5}, insertAt 1 puts the row at position 3. Later positions shift by one, hence
    // the full Rebuild.
    const auto at = static_cast<size_t>(view_[static_cast<size_t>(insertAt)]);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), id);
    Rebuild(static_cast<int>(at));
    return;
  }
  // Added after every row: the view grows by it alone, as Rebuild would leave it.
  rows_.push_back(id);
  if (Accepts(id)) {
    view_.push_back(static_cast<int>(rows_.size() - 1));
    cur_ = static_cast<int>(view_.size()) - 1;
    bof_ = eof_ = false;
  } else {
    // The filter hides the new row: it is kept in rows_ while the cursor holds its place.
    cur_ = view_.empty() ? -1 : std::clamp(cur_, 0, static_cast<int>(view_.size()) - 1);
  }
}

void TDataSet::Post() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
    return;
  // Runs ahead of the required check, so a handler can still fill in missing values.
  if (BeforePost)
    BeforePost(*this);
  CheckRequired(buffer_);

  if (state_ == TDataSetState::dsInsert) {
    // Passes a copy of buffer_, so a refused insert still has its values.
    PostInsert(buffer_, insertAt_);
  } else {
    const auto at = static_cast<size_t>(view_[static_cast<size_t>(cur_)]);
    const int32_t old = rows_[at];
    if (!cachedUpdates_) {
      TRecord change;
      change.values = buffer_;
      change.original = store_.Row(static_cast<size_t>(old));
      change.status = TUpdateStatus::usModified;
      DoApplyChanges({&change}, fieldDefs_);
      // Read after the call, so a value that DoApplyChanges altered is what gets stored.
      rows_[at] = static_cast<int32_t>(store_.AppendRow(change.values));
    } else {
      const auto id = static_cast<int32_t>(store_.AppendRow(buffer_));
      TChange entry{TUpdateStatus::usModified, old};
      // The entry moves to the new id but keeps the first original: 4 edited to 9 and then to 12
      // leaves one entry, 12 with original 4. An inserted row that is edited stays usInserted, so
      // it is still sent as an insert.
      if (const auto it = changes_.find(old); it != changes_.end()) {
        entry = it->second;
        changes_.erase(it);
      }
      changes_[id] = entry;
      rows_[at] = id;
    }
    state_ = TDataSetState::dsBrowse;
    buffer_.clear();
    // The edit may have taken the row out of the filter; the cursor then keeps its view position
    // as far as rows remain.
    Rebuild(static_cast<int>(at));
  }
  emit dataSetChanged();
  if (AfterPost)
    AfterPost(*this);
}

// Without a BeforePost handler the row bypasses the edit buffer and goes straight to PostInsert.
void TDataSet::AppendRecord(std::vector<Variant> values) {
  CheckBrowse("AppendRecord");
  const size_t n = static_cast<size_t>(FieldCount());
  if (BeforePost) {
    // A handler may read and change the row before it is posted: through the edit buffer.
    Append();
    // Clear values are not assigned, so a read-only field left empty raises no error.
    for (size_t i = 0; i < n && i < values.size(); ++i)
      if (!IsClear(values[i]))
        fields_[i]->SetValue(values[i]);
    Post();
    return;
  }
  std::vector<Variant> &row = values;
  // Fits the row to the fields: with 4 fields, 2 values gain two nulls and a fifth value is cut
  // off.
  row.resize(n, Variant::Null());
  for (size_t i = 0; i < n; ++i) {
    if (IsClear(row[i]))
      continue;
    const TField &f = *fields_[i];
    if (f.ReadOnly())
      throw EDatabaseError(
          QStringLiteral("El campo '%1' no se puede modificar").arg(f.FieldName()));
    // A row written at once is given to the database as a field holds it; the store converts
    // each value to its field's kind on its own.
    if (!cachedUpdates_)
      row[i] = f.Coerce(row[i]);
  }
  CheckRequired(row);
  PostInsert(std::move(row), -1);
  emit dataSetChanged();
  if (AfterPost)
    AfterPost(*this);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (state_ == TDataSetState::dsEdit)
    Cancel();
  if (view_.empty() || cur_ < 0)
    throw EDatabaseError(
        QStringLiteral("No se puede eliminar: el conjunto de datos %1 está vacío").arg(Name()));
  const size_t at = static_cast<size_t>(view_[static_cast<size_t>(cur_)]);
  const int32_t id = rows_[at];
  const int keep = cur_;
  // Read before changes_[id] below, which creates an entry if there is none.
  const TUpdateStatus status = StatusOf(id);
  if (!cachedUpdates_) {
    TRecord change;
    change.values = store_.Row(static_cast<size_t>(id));
    change.original = change.values;
    change.status = TUpdateStatus::usDeleted;
    DoApplyChanges({&change}, fieldDefs_);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
  } else if (status == TUpdateStatus::usInserted) {
    // The row was only ever in the log, so removing it and its entry leaves nothing to send.
    changes_.erase(id);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    // The row stays in rows_, hidden by Accepts, so that it can be sent later or brought back. A
    // row modified earlier keeps its older original.
    TChange &entry = changes_[id];
    if (status == TUpdateStatus::usUnmodified)
      entry.original = id;
    entry.status = TUpdateStatus::usDeleted;
  }
  Rebuild();
  // The cursor lands on the row that followed: deleting the third of five leaves it on the former
  // fourth, deleting the last moves it to the new last.
  if (!view_.empty())
    cur_ = std::min(keep, static_cast<int>(view_.size()) - 1);
  eof_ = view_.empty();
  bof_ = view_.empty();
  emit dataSetChanged();
  Scrolled();
}

void TDataSet::DoApplyChanges(const std::vector<TRecord *> &, const TFieldDefs &) {}

// ---- filter ----

void TDataSet::SetFilter(const QString &text) {
  const QString previous = filterText_;
  filterText_ = text;
  // Otherwise the text is only stored, and an error in it appears at Open or SetFiltered.
  if (Active() && filtered_) {
    CheckBrowse("Filter");
    try {
      CompileFilter();
    } catch (...) {
      // CompileFilter has already dropped the old filter, so it is compiled again from the
      // previous text. view_ was not rebuilt and still fits it.
      filterText_ = previous;
      CompileFilter();
      throw;
    }
    Rebuild();
    First();
    emit dataSetChanged();
  }
}

void TDataSet::SetFiltered(bool on) {
  if (filtered_ == on)
    return;
  filtered_ = on;
  if (Active()) {
    CheckBrowse("Filtered");
    try {
      CompileFilter();
    } catch (...) {
      // Only switching on compiles an expression, so going back means having no filter.
      filtered_ = !on;
      filter_.reset();
      throw;
    }
    Rebuild();
    First();
    emit dataSetChanged();
  }
}

void TDataSet::CompileFilter() {
  filter_.reset();
  if (filtered_ && !filterText_.trimmed().isEmpty())
    filter_ = std::make_unique<TFilterExpression>(filterText_, fieldDefs_);
}

TUpdateStatus TDataSet::StatusOf(int32_t row) const {
  if (changes_.empty())
    return TUpdateStatus::usUnmodified;
  const auto it = changes_.find(row);
  return it == changes_.end() ? TUpdateStatus::usUnmodified : it->second.status;
}

TRecord TDataSet::RecordOf(int32_t row) const {
  TRecord rec;
  rec.values = store_.Row(static_cast<size_t>(row));
  if (const auto it = changes_.find(row); it != changes_.end()) {
    rec.status = it->second.status;
    if (it->second.original >= 0)
      rec.original = store_.Row(static_cast<size_t>(it->second.original));
  }
  return rec;
}

bool TDataSet::Accepts(int32_t row) const {
  if (StatusOf(row) == TUpdateStatus::usDeleted)
    return false;
  if (!filter_)
    return true;
  return filter_->Matches([this, row](int i) { return store_.Value(static_cast<size_t>(row), i); });
}

// keepRow is a position in rows_; its row becomes current if accepted. Otherwise cur_ is clamped:
// 6 with four rows left becomes 3. Since view_ holds positions, it must be rebuilt after rows are
// inserted into or erased from rows_. The flags change only when keepRow is found.
void TDataSet::Rebuild(int keepRow) {
  view_.clear();
  int keep = -1;
  view_.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (Accepts(rows_[i])) {
      if (static_cast<int>(i) == keepRow)
        keep = static_cast<int>(view_.size());
      view_.push_back(static_cast<int>(i));
    }
  }
  if (view_.empty()) {
    cur_ = -1;
  } else if (keep >= 0) {
    cur_ = keep;
  } else {
    cur_ = std::clamp(cur_, 0, static_cast<int>(view_.size()) - 1);
  }
  if (keep >= 0)
    bof_ = eof_ = false;
}

// ---- change log ----

void TDataSet::SetCachedUpdates(bool on) {
  if (cachedUpdates_ == on)
    return;
  // Entries left in the log would wait there while later posts went straight to the database.
  if (!on && UpdatesPending())
    throw EDatabaseError(
        QStringLiteral("%1 tiene cambios sin aplicar: aplíquelos o cancélelos antes").arg(Name()));
  cachedUpdates_ = on;
}

bool TDataSet::UpdatesPending() const {
  return ChangeCount() > 0;
}

int TDataSet::ChangeCount() const {
  return static_cast<int>(changes_.size());
}

void TDataSet::CancelUpdates() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
    Cancel();
  std::vector<int32_t> kept;
  kept.reserve(rows_.size());
  // With rows_ {0, 9, 5}, where 9 is a modification of 4 and 5 was inserted, kept becomes {0, 4}.
  // Deleted rows never left rows_, so they return to their old place.
  for (int32_t id : rows_) {
    const auto it = changes_.find(id);
    if (it == changes_.end()) {
      kept.push_back(id);
      continue;
    }
    if (it->second.status == TUpdateStatus::usInserted)
      continue;
    kept.push_back(it->second.original);
  }
  changes_.clear();
  rows_ = std::move(kept);
  Rebuild();
  emit dataSetChanged();
}

TUpdateStatus TDataSet::UpdateStatus() const {
  if (state_ == TDataSetState::dsInsert)
    return TUpdateStatus::usInserted;
  if (!Active() || cur_ < 0)
    return TUpdateStatus::usUnmodified;
  return StatusOf(rows_[static_cast<size_t>(view_[static_cast<size_t>(cur_)])]);
}

void TDataSet::ApplyChangeLog() {
  CheckBrowse("ApplyUpdates");
  // Deleted rows first, then inserted and modified ones, each in row order.
  std::vector<size_t> order;
  // Sending deletions first lets an inserted row reuse the key of a deleted one.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (StatusOf(rows_[i]) == TUpdateStatus::usDeleted)
      order.push_back(i);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const TUpdateStatus st = StatusOf(rows_[i]);
    if (st == TUpdateStatus::usInserted || st == TUpdateStatus::usModified)
      order.push_back(i);
  }
  if (order.empty())
    return;
  std::vector<TRecord> records;
  records.reserve(order.size());
  for (size_t i : order) {
    const int32_t id = rows_[i];
    if (StatusOf(id) == TUpdateStatus::usInserted) {
      // Written from the columns as they are kept.
      TRecord &rec = records.emplace_back();
      rec.status = TUpdateStatus::usInserted;
      // Refers to the stored row instead of copying it, so store_ must stay unchanged until
      // DoApplyChanges returns.
      rec.store = &store_;
      rec.row = id;
    } else {
      records.push_back(RecordOf(id));
    }
  }
  // The pointers are taken once records is complete, since its growth could move the elements.
  std::vector<TRecord *> changes;
  changes.reserve(records.size());
  for (TRecord &r : records)
    changes.push_back(&r);
  // If this throws, changes_ and rows_ are still intact and the updates can be applied again.
  DoApplyChanges(changes, fieldDefs_);
  // What the database gave (numbers of inserted rows) becomes the rows' values: in place where
  // the column holds a number (no other version of an inserted row exists), as a new version of
  // the row otherwise.
  for (size_t k = 0; k < order.size(); ++k) {
    TRecord &rec = records[k];
    if (rec.status != TUpdateStatus::usInserted || rec.given.empty())
      continue;
    const auto row = static_cast<size_t>(rec.row);
    // A single given value for a column without fixed width sends the whole row the other way.
    bool inPlace = true;
    for (const auto &[field, value] : rec.given)
      inPlace = inPlace && FixedWidth(store_.Column(field).Kind()) > 0;
    if (inPlace) {
      for (const auto &[field, value] : rec.given)
        store_.Column(field).Overwrite(row, value);
      continue;
    }
    std::vector<Variant> values = store_.Row(row);
    for (const auto &[field, value] : rec.given)
      values[static_cast<size_t>(field)] = value;
    // The new id has no entry in changes_, so the pass below counts it as unmodified and keeps it.
    rows_[order[k]] = static_cast<int32_t>(store_.AppendRow(values));
  }
  std::vector<int32_t> kept;
  kept.reserve(rows_.size());
  for (int32_t id : rows_)
    if (StatusOf(id) != TUpdateStatus::usDeleted)
      kept.push_back(id);
  // Cleared only now, because the pass above needs the log to recognise deleted rows.
  changes_.clear();
  rows_ = std::move(kept);
  Rebuild();
  emit dataSetChanged();
}

// ---- TField: a view of its dataset's current record ----

TField::TField(TDataSet &dataSet, int index, const TFieldDef &def)
    : dataSet_(&dataSet), index_(index), def_(def) {}

void TField::SetDisplayLabel(const QString &label) {
  dataSet_->SetDisplayLabel(def_.Name, label);
}

void TField::SetVisible(bool on) {
  dataSet_->SetFieldVisible(def_.Name, on);
}

void TField::SetAutoIncrement(bool on) {
  // CheckRequired reads the field's copy, while the dataset's definition carries the setting over
  // to the next BindFields.
  def_.AutoIncrement = on;
  if (index_ < dataSet_->FieldDefs().Count())
    dataSet_->FieldDefs()[index_].AutoIncrement = on;
}

Variant TField::Value() const {
  return dataSet_->CurrentValue(index_);
}

bool TField::IsNull() const {
  const Variant v = Value();
  return v.IsNull() || v.IsEmpty();
}

QString TField::AsString() const {
  const Variant v = Value();
  if (v.IsNull() || v.IsEmpty())
    return QString();
  // Bytes are read as UTF-8, the reverse of what AsBytes does with text.
  if (v.IsByteArray())
    return QString::fromUtf8(v.AsBytes());
  return v.AsString();
}

int32_t TField::AsInteger() const {
  const Variant v = Value();
  return v.IsNull() || v.IsEmpty() ? 0 : v.AsInteger();
}

double TField::AsFloat() const {
  const Variant v = Value();
  return v.IsNull() || v.IsEmpty() ? 0.0 : v.AsDouble();
}

TDateTime TField::AsDateTime() const {
  const Variant v = Value();
  // Null reads as 0.0, so a caller that must tell it from a stored zero asks IsNull.
  return v.IsNull() || v.IsEmpty() ? 0.0 : v.AsDate();
}

bool TField::AsBoolean() const {
  const Variant v = Value();
  return v.IsNull() || v.IsEmpty() ? false : v.AsBoolean();
}

QByteArray TField::AsBytes() const {
  const Variant v = Value();
  if (v.IsNull() || v.IsEmpty())
    return QByteArray();
  if (v.IsByteArray())
    return v.AsBytes();
  return v.AsString().toUtf8();
}

QString TField::DisplayText() const {
  const Variant v = Value();
  if (v.IsNull() || v.IsEmpty())
    return QString();
  if (def_.DataType == TFieldType::ftBlob)
    return QStringLiteral("(BLOB)");
  if (def_.DataType == TFieldType::ftDate)
    return DateToStr(v.AsDate());
  return AsString();
}

Variant TField::Coerce(const Variant &value) const {
  return CoerceToFieldType(value, def_.DataType, def_.Name);
}

void TField::SetValue(const Variant &value) {
  // Coerce runs first, so if it throws the edit buffer is unchanged.
  dataSet_->SetCurrentValue(index_, Coerce(value));
}

} // namespace nm
