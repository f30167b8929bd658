// SetStatements: the SQL texts with which SetSink stores a section as a whole, for one table
// and one engine. Built once per section from the table's columns as the database describes
// them; identifiers are quoted, values travel only as bound parameters or COPY data, and the
// table's conditions go in as the schema gives them (they are the administrator's SQL). The
// engine's dialect spells the shapes engines share; where the engines differ in more than a
// spelling (matching dates, the upsert's count), the statement asks which engine it is.
//
// Key matching follows the record set's filter: numbers as numbers, texts exactly (a
// blank-padded char column ignoring trailing blanks, as the database compares it), dates to
// the nearest second, NULL never matching. A staged row's match count is taken against the
// rows the table's SELECT yields (its conditions included), all before anything is changed.
// Plain data; thread-compatible.
#pragma once

#include <string>
#include <vector>

namespace quay {

class Dialect;

struct SetColumn {
  std::string quoted;    // the table's column, quoted
  bool key = false;      // a key field with a key term (int, char, varchar, date)
  bool date = false;     // compared to the second
  // Written by an update. A key column whose matched value is stored exactly as the incoming
  // one (numbers, texts) is left alone: writing it would only rework the table's indexes.
  bool write = true;
};

class SetStatements {
 public:
  // `dialect` (which must outlive the statements) is the backend's; `copy`: rows travel by
  // the backend's COPY (Backend::SupportsCopy), not by bound parameters.
  SetStatements(const Dialect& dialect, bool copy, std::string table,
                std::vector<SetColumn> columns, std::string conditions);

  // "insert": COPY ... FROM STDIN or one INSERT with a parameter per column.
  // With `binary`, PostgreSQL's COPY in its binary format.
  std::string Insert(bool binary = false) const;

  // The staging table: a temporary table with the table's own column types and the row's
  // position in the file (quay_seq).
  std::string CreateStage() const;
  std::string LoadStage() const;  // COPY (quay_seq, values...) or INSERT with parameters
  std::string AnalyzeStage() const;  // empty where the engine needs none
  // The plan: per staged row its match count (quay_n, NULL for none), the matched row
  // (quay_rid) and whether it is the last row of its key in the file (quay_last), all taken
  // before anything changes.
  std::string CreatePlan() const;
  // The position of the first row that the operation refuses (NULL when none is refused):
  // "update" needs exactly one match, "update_insert" at most one.
  std::string FirstRefused(bool insertMissing) const;
  // The last row of each key wins: every row writes every field, so the stored row ends as
  // the last one of its key left it.
  std::string UpdateMatched() const;  // empty when no column is written
  std::string InsertUnmatched() const;
  // "update_insert" by the engine's own upsert, for a table whose key columns have a unique
  // index that compares them as the key match does and no conditions. PostgreSQL: a query
  // giving the number of rows inserted, offering every staged row; a key named twice makes
  // it fail (a command may change a row only once), and the section is replayed. SQLite: a
  // statement offering the rows in file order, so each later row of a key updates the row an
  // earlier one stored; CountRows before and after gives the rows inserted.
  std::string Upsert() const;
  std::string CountRows() const;
  std::string DropPlan() const;
  std::string DropStage() const;

  // The temporary table's name as statements use it.
  const std::string& stage() const { return stage_; }

 private:
  std::string Column(size_t i) const;  // the table's column i, qualified with the table
  std::string Staged(const std::string& alias, size_t i) const;
  std::string Match(const std::string& alias) const;  // the table's row matches a staged one
  std::string KeyClass(const std::string& alias, size_t i) const;
  std::string ColumnList() const;
  std::string StagedList(const std::string& alias) const;
  std::string WithConditions() const;

  bool Postgres() const;

  const Dialect* dialect_;
  bool copy_;
  std::string table_;
  std::vector<SetColumn> columns_;
  std::string conditions_;
  std::string stage_;
  std::string plan_;
};

}  // namespace quay
