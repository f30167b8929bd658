#include "server/set_sink.h"

#include <algorithm>

#include "server/key_index.h"
#include "shared/data_file.h"
#include "shared/db/connection.h"
#include "shared/db/copy_binary.h"
#include "shared/db/copy_text.h"
#include "shared/db/db_error.h"
#include "shared/db/dialect.h"
#include "shared/db/ole_date.h"
#include "shared/db/postgres_type_oids.h"
#include "shared/decoded_row.h"
#include "shared/exact_field.h"
#include "shared/text.h"

namespace quay {
namespace {

// COPY data is sent in pieces of about this size: memory stays bounded, calls stay few.
constexpr size_t kCopyChunk = 256 * 1024;

bool Operation(const TableDef& table, bool& insertOnly) {
  insertOnly = table.operation.kind() == TableOperation::Insert;
  return StoresRows(table.operation.kind());
}

bool HasKeyTerm(const FieldDef& f) { return f.IsKey() && TakesPartInKeyMatch(f.type.kind()); }

// The types the set statements store: every field then has a value in every row.
bool SetStorable(FieldType type) {
  switch (type) {
    case FieldType::Int:
    case FieldType::Char:
    case FieldType::Varchar:
    case FieldType::Double:
    case FieldType::Date:
    case FieldType::Int64:
    case FieldType::Decimal:
    case FieldType::Bool:
    case FieldType::Timestamp: return true;
    case FieldType::Blob:      // a blob may leave a field unassigned
    case FieldType::Unknown: return false;  // not stored at all
  }
  return false;
}

bool IsInt(const FieldDef& f) { return f.type.kind() == FieldType::Int; }
bool IsText(const FieldDef& f) {
  return f.type.kind() == FieldType::Char || f.type.kind() == FieldType::Varchar;
}
bool IsDate(const FieldDef& f) { return f.type.kind() == FieldType::Date; }
bool Is(const FieldDef& f, FieldType type) { return f.type.kind() == type; }

// PostgreSQL type OIDs whose equality is the filter's: numbers (the exact ones exactly),
// texts, timestamps (to the microsecond for the exact type), booleans.
bool PostgresKeyType(uint32_t oid, const FieldDef& f) {
  switch (oid) {
    case pg_type::kInt8:
    case pg_type::kInt2:
    case pg_type::kInt4:
    case pg_type::kNumeric:
      return IsInt(f) || Is(f, FieldType::Int64) || Is(f, FieldType::Decimal);
    case pg_type::kFloat4:
    case pg_type::kFloat8:
      return IsInt(f);
    case pg_type::kBool:
      return Is(f, FieldType::Bool);
    case pg_type::kText:
    case pg_type::kBpchar:
    case pg_type::kVarchar:
      return IsText(f);
    case pg_type::kDate:
    case pg_type::kTimestamp:
    case pg_type::kTimestamptz:
      return IsDate(f) || Is(f, FieldType::Timestamp);
    default: return false;
  }
}

// SQLite compares a decimal kept as text, and a timestamp, as texts: their keys are left to
// the record set, which compares them as numbers and instants.
bool SqliteKeyType(Value::Type tag, const FieldDef& f) {
  switch (tag) {
    case Value::Type::Int: case Value::Type::Int64: return IsInt(f) || Is(f, FieldType::Int64);
    case Value::Type::Double: return IsInt(f);
    case Value::Type::Bool: return Is(f, FieldType::Bool);
    case Value::Type::Text: return IsText(f);
    case Value::Type::Date: case Value::Type::Timestamp: return IsDate(f);
    default: return false;
  }
}

// Row by row an incoming date key is its nearest second, while the row it stores holds the
// date to the millisecond: a time in the half millisecond before half a second (12:00:00.4996)
// keys to 12:00:00 but is stored as 12:00:00.500, which later rows meet as 12:00:01. The set
// statements key both alike, so a section with such a key is replayed row by row.
bool SecondMovesWhenStored(double oleDate) {
  const int32_t micros = RoundedParts(oleDate, 1).microsecond;
  return micros >= 499500 && micros < 500000;
}

// The value a field of `type` decodes to.
Value::Type DecodedType(FieldType type) {
  switch (type) {
    case FieldType::Int:
      return Value::Type::Int;
    case FieldType::Char:
    case FieldType::Varchar:
      return Value::Type::Text;
    case FieldType::Double:
      return Value::Type::Double;
    case FieldType::Date:
      return Value::Type::Date;
    case FieldType::Int64:
      return Value::Type::Int64;
    case FieldType::Decimal:
      return Value::Type::Decimal;
    case FieldType::Bool:
      return Value::Type::Bool;
    case FieldType::Timestamp:
      return Value::Type::Timestamp;
    case FieldType::Blob:
      return Value::Type::Bytes;
    case FieldType::Unknown:
      break;
  }
  return Value::Type::Null;
}

}  // namespace

bool SetSink::Suits(const TableDef& table) {
  bool insertOnly = false;
  if (!Operation(table, insertOnly) || table.fields.empty()) return false;
  bool keyed = false;
  for (const FieldDef& f : table.fields) {
    if (!SetStorable(f.type.kind())) return false;
    keyed = keyed || HasKeyTerm(f);
  }
  return insertOnly || keyed;
}

bool SetSink::EngineTakes(Connection& connection) {
  return connection.dialect().engine() != DbEngine::Odbc;
}

std::unique_ptr<SetSink> SetSink::Open(const TableDef& table, Connection& connection) {
  if (!Suits(table) || !EngineTakes(connection)) return nullptr;
  const bool postgres = connection.dialect().engine() == DbEngine::Postgres;
  std::vector<ColumnInfo> columns;
  {
    std::unique_ptr<Cursor> cursor =
        connection.Query(ToUtf8(table.BuildSelect() + u" LIMIT 0"), true);
    columns = cursor->columns();
  }
  if (columns.size() != table.fields.size()) return nullptr;
  std::string base;
  std::vector<SetColumn> set;
  std::vector<size_t> fields;
  std::vector<std::u16string> seen;
  std::vector<KeyColumn> keys;
  bool dateKey = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnInfo& c = columns[i];
    const FieldDef& f = table.fields[i];
    if (c.baseTable.empty() || c.baseColumn.empty()) return nullptr;
    if (base.empty()) base = c.baseTable;
    if (c.baseTable != base) return nullptr;
    // A column named twice takes its last value row by row; leave that to the record set.
    for (const std::u16string& s : seen) {
      if (EqualsIgnoreCase(s, c.baseColumn)) return nullptr;
    }
    seen.push_back(c.baseColumn);
    SetColumn column;
    column.quoted = QuoteIdentifier(c.baseColumn);
    if (HasKeyTerm(f)) {
      if (postgres ? !PostgresKeyType(c.engineType, f) : !SqliteKeyType(c.type, f)) {
        return nullptr;
      }
      column.key = true;
      column.date = IsDate(f);
      dateKey = dateKey || column.date;
      keys.push_back(KeyColumn{c.baseColumn, c.collation});
      // Matched numbers and texts are stored as the incoming ones, except a PostgreSQL
      // numeric, whose scale follows the value written, and dates, matched to the second.
      column.write = column.date || (postgres && c.engineType == pg_type::kNumeric);
    }
    set.push_back(std::move(column));
    fields.push_back(i);
  }
  // "insert" into PostgreSQL goes by COPY's binary format where every column takes it.
  std::vector<uint32_t> binary;
  if (postgres && table.operation.kind() == TableOperation::Insert) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!BinaryCopyTakes(DecodedType(table.fields[i].type.kind()), columns[i].engineType)) {
        binary.clear();
        break;
      }
      binary.push_back(columns[i].engineType);
    }
  }
  const std::string conditions = ToUtf8(table.BuildConditionList());
  // Conditions hide stored rows from the match, and a date key matches to the nearest
  // second: the upsert would see either otherwise.
  const bool upsert = InsertsUnmatched(table.operation.kind()) && conditions.empty() && !dateKey &&
                      KeyColumnsUnique(connection, base, keys);
  SetStatements statements(connection.dialect(), connection.SupportsCopy(), base, std::move(set),
                           conditions);
  return std::unique_ptr<SetSink>(new SetSink(table, connection, std::move(statements),
                                              std::move(fields), upsert, std::move(binary)));
}

