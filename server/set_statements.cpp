#include "server/set_statements.h"

#include "shared/db/dialect.h"

namespace quay {

SetStatements::SetStatements(const Dialect& dialect, bool copy, std::string table,
                             std::vector<SetColumn> columns, std::string conditions)
    : dialect_(&dialect),
      copy_(copy),
      table_(std::move(table)),
      columns_(std::move(columns)),
      conditions_(std::move(conditions)),
      stage_(dialect.TempTable("quay_stage")),
      plan_(dialect.TempTable("quay_plan")) {}

bool SetStatements::Postgres() const { return dialect_->engine() == DbEngine::Postgres; }

std::string SetStatements::Column(size_t i) const { return table_ + "." + columns_[i].quoted; }

std::string SetStatements::Staged(const std::string& alias, size_t i) const {
  return alias + ".quay_c" + std::to_string(i);
}

std::string SetStatements::ColumnList() const {
  std::string out;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i) out += ",";
    out += columns_[i].quoted;
  }
  return out;
}

std::string SetStatements::StagedList(const std::string& alias) const {
  std::string out;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i) out += ",";
    out += Staged(alias, i);
  }
  return out;
}

std::string SetStatements::WithConditions() const {
  return conditions_.empty() ? std::string() : " AND (" + conditions_ + ")";
}

// A date's key is its nearest second. PostgreSQL compares by a range, so an index on the
// column still serves; SQLite holds dates as text and compares their instants.
std::string SetStatements::Match(const std::string& alias) const {
  std::string out;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].key) continue;
    if (!out.empty()) out += " AND ";
    const std::string stored = Column(i);
    const std::string staged = Staged(alias, i);
    if (!columns_[i].date) {
      out += stored + "=" + staged;
    } else if (Postgres()) {
      const std::string second = "date_trunc('second'," + staged + "+interval '0.5 second')";
      out += stored + ">=" + second + "-interval '0.5 second' AND " + stored + "<" + second +
             "+interval '0.5 second'";
    } else {
      out += "typeof(" + stored + ")='text' AND round(julianday(" + stored +
             ")*86400)=round(julianday(" + staged + ")*86400)";
    }
  }
  return out;
}

std::string SetStatements::KeyClass(const std::string& alias, size_t i) const {
  const std::string staged = Staged(alias, i);
  if (!columns_[i].date) return staged;
  if (Postgres()) return "date_trunc('second'," + staged + "+interval '0.5 second')";
  return "round(julianday(" + staged + ")*86400)";
}

std::string SetStatements::Insert(bool binary) const {
  if (copy_) {
    return "COPY " + table_ + " (" + ColumnList() + ") FROM STDIN" +
           (binary ? " (FORMAT binary)" : "");
  }
  std::string marks;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i) marks += ",";
    marks += dialect_->Placeholder(static_cast<int>(i + 1));
  }
  return "INSERT INTO " + table_ + " (" + ColumnList() + ") VALUES (" + marks + ")";
}

std::string SetStatements::CreateStage() const {
  std::string select = "SELECT " + dialect_->Int64Constant(0) + " AS quay_seq";
  for (size_t i = 0; i < columns_.size(); ++i) {
    select += "," + Column(i) + " AS quay_c" + std::to_string(i);
  }
  return dialect_->CreateEmptyTempTable("quay_stage", select + " FROM " + table_);
}

std::string SetStatements::LoadStage() const {
  std::string names = "quay_seq";
  for (size_t i = 0; i < columns_.size(); ++i) names += ",quay_c" + std::to_string(i);
  if (copy_) return "COPY " + stage_ + " (" + names + ") FROM STDIN";
  std::string marks = dialect_->Placeholder(1);
  for (size_t i = 0; i < columns_.size(); ++i) {
    marks += "," + dialect_->Placeholder(static_cast<int>(i + 2));
  }
  return "INSERT INTO " + stage_ + " (" + names + ") VALUES (" + marks + ")";
}

std::string SetStatements::AnalyzeStage() const { return dialect_->RefreshStatistics(stage_); }

