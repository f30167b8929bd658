// Recordset: the rows of one SELECT, with ADO's cursor operations.
//
// Two kinds, chosen by the cursor type given to Open:
// - CursorType::ForwardOnly streams: one row is held at a time (EOF, MoveNext, field reads).
// - CursorType::Static fetches the rows once and serves RecordCount, MoveFirst, Filter, AddNew
//   and Update from memory. Filter, and FindKey (the same lookup from values rather than
//   text), are evaluated here, never sent to the database, through a hash index per set of
//   filtered columns that AddNew and Update keep current, so matching M rows against N costs
//   O(N + M). AddNew + Update inserts with bound parameters and the new row joins the set;
//   Update of a read row changes exactly that row (by primary key, or without one by all its
//   values as read) and fails with DbError kRowChanged when the row no longer exists as it
//   was read.
//   Inside a transaction an insert or change may be queued by the backend (see
//   Backend::ExecuteLater): the row takes the values given at once, and the database's
//   answer (its defaults and conversions) replaces them when the queue is drained: before
//   the row's values are read, before a filter or edit that could depend on a default, and
//   before any other statement. A row the database refuses, or a changed row it no longer
//   finds (kRowChanged), then fails a later call (the next statement, CommitTrans, Close)
//   with the same error; the caller rolls the transaction back.
// The rows, their view and indexes are a StaticRows (static_rows.h): the record set writes the
// statements and keeps those rows in step with them.
// The statements it writes are spelled by the backend's Dialect, so it holds no engine's SQL.
// Shares its Connection's backend until Close, so closing the Connection first is safe. One
// thread at a time. Failures throw DbError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/record_filter.h"
#include "shared/db/static_rows.h"
#include "shared/db/value.h"

namespace quay {

class Connection;
class Recordset;

// One column of the current row (Fields.Item(name)). A light handle, valid while its record
// set stays open.
class Field {
 public:
  const std::u16string& Name() const;
  quay::Value Value() const;
  // The current value without a copy; valid until the record set moves or changes.
  const quay::Value& ValueRef() const;
  // Assigning starts an edit of the current row (or fills the row begun by AddNew).
  void SetValue(quay::Value value);
  // Appends bytes to the value being edited; the first chunk of an edit replaces the value.
  void AppendChunk(const Value::Bytes& bytes);
  // The value's size in bytes (blob bytes, text as UTF-16, 4 for int, 8 for double and date,
  // 0 for NULL).
  int32_t ActualSize() const;
  // The next `size` bytes of the value, read from where the previous GetChunk of this row
  // stopped.
  Value::Bytes GetChunk(int32_t size) const;

 private:
  friend class Recordset;
  friend class FieldList;
  Field(Recordset* records, size_t index) : records_(records), index_(index) {}
  Recordset* records_;
  size_t index_;
};

// Fields: the columns by name (ASCII case-insensitive, as ADO) or by position.
class FieldList {
 public:
  Field Item(const std::u16string& name) const;  // DbError kItemNotFound for an unknown name
  Field Item(size_t index) const;
  size_t Count() const;

 private:
  friend class Recordset;
  explicit FieldList(Recordset* records) : records_(records) {}
  Recordset* records_;
};

class Recordset {
 public:
  // ADO's CursorTypeEnum, LockTypeEnum and CommandTypeEnum, with ADO's numbers (adOpenStatic
  // is 3), limited to the members this layer serves.
  enum class CursorType : int32_t { ForwardOnly = 0, Static = 3 };
  enum class LockType : int32_t { Optimistic = 3 };
  enum class CommandType : int32_t { Text = 1 };

  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // Runs `source` as given. `lockType` and `options` are accepted for ADO's sake; the record
  // set is always updatable when its columns come from one table.
  void Open(const std::u16string& source, Connection& connection,
            CursorType cursorType = CursorType::ForwardOnly,
            LockType lockType = LockType::Optimistic, CommandType options = CommandType::Text);
  bool IsOpen() const { return open_; }
  void Close();

