#include "shared/db/recordset.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/dialect.h"
#include "shared/db/ole_date.h"
#include "shared/db/record_filter.h"
#include "shared/text.h"

namespace quay {
namespace {

[[noreturn]] void NoCurrentRecord() {
  throw DbError(DbError::kNoCurrentRecord,
                u"Either BOF or EOF is True, or the current record has been deleted. Requested "
                u"operation requires a current record.");
}

// The bytes GetChunk serves for a value.
Value::Bytes ChunkBytes(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return {};
    case Value::Type::Bytes: return v.AsBytes();
    case Value::Type::Text: {
      const auto* p = reinterpret_cast<const uint8_t*>(v.AsText().data());
      return Value::Bytes(p, p + v.AsText().size() * 2);
    }
    case Value::Type::Int: {
      const int32_t i = v.AsInt();
      const auto* p = reinterpret_cast<const uint8_t*>(&i);
      return Value::Bytes(p, p + 4);
    }
    case Value::Type::Int64:
    case Value::Type::Timestamp: {
      const int64_t i = v.AsInt64();
      const auto* p = reinterpret_cast<const uint8_t*>(&i);
      return Value::Bytes(p, p + 8);
    }
    case Value::Type::Decimal: return Value::Bytes(v.AsDecimal().begin(), v.AsDecimal().end());
    case Value::Type::Bool: return Value::Bytes{static_cast<uint8_t>(v.AsBool() ? 1 : 0)};
    default: {
      const double d = v.AsDouble();
      const auto* p = reinterpret_cast<const uint8_t*>(&d);
      return Value::Bytes(p, p + 8);
    }
  }
}

}  // namespace

// ---- Field -------------------------------------------------------------------------------

const std::u16string& Field::Name() const { return records_->columns_[index_].name; }

const Value& Field::ValueRef() const { return records_->CurrentValue(index_); }

Value Field::Value() const { return ValueRef(); }

void Field::SetValue(quay::Value value) { records_->EditValue(index_) = std::move(value); }

void Field::AppendChunk(const Value::Bytes& bytes) {
  const bool first = records_->edit_ == Recordset::Edit::None || !records_->assigned_[index_];
  quay::Value& v = records_->EditValue(index_);
  if (first || v.type() != quay::Value::Type::Bytes) {
    v = quay::Value::Blob(bytes);
  } else {
    v.MutableBytes().insert(v.MutableBytes().end(), bytes.begin(), bytes.end());
  }
}

int32_t Field::ActualSize() const {
  const quay::Value& v = ValueRef();
  switch (v.type()) {
    case quay::Value::Type::Null: return 0;
    case quay::Value::Type::Int: return 4;
    case quay::Value::Type::Double:
    case quay::Value::Type::Date: return 8;
    case quay::Value::Type::Text: return static_cast<int32_t>(v.AsText().size() * 2);
    case quay::Value::Type::Bytes: return static_cast<int32_t>(v.AsBytes().size());
    case quay::Value::Type::Int64:
    case quay::Value::Type::Timestamp: return 8;
    case quay::Value::Type::Decimal: return static_cast<int32_t>(v.AsDecimal().size());
    case quay::Value::Type::Bool: return 1;
  }
  return 0;
}

Value::Bytes Field::GetChunk(int32_t size) const {
  const quay::Value& v = ValueRef();
  int32_t& offset = records_->chunk_offsets_[index_];
  if (v.type() == quay::Value::Type::Bytes && offset == 0 &&
      static_cast<size_t>(size) >= v.AsBytes().size()) {
    offset = static_cast<int32_t>(v.AsBytes().size());
    return v.AsBytes();
  }
  const Value::Bytes all = ChunkBytes(v);
  const size_t start = std::min(all.size(), static_cast<size_t>(offset));
  const size_t n = std::min(all.size() - start, static_cast<size_t>(std::max(size, 0)));
  offset = static_cast<int32_t>(start + n);
  return Value::Bytes(all.begin() + static_cast<ptrdiff_t>(start),
                      all.begin() + static_cast<ptrdiff_t>(start + n));
}

Field FieldList::Item(const std::u16string& name) const {
  return Field(records_, records_->ColumnIndex(name));
}

