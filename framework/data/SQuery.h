#pragma once

// SQuery: a dataset over one SQL statement on an SDatabase. Its SQL is a list of lines; its
// parameters are ordered, typed and bound by name. Open reads every row into memory; ExecSQL runs
// a statement that returns none.
//
// Writes: without cached updates every Post or Delete is written to the table at once; with
// cached updates they wait in the change log until ApplyUpdates writes them all in one
// transaction (a savepoint inside an open one). When any row fails, everything is rolled back,
// the change log stays pending as it was and the error is raised. Auto-increment columns are
// left out of inserts and read back from the database afterwards.

#include "framework/data/DataSet.h"
#include "framework/data/SDatabase.h"
#include "framework/data/SqlValue.h"

#include <QStringList>

#include <memory>

namespace nm {

class SQuery : public TDataSet {
  Q_OBJECT

public:
  explicit SQuery(QObject *owner = nullptr);
  ~SQuery() override;

  SDatabase *Database() const { return database_; }
  // Not owned; must outlive the query or be unset before it goes.
  void SetDatabase(SDatabase *database) { database_ = database; }

  // Changing the SQL closes the query and rebuilds the parameter list from the new text, keeping
  // the type and value of every parameter whose name stays.
  const QStringList &SQL() const { return sql_; }
  void SetSQL(const QStringList &lines);
  void AddSQL(const QString &line);
  void ClearSQL();
  // The lines joined, each followed by a carriage return and a line feed.
  QString SQLText() const;

  TParams &Params() { return params_; }
  const TParams &Params() const { return params_; }
  TParam &ParamByName(const QString &name) { return params_.ParamByName(name); }

  // Runs a statement that returns no rows; RowsAffected tells how many it touched.
  void ExecSQL();
  int RowsAffected() const { return rowsAffected_; }

  // Table written by Post and ApplyUpdates; the table after the first FROM when not set.
  QString UpdateTableName() const { return updateTable_; }
  void SetUpdateTableName(const QString &table) { updateTable_ = table; }
  // Columns that find a row to update or delete; the table's primary key when not set, every
  // column read (nulls compared as nulls) when it has none.
  QStringList UpdateKeyFields() const { return keyFields_; }
  void SetUpdateKeyFields(const QStringList &fields) { keyFields_ = fields; }

  void ApplyUpdates();
  // Drops every row and every pending change, and stays open with its fields: a cache whose rows
  // have been applied starts again empty without reading the table's description again.
  void DiscardRows();

protected:
  void DoOpen() override;
  void DoApplyChanges(const std::vector<TRecord *> &changes, const TFieldDefs &defs) override;

private:
  struct ApplyPlan;
  struct DescribedTable;
  class RowParams;
  class RowInserter;
  // A number the database gave an inserted row, set once the apply is committed.
  struct Generated {
    TRecord *record;
    int field;
    Variant value;
  };

  SDatabase &Db() const;
  void ParamsChangedBySql();
  ApplyPlan PlanApply(SDatabase &db, const TFieldDefs &defs);
  static void DeleteRow(SDatabase &db, const ApplyPlan &plan, const TRecord &rec,
                        const TFieldDefs &defs);
  static void UpdateRow(SDatabase &db, const ApplyPlan &plan, const TRecord &rec,
                        const TFieldDefs &defs);

  SDatabase *database_ = nullptr;
  QStringList sql_;
  TParams params_;
  int rowsAffected_ = 0;
  QString updateTable_;
  QStringList keyFields_;
  std::unique_ptr<DescribedTable> described_;
};

// Table named after the first FROM of a statement ("" when there is none).
QString TableOfSelect(const QString &sql);

} // namespace nm
