#pragma once

// TDataSet: the dataset interface shared by SQuery and SClientDataSet, so screens, grids, the
// report and the monitor take any of them. Rows are held in memory once opened; navigation,
// editing, the client filter, Locate and the change log of cached updates live here, and each
// kind of dataset only says how rows are read (DoOpen) and, when it has a database behind it,
// how a change is written (DoApplyChanges).
//
// Threading: a dataset belongs to the thread that uses it; nothing here is locked.

#include "framework/data/Field.h"
#include "framework/data/Params.h"
#include "framework/data/RowStore.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace nm {

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum class TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

enum TLocateOption : unsigned { loCaseInsensitive = 1u, loPartialKey = 2u };
using TLocateOptions = unsigned;

// One row as DoApplyChanges is given it. A row being posted, changed or deleted comes with its
// values in field order and, for the change log, the values it was read with. An inserted row of
// the change log comes as the dataset keeps it, by column (its store and row number, `values`
// left empty), so a writer binds its values straight from the columns.
// The values the database gave the row as it was written (its auto-increment numbers) go to
// `given`, and the row takes them once the whole change is written.
struct TRecord {
  std::vector<Variant> values;
  std::vector<Variant> original;
  TUpdateStatus status = TUpdateStatus::usUnmodified;
  const TRowStore *store = nullptr;
  int32_t row = -1;
  std::vector<std::pair<int, Variant>> given;
};

class TFilterExpression;

class TDataSet : public QObject {
  Q_OBJECT

public:
  using TDataSetNotifyEvent = std::function<void(TDataSet &)>;

  explicit TDataSet(QObject *owner = nullptr);
  ~TDataSet() override;

  // Component name, used by error messages ("la consulta QryNmIcEnt").
  QString Name() const { return objectName(); }
  void SetName(const QString &name) { setObjectName(name); }

  void Open();
  void Close();
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool on) { on ? Open() : Close(); }
  TDataSetState State() const { return state_; }
  // Closes and opens again, staying on the same record number when there still is one.
  void Refresh();

  // Navigation over the visible rows (those the filter lets through).
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  int RecordCount() const;
  bool IsEmpty() const { return RecordCount() == 0; }
  // 1-based position of the current record; 0 when there is none.
  int RecNo() const;
  void SetRecNo(int recNo);

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField &Fields(int index) const;
  TField *FindField(const QString &name) const;
  // EDatabaseError «Campo 'X' no encontrado en Y» when missing.
  TField &FieldByName(const QString &name) const;
  // Fields exist while the dataset is open: look them up again after a reopen.
  TFieldDefs &FieldDefs() { return fieldDefs_; }
  const TFieldDefs &FieldDefs() const { return fieldDefs_; }

  // Display label and visibility of a field by name, also before the dataset opens.
  void SetDisplayLabel(const QString &fieldName, const QString &label);
  void SetFieldVisible(const QString &fieldName, bool visible);

  // Moves to the first visible row whose key fields ("A;B") equal the values (one value, or a
  // variant array of one value per field). loCaseInsensitive compares texts ignoring case,
  // loPartialKey lets a text key match the start of the field. False leaves the cursor.
  bool Locate(const QString &keyFields, const Variant &keyValues, TLocateOptions options = 0);

  // Editing. Post of a dataset without cached updates writes at once (a query writes to its
  // table); with cached updates the change joins the change log until ApplyUpdates.
  void Append();
  void Insert();
  void Edit();
  void Post();
  // Append, every field set to its value in field order (missing ones null) and Post, in one
  // step: the same checks and the same change, without the edit buffer or a lookup of a field.
  void AppendRecord(std::vector<Variant> values);
  void Cancel();
  void Delete();

  // Client filter: comparisons of fields with literals (=, <>, <, >, <=, >=, LIKE, IS [NOT]
  // NULL), AND, OR, NOT and parentheses, as "cod_pais > 0" or "TIP_CONT = 'D' AND VAL_TRAN > 0".
  // A bad filter raises EDatabaseError when it is set on an active dataset or at Open.
  QString Filter() const { return filterText_; }
  void SetFilter(const QString &text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);

  // Change log.
  bool CachedUpdates() const { return cachedUpdates_; }
  void SetCachedUpdates(bool on);
  bool UpdatesPending() const;
  int ChangeCount() const;
  // Drops the change log and restores the rows as read.
  void CancelUpdates();
  // Status of the current record.
  TUpdateStatus UpdateStatus() const;

  // Value of a visible row without moving the cursor (for grids); row is 0-based.
  Variant RowValue(int row, int field) const;

  TDataSetNotifyEvent BeforeOpen;
  TDataSetNotifyEvent AfterOpen;
  TDataSetNotifyEvent BeforeClose;
  TDataSetNotifyEvent AfterClose;
  TDataSetNotifyEvent AfterScroll;
  TDataSetNotifyEvent BeforePost;
  TDataSetNotifyEvent AfterPost;