Field FieldList::Item(size_t index) const {
  records_->RequireOpen();
  if (index >= records_->columns_.size()) {
    throw DbError(DbError::kItemNotFound,
                  u"Item cannot be found in the collection corresponding to the requested name "
                  u"or ordinal: " + DecimalText(static_cast<int64_t>(index)));
  }
  return Field(records_, index);
}

size_t FieldList::Count() const { return records_->columns_.size(); }

// ---- Recordset: opening and moving ---------------------------------------------------------

Recordset::Recordset() = default;
Recordset::~Recordset() {
  // Queued inserts write into this set when answered: they must be answered while it lives.
  // A refused one fails the transaction, which its commit then reports.
  try {
    DrainQueued();
  } catch (const DbError&) {
  }
}

void Recordset::DrainQueued() const {
  if (!queued_) return;
  queued_ = false;
  backend_->Drain();
}

void Recordset::Open(const std::u16string& source, Connection& connection, CursorType cursorType,
                     LockType, CommandType) {
  if (open_) throw DbError(DbError::kFail, u"Operation is not allowed when the object is open.");
  std::shared_ptr<Backend> backend = connection.SharedBackend();
  const bool isStatic = cursorType != CursorType::ForwardOnly;
  std::unique_ptr<Cursor> cursor = backend->Query(ToUtf8(source), isStatic);

  backend_ = std::move(backend);
  columns_ = cursor->columns();
  by_name_.clear();
  for (size_t i = 0; i < columns_.size(); ++i) by_name_.emplace(LowerAscii(columns_[i].name), i);
  chunk_offsets_.assign(columns_.size(), 0);
  edit_ = Edit::None;
  filter_.clear();
  rows_.reset();
  insert_ = InsertStatement();
  updatable_.clear();

  if (!isStatic) {
    cursor_ = std::move(cursor);
    at_end_ = !cursor_->Next(current_);
    open_ = true;
    return;
  }

  rows_ = std::make_unique<StaticRows>(columns_);
  std::vector<Value> row;
  while (cursor->Next(row)) rows_->Add(std::move(row));
  cursor.reset();

  // Updates go to the table of the first column that has one; the key decides how a row is
  // found again.
  table_.clear();
  for (const ColumnInfo& c : columns_) {
    if (!c.baseTable.empty()) {
      table_ = c.baseTable;
      break;
    }
  }
  int32_t keys = 0;
  int32_t tableKeys = 0;
  updatable_ = UpdatableColumns();
  for (size_t i : updatable_) {
    if (columns_[i].primaryKey) ++keys;
    tableKeys = columns_[i].tableKeyColumns;
  }
  by_primary_key_ = tableKeys > 0 && keys == tableKeys;
  open_ = true;
}

void Recordset::Close() {
  cursor_.reset();  // a stream must end before its backend is used again
  // The set closes whatever the answer to its queued inserts; a refused row is reported.
  std::optional<DbError> refused;
  try {
    DrainQueued();
  } catch (const DbError& e) {
    refused = e;
  }
  queued_defaults_ = false;
  open_ = false;
  backend_.reset();
  rows_.reset();
  current_.clear();
  columns_.clear();
  by_name_.clear();
  edit_ = Edit::None;
  filter_.clear();
  if (refused) throw *refused;
}

void Recordset::RequireOpen() const {
  if (!open_) {
    throw DbError(DbError::kObjectClosed,
                  u"Operation is not allowed when the object is closed.");
  }
}

void Recordset::RequireStatic(const char16_t* operation) const {
  RequireOpen();
  if (!rows_) {
    throw DbError(DbError::kNotSupported,
                  std::u16string(operation) + u" needs a static record set (adOpenStatic)");
  }
}

size_t Recordset::ColumnIndex(std::u16string_view name) const {
  RequireOpen();
  // Rows are written field by field by name: a short scan beats building a lower-case key.
  if (columns_.size() <= 16) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (EqualsIgnoreCase(columns_[i].name, name)) return i;
    }
  } else if (auto it = by_name_.find(LowerAscii(std::u16string(name))); it != by_name_.end()) {
    return it->second;
  }
  throw DbError(DbError::kItemNotFound,
                u"Item cannot be found in the collection corresponding to the requested name "
                u"or ordinal: " + std::u16string(name));
}

bool Recordset::IsEOF() const {
  RequireOpen();
  if (!rows_) return at_end_;
  return rows_->AtEnd();
}

bool Recordset::HasCurrent() const { return !IsEOF(); }

