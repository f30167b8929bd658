// TableSink: where the import puts the rows of one data file section. The import reads the
// section, decodes each row once into its values and hands them to the sink; the sink decides
// how they reach the table, and answers every call with what it did (SinkResult). Two kinds:
// RecordSetSink stores row by row through a static record set of the table (the reference
// behaviour, every outcome text included), SetSink stores the whole section with a few set
// statements and bulk loads, and asks for the section to be replayed row by row whenever it
// cannot give the exact outcome itself.
//
// A sink belongs to one section of one import, on the import's thread; it borrows the
// connection and the table, which outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quay {

class Connection;
struct DecodedRow;
class RowBuffer;
struct TableDef;

// What a section did to its table: rows inserted; incoming rows that changed a stored row
// (an "update_insert" row that met the row inserted by an earlier one counts as an update);
// stored rows a "mirror" section deleted by key.
struct SinkCounts {
  int64_t inserted = 0;
  int64_t updated = 0;
  int64_t deleted = 0;
};

// How a section reached its table.
enum class SinkPath {
  Rows,      // row by row through the record set
  Set,       // by the set statements
  Upsert,    // by the set statements through the engine's own upsert
  Replayed,  // the set statements failed; the section was replayed row by row
};

// One section's entry of an import's result: its table, its path and what it stored.
struct TableCounts {
  std::u16string table;
  SinkPath path = SinkPath::Rows;
  int64_t read = 0;  // rows of the section (deleted keys not among them)
  SinkCounts counts;
};

// What a sink did with what it was handed.
enum class SinkOutcome {
  kStored,   // stored (or, by the table's operation, skipped); the section goes on
  kRefused,  // refused, with the outcome's text: the import stops and rolls back
  kReplay,   // the sink cannot give this section's exact outcome: replay it row by row
};

struct SinkResult {
  SinkOutcome outcome = SinkOutcome::kStored;
  std::u16string text;  // kRefused: the outcome's message

  static SinkResult Stored() { return {}; }
  static SinkResult Refused(std::u16string text) {
    return {SinkOutcome::kRefused, std::move(text)};
  }
  static SinkResult Replay() { return {SinkOutcome::kReplay, {}}; }
  bool stored() const { return outcome == SinkOutcome::kStored; }
};

class TableSink {
 public:
  virtual ~TableSink() = default;
  TableSink(const TableSink&) = delete;
  TableSink& operator=(const TableSink&) = delete;

  // Takes one row's values; the sink may move them out of `row`, which the import decodes
  // afresh for the next row (a large value is then held once). Database failures throw
  // DbError.
  [[nodiscard]] virtual SinkResult Add(DecodedRow& row) = 0;

  // Stores whatever the sink still holds. Database failures throw DbError.
  [[nodiscard]] virtual SinkResult Finish() = 0;

  // Deletes the stored rows with the key in `key` (a "mirror" section's deleted key: its key
  // fields' bytes) by today's key terms, within the table's conditions; the same for every
  // kind of sink. Refused (with the text) when the table is no mirror table or the key
  // cannot be read. Database failures throw DbError.
  [[nodiscard]] SinkResult DeleteKey(RowBuffer& key);

  const SinkCounts& counts() const { return counts_; }

 protected:
  TableSink(const TableDef& table, Connection& connection)
      : table_(table), connection_(connection) {}

  const TableDef& table_;
  Connection& connection_;
  SinkCounts counts_;
};

}  // namespace quay