// One pass over the staged rows: each row's match count and matched row, counted by a join
// so the database may use an index on the key columns (cost by the incoming rows) or, without
// one, hash or index the table once (never a scan per row); and whether it is the last row of
// its key in the file.
std::string SetStatements::CreatePlan() const {
  const std::string rid = "max(" + table_ + "." + dialect_->RowLocator() + ")";
  const std::string join = Postgres() ? " JOIN " + table_ + " ON " + Match("s2")
                                      : " CROSS JOIN " + table_ + " WHERE " + Match("s2");
  std::string classes;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].key) continue;
    if (!classes.empty()) classes += ",";
    classes += KeyClass("s", i);
  }
  return "CREATE TEMP TABLE quay_plan AS SELECT s.quay_seq AS quay_seq, c.n AS quay_n, c.rid AS "
         "quay_rid, s.quay_seq=max(s.quay_seq) OVER (PARTITION BY " + classes + ") AS quay_last," +
         StagedList("s") + " FROM " + stage_ + " AS s LEFT JOIN (SELECT s2.quay_seq AS seq, "
         "count(*) AS n, " + rid + " AS rid FROM " + stage_ + " AS s2" + join + WithConditions() +
         " GROUP BY s2.quay_seq) AS c ON c.seq=s.quay_seq";
}

// A row that a later row of its key supersedes is never written by the set statements, yet
// row by row it is, and the table may refuse it (a CHECK, another unique index, a trigger):
// such a section is refused here and replayed row by row.
std::string SetStatements::FirstRefused(bool insertMissing) const {
  return "SELECT min(quay_seq) FROM " + plan_ +
         (insertMissing ? " WHERE quay_n>1" : " WHERE quay_n IS NULL OR quay_n<>1") +
         " OR NOT quay_last";
}

// The one row each key matched, found again by its address taken when it was counted.
std::string SetStatements::UpdateMatched() const {
  std::string set;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].write) continue;
    if (!set.empty()) set += ",";
    set += columns_[i].quoted + "=s.quay_c" + std::to_string(i);
  }
  if (set.empty()) return set;
  return "UPDATE " + table_ + " SET " + set + " FROM " + plan_ + " AS s WHERE " +
         dialect_->IsTrue("s.quay_last") + " AND s.quay_n=1 AND " + table_ + "." +
         dialect_->RowLocator() + "=s.quay_rid";
}

std::string SetStatements::InsertUnmatched() const {
  return "INSERT INTO " + table_ + " (" + ColumnList() + ") SELECT " + StagedList("s") + " FROM " +
         plan_ + " AS s WHERE " + dialect_->IsTrue("s.quay_last") +
         " AND s.quay_n IS NULL ORDER BY s.quay_seq";
}

std::string SetStatements::Upsert() const {
  std::string keys;
  std::vector<std::string> update;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].key) {
      if (!keys.empty()) keys += ",";
      keys += columns_[i].quoted;
    }
    if (columns_[i].write) update.push_back(columns_[i].quoted);
  }
  const std::string action = dialect_->UpsertClause(keys, update);
  const std::string insert = "INSERT INTO " + table_ + " (" + ColumnList() + ") SELECT ";
  if (!Postgres()) {
    // Rows were staged in file order, so rowid order is file order, and SQLite applies them
    // one after the other. WHERE keeps the parser from reading ON CONFLICT as a join's ON.
    return insert + StagedList("s") + " FROM " + stage_ + " AS s WHERE true ORDER BY s.rowid" +
           action;
  }
  // A row the command inserted has no xmax; one it updated carries the updater's.
  return "WITH u AS (" + insert + StagedList("s") + " FROM " + stage_ + " AS s" + action +
         " RETURNING xmax=0 AS fresh) SELECT count(*) FILTER (WHERE fresh) FROM u";
}

std::string SetStatements::CountRows() const { return "SELECT count(*) FROM " + table_; }

std::string SetStatements::DropPlan() const { return "DROP TABLE " + plan_; }

std::string SetStatements::DropStage() const { return "DROP TABLE " + stage_; }

}  // namespace quay