signals:
  // Opened, closed, rows added, removed, refiltered or rewritten.
  void dataSetChanged();
  // The current record moved.
  void recordMoved();
  // The current record's values changed (edit buffer or posted row).
  void recordChanged();

protected:
  // Reads the rows: fill FieldDefs (when not defined beforehand) and call AddRow for each row.
  virtual void DoOpen() = 0;
  virtual void DoClose() {}
  // Writes changes of rows with a status other than usUnmodified (the ones passed, in order of
  // change; deleted rows come first). Raises on failure; then nothing may count as written. The
  // default, for in-memory datasets, writes nothing.
  virtual void DoApplyChanges(const std::vector<TRecord *> &changes, const TFieldDefs &defs);

  // For DoOpen: creates the fields from FieldDefs (done by Open before DoOpen when FieldDefs are
  // already defined, after it otherwise) and appends a row read from the source.
  void BindFields();
  // One value per field definition (converted to the fields' kinds).
  void AddRow(const std::vector<Variant> &values);
  // Rows held by column, one column per field definition of the same types, in order.
  void AddRows(TRowStore &&rows);
  // True while DoOpen runs when FieldDefs were not defined beforehand: DoOpen fills them.
  bool FieldDefsFromSource() const { return fieldDefsFromSource_; }
  // FieldDefs now count as defined by the caller (kept at the next Open).
  void KeepFieldDefs() { fieldDefsFromSource_ = false; }
  void RemoveAllRows();
  // Applies the whole change log through DoApplyChanges, then clears it; on error the log stays.
  void ApplyChangeLog();

private:
  friend class TField;
  Variant CurrentValue(int field) const;
  void SetCurrentValue(int field, const Variant &value);
  void CheckActive() const;
  void CheckBrowse(const char *operation) const;
  void CheckRequired(const std::vector<Variant> &values) const;
  // Posts a new row (Post of an insert) at the position of the rows that `insertAt` names.
  void PostInsert(std::vector<Variant> values, int insertAt);
  void Rebuild(int keepRow = -1);
  bool Accepts(int32_t row) const;
  TUpdateStatus StatusOf(int32_t row) const;
  // The row read from the store as DoApplyChanges is given it.
  TRecord RecordOf(int32_t row) const;
  void EnsureStore();
  void CompileFilter();
  void Scrolled();

  TDataSetState state_ = TDataSetState::dsInactive;
  TFieldDefs fieldDefs_;
  bool fieldDefsFromSource_ = false;
  std::vector<std::unique_ptr<TField>> fields_;
  // Every version of every row, by column; a changed row is appended again, never rewritten.
  TRowStore store_;
  // The rows in order, as row numbers of store_; with cached updates, deleted rows stay here
  // (usDeleted) until applied.
  std::vector<int32_t> rows_;
  // Change log, by the row number of the row's current version: its status and the version it
  // was read with (-1 for an inserted row).
  struct TChange {
    TUpdateStatus status = TUpdateStatus::usUnmodified;
    int32_t original = -1;
  };
  std::unordered_map<int32_t, TChange> changes_;
  std::vector<int> view_; // indexes into rows_ of the visible rows
  int cur_ = -1;          // index into view_
  bool bof_ = true;
  bool eof_ = true;
  std::vector<Variant> buffer_;   // edit or insert buffer
  int insertAt_ = -1;             // view position of an Insert
  QMap<QString, QString> labels_; // by upper-cased field name
  QMap<QString, bool> visible_;
  QString filterText_;
  bool filtered_ = false;
  std::unique_ptr<TFilterExpression> filter_;
  bool cachedUpdates_ = false;
};

} // namespace nm