SetSink::SetSink(const TableDef& table, Connection& connection, SetStatements statements,
                 std::vector<size_t> fields, bool upsert, std::vector<uint32_t> binary)
    : TableSink(table, connection),
      statements_(std::move(statements)),
      fields_(std::move(fields)),
      upsert_(upsert),
      binary_(std::move(binary)) {
  Operation(table_, insert_only_);
  copy_ = connection_.SupportsCopy();
  if (!copy_) binary_.clear();
  load_ = insert_only_ ? statements_.Insert(!binary_.empty()) : statements_.LoadStage();
  params_.resize(fields_.size() + (insert_only_ ? 0 : 1));
  if (!insert_only_) {
    for (size_t f : fields_) {
      if (table_.fields[f].IsKey() && IsDate(table_.fields[f])) date_keys_.push_back(f);
    }
  }
}

SetSink::~SetSink() {
  if (copying_) connection_.CopyAbort();
}

void SetSink::Exec(const std::string& sql) {
  if (!sql.empty()) connection_.Execute(sql, {}, nullptr);
}

void SetSink::Start() {
  started_ = true;
  if (!insert_only_) Exec(statements_.CreateStage());
  if (copy_) {
    connection_.CopyIn(load_);
    copying_ = true;
    if (!binary_.empty()) AppendBinaryCopyHeader(buffer_);
  }
}