void Recordset::ResetChunks() { std::fill(chunk_offsets_.begin(), chunk_offsets_.end(), 0); }

void Recordset::MoveNext() {
  RequireOpen();
  if (edit_ != Edit::None) Update();
  if (IsEOF()) NoCurrentRecord();
  ResetChunks();
  if (!rows_) {
    at_end_ = !cursor_->Next(current_);
    return;
  }
  rows_->MoveNext();
}

void Recordset::MoveFirst() {
  RequireStatic(u"MoveFirst");
  if (edit_ != Edit::None) Update();
  ResetChunks();
  rows_->MoveFirst();
}

int32_t Recordset::RecordCount() const {
  RequireOpen();
  if (!rows_) return -1;
  return static_cast<int32_t>(rows_->VisibleCount());
}

const Value& Recordset::CurrentValue(size_t column) const {
  RequireOpen();
  if (edit_ != Edit::None) return edit_row_[column];
  if (!HasCurrent()) NoCurrentRecord();
  DrainQueued();  // the current row may be one whose stored values are still on their way
  return rows_ ? rows_->Row(rows_->Current())[column] : current_[column];
}

// ---- Filter and FindKey -------------------------------------------------------------------

void Recordset::BeginLookup() {
  if (edit_ != Edit::None) Update();
  // A queued row is indexed by the values given; one that left a column to a default is
  // only findable once the database has said what it stored.
  if (queued_defaults_) {
    queued_defaults_ = false;
    DrainQueued();
  }
  ResetChunks();
  rows_->MoveFirst();
}

void Recordset::ShowAll() {
  filter_.clear();
  rows_->ShowAll();
}

void Recordset::Filter(const std::u16string& criteria) {
  RequireStatic(u"Filter");
  BeginLookup();
  if (criteria.empty()) {
    ShowAll();
    return;
  }
  const std::vector<FilterTerm> terms = ParseFilter(criteria);
  // A literal with a fraction of a second compares its column's times to the microsecond.
  std::vector<StaticRows::KeyPart> parts;
  bool possible = true;
  for (const FilterTerm& term : terms) {
    const size_t c = ColumnIndex(term.column);
    const bool exactTime = ExactTimeTerm(term);
    std::string part;
    const bool found = AppendLiteralKey(columns_[c], term, part, exactTime);
    possible = StaticRows::AddKeyPart(parts, c, exactTime, std::move(part), found && possible);
  }
  filter_ = criteria;
  rows_->ShowMatches(parts, possible);
}

int32_t Recordset::FindKey(const std::vector<KeyTerm>& terms) {
  RequireStatic(u"FindKey");
  BeginLookup();
  if (terms.empty()) {
    ShowAll();
    return RecordCount();
  }
  std::vector<StaticRows::KeyPart> parts;
  bool possible = true;
  for (const KeyTerm& term : terms) {
    const size_t c = ColumnIndex(FilterColumnName(term.column));
    const bool exactTime = ExactTimeValue(term.value);
    std::string part;
    const bool found = AppendSoughtKey(columns_[c], term.value, part, exactTime);
    possible = StaticRows::AddKeyPart(parts, c, exactTime, std::move(part), found && possible);
  }
  filter_.clear();
  rows_->ShowMatches(parts, possible);
  return RecordCount();
}

// ---- Editing -------------------------------------------------------------------------------

std::vector<size_t> Recordset::UpdatableColumns() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!table_.empty() && columns_[i].baseTable == table_ && !columns_[i].baseColumn.empty()) {
      out.push_back(i);
    }
  }
  return out;
}

void Recordset::CheckUpdatable(size_t column) const {
  const ColumnInfo& c = columns_[column];
  if (table_.empty() || c.baseTable != table_ || c.baseColumn.empty()) {
    throw DbError(DbError::kNotSupported,
                  u"the field " + c.name + u" cannot be updated: it is not a column of the "
                  u"record set's table");
  }
}

void Recordset::AddNew() {
  RequireStatic(u"AddNew");
  if (edit_ != Edit::None) Update();
  edit_ = Edit::Adding;
  edit_row_.assign(columns_.size(), Value());
  assigned_.assign(columns_.size(), false);
  ResetChunks();
}

