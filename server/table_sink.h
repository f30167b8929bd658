// TableSink: where the import puts the rows of one data file section. The import reads the
// section, decodes each row once into its values and hands them to the sink; the sink decides
// how they reach the table. Two
// kinds: RecordSetSink stores row by row through a static record set of the table (the
// reference behaviour, every outcome text included), SetSink stores the whole section with a
// few set statements and bulk loads.
//
// A sink belongs to one section of one import, on the import's thread; it borrows the
// connection and the table, which outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quay {

struct DecodedRow;

// What a section did to its table: rows inserted, and incoming rows that changed a stored
// row (an "update_insert" row that met the row inserted by an earlier one counts as an update).
struct SinkCounts {
  int64_t inserted = 0;
  int64_t updated = 0;
};

// How a section reached its table.
enum class SinkPath {
  Rows,      // row by row through the record set
  Set,       // by the set statements
  Upsert,    // by the set statements through the engine's own upsert
  Replayed,  // the set statements failed; the section was replayed row by row
};

struct TableCounts {
  std::u16string table;
  SinkPath path = SinkPath::Rows;
  int64_t read = 0;  // rows of the section (deleted keys not among them)
  SinkCounts counts;
  int64_t deleted = 0;  // stored rows a "mirror" section deleted by key
};

class TableSink {
 public:
  virtual ~TableSink() = default;

  // Takes one row's values; the sink may move them out of `row`, which the import decodes
  // afresh for the next row (a large value is then held once). Returns 0, or -1 with the
  // outcome's message added to `error` (the import stops). Database failures throw DbError.
  [[nodiscard]] virtual int Add(DecodedRow& row, std::u16string& error) = 0;

  // Stores whatever the sink still holds. Returns 0, or -1 with the message added to `error`.
  // Database failures throw DbError.
  [[nodiscard]] virtual int Finish(std::u16string& error) = 0;

  const SinkCounts& counts() const { return counts_; }

 protected:
  SinkCounts counts_;
};

}  // namespace quay