void SetSink::SendCopy(bool all) {
  if (buffer_.empty() || (!all && buffer_.size() < kCopyChunk)) return;
  connection_.CopyData(buffer_.data(), buffer_.size());
  buffer_.clear();
}

// A text larger than a COPY piece goes out a piece at a time, converted and escaped as it
// goes, never as a whole second copy. A piece does not end between the two halves of a
// surrogate pair, so each converts as the whole text would.
void SetSink::SendLargeText(std::u16string_view text, bool binary) {
  if (binary) AppendBinaryCopyLength(buffer_, static_cast<int32_t>(Utf8Length(text)));
  while (!text.empty()) {
    size_t n = std::min(text.size(), kCopyChunk / 4);
    if (n < text.size() && n > 1 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    if (binary) {
      AppendUtf8(buffer_, text.substr(0, n));
    } else {
      AppendCopyText(buffer_, text.substr(0, n));
    }
    text.remove_prefix(n);
    SendCopy(false);
  }
}

SinkResult SetSink::Add(DecodedRow& row) {
  // A NULL key (of a NULL-marked field) is refused; the record set says so.
  if (!insert_only_ && NullKeyField(table_, row)) return SinkResult::Replay();
  for (size_t f : date_keys_) {
    const Value& v = row.values[f];
    if (v.type() == Value::Type::Date && SecondMovesWhenStored(v.AsDouble())) {
      return SinkResult::Replay();
    }
  }
  const size_t offset = insert_only_ ? 0 : 1;
  for (size_t k = 0; k < fields_.size(); ++k) {
    params_[k + offset] = std::move(row.values[fields_[k]]);
  }
  if (!started_) Start();
  ++rows_;
  if (!insert_only_) params_[0] = Value::Int(static_cast<int32_t>(rows_));
  if (!binary_.empty()) {
    AppendBinaryCopyRow(buffer_, static_cast<int16_t>(params_.size()));
    for (size_t k = 0; k < params_.size(); ++k) {
      if (params_[k].type() == Value::Type::Text && params_[k].AsText().size() > kCopyChunk) {
        SendLargeText(params_[k].AsText(), true);
      } else {
        AppendBinaryCopyValue(buffer_, params_[k], binary_[k]);
      }
    }
    SendCopy(false);
  } else if (copy_) {
    for (size_t k = 0; k < params_.size(); ++k) {
      if (k) AppendCopySeparator(buffer_);
      if (params_[k].type() == Value::Type::Text && params_[k].AsText().size() > kCopyChunk) {
        SendLargeText(params_[k].AsText(), false);
      } else {
        AppendCopyValue(buffer_, params_[k]);
      }
    }
    EndCopyRow(buffer_);
    SendCopy(false);
  } else {
    connection_.Execute(load_, params_, nullptr);
  }
  if (insert_only_) ++counts_.inserted;
  return SinkResult::Stored();
}

SinkResult SetSink::Finish() {
  if (!started_) return SinkResult::Stored();  // an empty section
  if (copying_) {
    if (!binary_.empty()) AppendBinaryCopyTrailer(buffer_);
    SendCopy(true);
    copying_ = false;
    connection_.CopyEnd();
  }
  if (insert_only_) return SinkResult::Stored();
  if (upsert_) {
    FinishUpsert();
    return SinkResult::Stored();
  }
  return FinishMatched();
}

SinkResult SetSink::FinishMatched() {
  Exec(statements_.AnalyzeStage());
  Exec(statements_.CreatePlan());
  {
    std::unique_ptr<Cursor> cursor = connection_.Query(
        statements_.FirstRefused(InsertsUnmatched(table_.operation.kind())), false);
    std::vector<Value> first;
    if (cursor->Next(first) && !first.empty() && !first[0].IsNull()) return SinkResult::Replay();
  }
  Exec(statements_.UpdateMatched());
  int64_t inserted = 0;
  if (InsertsUnmatched(table_.operation.kind())) {
    inserted = connection_.Execute(statements_.InsertUnmatched(), {}, nullptr).affected;
  }
  counts_.inserted = inserted;
  counts_.updated = rows_ - inserted;
  Exec(statements_.DropPlan());
  Exec(statements_.DropStage());
  return SinkResult::Stored();
}

int64_t SetSink::Count(const std::string& sql) {
  std::unique_ptr<Cursor> cursor = connection_.Query(sql, false);
  std::vector<Value> row;
  if (!cursor->Next(row) || row.empty()) throw DbError(DbError::kFail, u"no count came back");
  if (row[0].type() == Value::Type::Int) return row[0].AsInt();
  if (row[0].type() == Value::Type::Int64) return row[0].AsInt64();
  if (row[0].type() == Value::Type::Double) return static_cast<int64_t>(row[0].AsDouble());
  throw DbError(DbError::kFail, u"the count is not a number");
}

// Each key's first row inserts or updates, every later one updates: the rows inserted are
// the new keys (and rows whose key holds a NULL), all others count as updates.
void SetSink::FinishUpsert() {
  int64_t inserted = 0;
  if (connection_.dialect().engine() == DbEngine::Postgres) {
    // A key named twice makes the command refuse (it may change a row only once). Row by row
    // every row of the key is written, and the table may refuse one that a later row
    // supersedes: the refusal is the database's (DbError), on which the import replays the
    // section row by row as it does for any refused statement.
    inserted = Count(statements_.Upsert());
  } else {
    // The import's transaction holds the database's write lock from the first change on, and
    // SQLite refuses a change made on a stale read: no other writer comes between the counts.
    const int64_t before = Count(statements_.CountRows());
    Exec(statements_.Upsert());
    inserted = Count(statements_.CountRows()) - before;
  }
  counts_.inserted = inserted;
  counts_.updated = rows_ - inserted;
  Exec(statements_.DropStage());
}

}  // namespace quay