void Recordset::BeginChange() {
  if (!rows_) {
    throw DbError(DbError::kNotSupported,
                  u"a forward-only record set cannot be changed: open it with adOpenStatic");
  }
  if (!HasCurrent()) NoCurrentRecord();
  // The edit starts from the row as stored; a queued row's given values stand for it unless
  // it left a column to a default.
  if (queued_defaults_) {
    queued_defaults_ = false;
    DrainQueued();
  }
  edit_ = Edit::Changing;
  edit_row_ = rows_->Row(rows_->Current());
  assigned_.assign(columns_.size(), false);
}

Value& Recordset::EditValue(size_t column) {
  RequireOpen();
  if (edit_ == Edit::None) BeginChange();
  assigned_[column] = true;
  return edit_row_[column];
}

void Recordset::CancelUpdate() {
  RequireOpen();
  edit_ = Edit::None;
}

void Recordset::Update() {
  RequireOpen();
  if (edit_ == Edit::None) return;
  // The edit ends whatever happens: a refused row is not retried by the next move.
  struct EndEdit {
    Recordset* r;
    ~EndEdit() { r->edit_ = Edit::None; }
  } end{this};
  if (edit_ == Edit::Adding) {
    InsertRow();
  } else {
    ChangeRow();
  }
}

namespace {

// A date as the engines store it: bound dates are written to the millisecond. The set keeps
// an assigned date in that form, so the row is keyed and found again by what was stored,
// whether or not the database's answer has come back yet.
// A large text kept as given (`kept`) is stored as the engines store it too: a lone
// surrogate, which UTF-8 cannot carry, as U+FFFD.
void KeepAsStored(std::vector<Value>& row, const std::vector<bool>& assigned,
                  const std::vector<bool>& kept) {
  for (size_t i = 0; i < row.size() && i < assigned.size(); ++i) {
    if (!assigned[i]) continue;
    if (row[i].type() == Value::Type::Date) {
      row[i] = Value::Date(OleDateFromParts(RoundedParts(row[i].AsDouble(), 1000)));
    } else if (kept[i] && row[i].type() == Value::Type::Text && HasLoneSurrogate(row[i].AsText())) {
      row[i] = Value::Text(FromUtf8(ToUtf8(row[i].AsText())));
    }
  }
}

}  // namespace

void Recordset::InsertRow() {
  const std::vector<size_t>& updatable = updatable_;
  if (updatable.empty()) {
    throw DbError(DbError::kNotSupported,
                  u"the record set cannot take new rows: its columns come from no table");
  }
  // Rows of one import assign the same columns: their statement text is built once.
  const std::vector<bool> kept = KeptAsGiven();
  if (insert_.assigned != assigned_ || insert_.kept != kept) {
    const Dialect& dialect = backend_->dialect();
    std::string names;
    std::string marks;
    int n = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!assigned_[i]) continue;
      CheckUpdatable(i);
      if (n++) {
        names += ",";
        marks += ",";
      }
      names += dialect.Identifier(columns_[i].baseColumn);
      marks += dialect.Placeholder(n);
    }
    std::string sql = n == 0 ? dialect.InsertDefaults(table_)
                             : "INSERT INTO " + table_ + " (" + names + ") VALUES (" + marks + ")";
    insert_.returning.clear();
    insert_.returned = std::make_shared<std::vector<size_t>>();
    sql += ReturningClause(kept, insert_.returning, *insert_.returned);
    insert_.sql = std::move(sql);
    insert_.assigned = assigned_;
    insert_.kept = kept;
  }
  std::vector<Value> params;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (assigned_[i]) params.push_back(edit_row_[i]);
  }
  // The row joins the set at once as given; the database's answer, perhaps later, puts in
  // what it stored (defaults included). A copy, sized to fit, where the edited values often
  // are not.
  std::vector<Value> row = edit_row_;
  KeepAsStored(row, assigned_, kept);
  const uint32_t r = rows_->Add(std::move(row));
  const bool defaults =
      std::any_of(updatable.begin(), updatable.end(), [&](size_t i) { return !assigned_[i]; });
  queued_ = true;
  queued_defaults_ = queued_defaults_ || defaults;
  rows_->Sent(r);
  try {
    backend_->ExecuteLater(insert_.sql, params,
                           insert_.returning.empty() ? nullptr : &insert_.returning,
                           [this, r, returned = insert_.returned](ExecResult& result) {
                             if (rows_->Answered(r)) rows_->Store(r, result.returned, *returned);
                           });
  } catch (const DbError&) {
    (void)rows_->Answered(r);
    rows_->RemoveLast();  // refused at once: the row never joined the table
    throw;
  }
  rows_->ShowAdded(r);
}

