// SetSink: stores a whole section with the database's bulk path and a few set statements, so
// the cost grows with the incoming rows only and memory stays bounded, whatever the table
// holds.
//   - "insert": PostgreSQL COPY straight into the table (in its binary format where every
//     column takes it, else as text); SQLite one prepared INSERT reused for every row. The
//     table is never read.
//   - "update", "update_insert": the rows go to a temporary staging table with their position
//     in the file; each staged row's matches are counted by key against the rows the table's
//     SELECT yields, before anything changes. That count is what the row-by-row import would
//     meet: a key's count only changes when its first row is inserted, and every later row of
//     the key then meets that one row. When no row is refused, the last row of each key
//     updates the row it matched or, for "update_insert", is inserted.
//   - "update_insert" into a table without conditions whose key columns (no dates) have a
//     unique index comparing them as the key match does: the staged rows go through the
//     engine's own upsert. No key can match two stored rows, so no count refuses a row, and
//     the last row of each key wins as row by row.
// Where a row would be refused (a count that refuses a row, a NULL key, a date key the
// database would move), the sink answers SinkResult::Replay: the import rolls the section back
// to its savepoint and replays it row by row, which gives the exact outcome and text; a
// statement the database refuses throws DbError, which the import answers the same way.
// Sections it cannot take (blobs, other field types, no key term, key columns whose type
// compares otherwise than the record set's filter) stay with the record set: Open answers
// nullptr.
//
// One section of one import, on the import's thread; borrows the connection and the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/set_statements.h"
#include "server/table_sink.h"
#include "shared/db/value.h"
#include "shared/table_def.h"

namespace quay {

class Connection;

class SetSink : public TableSink {
 public:
  // Whether the table's schema lets it go the set way at all (no database needed).
  static bool Suits(const TableDef& table);
  // Whether the connection's engine has the set statements. A server behind ODBC has not: the
  // statements check unique keys and collations in the engine's own catalog, which has no
  // form common to those servers, so its sections go row by row without a savepoint (which
  // not every driver's server keeps).
  static bool EngineTakes(Connection& connection);

  // Describes the table's columns (a SELECT of no rows) and builds the statements; nullptr
  // when the columns do not allow it. Throws DbError.
  static std::unique_ptr<SetSink> Open(const TableDef& table, Connection& connection);

  ~SetSink() override;

  [[nodiscard]] SinkResult Add(DecodedRow& row) override;
  // Stores the section: Stored, or Replay when a staged row would be refused.
  [[nodiscard]] SinkResult Finish() override;

  // Whether the section goes through the engine's own upsert.
  bool upserts() const { return upsert_; }

 private:
  SetSink(const TableDef& table, Connection& connection, SetStatements statements,
          std::vector<size_t> fields, bool upsert, std::vector<uint32_t> binary);
  void FinishUpsert();
  // The set statements of "update" and "update_insert": Replay when a row would be refused.
  SinkResult FinishMatched();
  int64_t Count(const std::string& sql);
  void Start();
  void SendCopy(bool all);
  void SendLargeText(std::u16string_view text, bool binary);
  void Exec(const std::string& sql);

  SetStatements statements_;
  std::vector<size_t> fields_;  // the table's fields that carry a value, in order
  std::vector<size_t> date_keys_;  // the key fields of type date
  bool insert_only_;
  bool upsert_;
  bool copy_;                   // PostgreSQL: rows travel by COPY
  std::vector<uint32_t> binary_;  // per column its type, when COPY's binary format is used
  std::string load_;            // the statement rows are sent with
  bool started_ = false;
  bool copying_ = false;
  int64_t rows_ = 0;
  std::vector<Value> params_;
  std::string buffer_;          // COPY lines not yet sent
};

}  // namespace quay