  // True once the cursor is past the last row (ADO's EOF; the name is a C macro).
  bool IsEOF() const;
  void MoveNext();
  void MoveFirst();
  // Rows that pass the filter; -1 for a forward-only record set.
  int32_t RecordCount() const;

  const std::u16string& Filter() const { return filter_; }
  // Sets the filter ("" removes it) and moves to the first passing row.
  void Filter(const std::u16string& criteria);
  // Shows only the rows whose columns hold the terms' values, matched exactly as a filter of
  // the values' literals would match them (record_filter.h, KeyTerm) and through the same
  // index, and moves to the first; returns how many. No terms show every row. Filter()
  // then reads empty; Filter(u"") shows every row again.
  int32_t FindKey(const std::vector<KeyTerm>& terms);

  void AddNew();
  void Update();
  void CancelUpdate();

  FieldList Fields() { return FieldList(this); }

 private:
  friend class Field;
  friend class FieldList;

  enum class Edit { None, Adding, Changing };

  void RequireOpen() const;
  void RequireStatic(const char16_t* operation) const;
  size_t ColumnIndex(std::u16string_view name) const;
  bool HasCurrent() const;
  const Value& CurrentValue(size_t column) const;
  void BeginChange();
  Value& EditValue(size_t column);
  void FinishEdit();
  void InsertRow();
  // Per column, whether an assigned value is kept as given instead of being read back from
  // the database: texts and bytes longer than kKeptAsGiven (not of a blank-padded char
  // column), which the engines store as sent, so a large value is never held twice.
  std::vector<bool> KeptAsGiven() const;
  static constexpr size_t kKeptAsGiven = 16 * 1024;
  void DrainQueued() const;
  void ChangeRow();
  // The RETURNING clause of the updatable columns not `kept` ("" when none is left), their
  // descriptions appended to `returning` and their indexes to `returned`.
  std::string ReturningClause(const std::vector<bool>& kept, std::vector<ColumnInfo>& returning,
                              std::vector<size_t>& returned) const;
  void ResetChunks();
  // The steps Filter and FindKey share before their lookup: ending an edit, answering queued
  // rows that the lookup could depend on, moving to the first row.
  void BeginLookup();
  void ShowAll();
  void CheckUpdatable(size_t column) const;
  std::vector<size_t> UpdatableColumns() const;

  std::shared_ptr<Backend> backend_;
  bool open_ = false;
  std::vector<ColumnInfo> columns_;
  std::unordered_map<std::u16string, size_t> by_name_;  // lower-case ASCII names

  // Forward-only.
  std::unique_ptr<Cursor> cursor_;
  std::vector<Value> current_;
  bool at_end_ = true;

  // Static: the rows, present exactly when the set is open and static; they borrow columns_.
  std::unique_ptr<StaticRows> rows_;
  std::u16string filter_;
  std::string table_;           // quoted base table of the updatable columns
  bool by_primary_key_ = false;
  std::vector<size_t> updatable_;  // columns of table_ (UpdatableColumns, kept from Open)

  // Statements sent but not yet answered (queued_), and whether an insert among them left a
  // column to the database's default.
  mutable bool queued_ = false;
  bool queued_defaults_ = false;

  // The INSERT for the columns last assigned by AddNew.
  struct InsertStatement {
    std::vector<bool> assigned;
    std::vector<bool> kept;  // KeptAsGiven when the text was built
    std::string sql;
    std::vector<ColumnInfo> returning;
    std::shared_ptr<std::vector<size_t>> returned;  // the columns `returning` gives back
  };
  InsertStatement insert_;

  // The edit in progress.
  Edit edit_ = Edit::None;
  std::vector<Value> edit_row_;
  std::vector<bool> assigned_;

  mutable std::vector<int32_t> chunk_offsets_;
};

}  // namespace quay