std::vector<bool> Recordset::KeptAsGiven() const {
  std::vector<bool> kept(columns_.size(), false);
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!assigned_[i] || columns_[i].fixedChar) continue;
    const Value& v = edit_row_[i];
    kept[i] = (v.type() == Value::Type::Text && v.AsText().size() > kKeptAsGiven) ||
              (v.type() == Value::Type::Bytes && v.AsBytes().size() > kKeptAsGiven);
  }
  return kept;
}

std::string Recordset::ReturningClause(const std::vector<bool>& kept,
                                       std::vector<ColumnInfo>& returning,
                                       std::vector<size_t>& returned) const {
  const Dialect& dialect = backend_->dialect();
  std::string list;
  for (size_t i : updatable_) {
    if (kept[i]) continue;
    if (!list.empty()) list += ",";
    list += dialect.Identifier(columns_[i].baseColumn);
    returning.push_back(columns_[i]);
    returned.push_back(i);
  }
  return list.empty() ? std::string() : dialect.Returning(list);
}

void Recordset::ChangeRow() {
  const Dialect& dialect = backend_->dialect();
  const uint32_t r = rows_->Current();
  const std::vector<Value>& read = rows_->Row(r);
  std::vector<Value> params;
  std::string set;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!assigned_[i]) continue;
    CheckUpdatable(i);
    if (!params.empty()) set += ",";
    params.push_back(edit_row_[i]);
    set += dialect.Identifier(columns_[i].baseColumn) + "=" +
           dialect.Placeholder(static_cast<int>(params.size()));
  }
  if (params.empty()) return;

  // Find the row again: by its primary key, or by every value as it was read, then take one
  // row of those by its physical address so duplicates are not all changed.
  const std::vector<size_t>& updatable = updatable_;
  std::string where;
  for (size_t i : updatable) {
    if (by_primary_key_ && !columns_[i].primaryKey) continue;
    if (!where.empty()) where += " AND ";
    const std::string quoted = dialect.Identifier(columns_[i].baseColumn);
    if (read[i].IsNull()) {
      where += quoted + " IS NULL";
    } else if (read[i].type() == Value::Type::Date) {
      // Found again by the instant as read, fractions of a second included: a date bound as
      // a value is written to the whole second, which a stored fraction would not equal.
      params.push_back(Value::Text(FromUtf8(FormatIsoDate(read[i].AsDouble(), true))));
      where += dialect.EqualsTerm(columns_[i], quoted,
                                  dialect.Placeholder(static_cast<int>(params.size())));
    } else {
      params.push_back(read[i]);
      where += dialect.EqualsTerm(columns_[i], quoted,
                                  dialect.Placeholder(static_cast<int>(params.size())));
    }
  }
  std::string sql = "UPDATE " + table_ + " SET " + set + " WHERE ";
  if (by_primary_key_) {
    sql += where;
  } else {
    sql += dialect.OneRowWhere(table_, where);
  }
  const std::vector<bool> kept = KeptAsGiven();
  std::vector<ColumnInfo> returning;
  auto returned = std::make_shared<std::vector<size_t>>();
  sql += ReturningClause(kept, returning, *returned);

  // Like an insert, the change may be answered later: the row takes the new values now, the
  // database's answer (or its report that the row was gone) comes with the drain.
  std::vector<Value> changed = edit_row_;
  KeepAsStored(changed, assigned_, kept);
  std::vector<Value> before = rows_->Replace(r, std::move(changed));
  queued_ = true;
  rows_->Sent(r);
  try {
    backend_->ExecuteLater(
        sql, params, returning.empty() ? nullptr : &returning,
        [this, r, returned](ExecResult& result) {
          const bool last = rows_->Answered(r);
          if (result.affected == 0) {
            throw DbError(DbError::kRowChanged,
                          u"Row cannot be located for updating. Some values may have been changed "
                          u"since it was last read.");
          }
          if (last) rows_->Store(r, result.returned, *returned);
        });
  } catch (const DbError&) {
    (void)rows_->Answered(r);
    rows_->Replace(r, std::move(before));  // refused at once: the row stays as it was read
    throw;
  }
}

}  // namespace quay
