// ImportRun: the section loop of one import. Reads the data file's sections in schema order
// and hands each section's rows, and its deleted keys, to a table sink. One place chooses the
// sink (Section): the set sink where the table allows it, the record set otherwise. A set
// section runs inside a savepoint; when its sink asks for a replay or its statements fail,
// the section is rolled back to it and replayed row by row from its first row (Replay), so a
// failing file reports exactly the text the row-by-row import gives.
//
// Borrows the schema, the file and the connection (inside its transaction); one import, on
// the import's thread. Database failures outside a set section propagate as DbError.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/table_sink.h"
#include "shared/data_file.h"
#include "shared/decoded_row.h"
#include "shared/row_buffer.h"
#include "shared/schema_set.h"

namespace quay {

class Connection;

class ImportRun {
 public:
  // `tables`, when given, gets an entry per section as it begins (the table, the way it
  // goes), whose counts are set when the section is stored.
  // `beforeTable` runs at the start of each section, before its table is touched.
  ImportRun(const SchemaSet& schema, std::FILE* file, Connection& connection, bool setBased,
            std::vector<TableCounts>* tables,
            std::function<void(const TableDef&)> beforeTable = nullptr);

  // Stores every section. Returns 0 at the end of the data, or -1 with `error` set as the
  // reading rules and the sinks set it. `firstWord` gets the file's first word; when it is
  // not 0 nothing else is read and the result is 0.
  [[nodiscard]] int Run(int32_t& firstWord, std::u16string& error);

 private:
  // Where a section's feed ended; Replay: the set sink cannot give its exact outcome.
  enum class SectionEnd { Next, End, Failed, Replay };

  SectionEnd Section(const TableDef& table, std::u16string& error);
  // The section by the set statements inside a savepoint, replayed row by row when they
  // cannot give its outcome. Nothing when the set sink declines the table (after a look at
  // its columns); the section is then left at its first row, untouched.
  std::optional<SectionEnd> BySetStatements(const TableDef& table, TableCounts& entry,
                                            std::u16string& error);
  SectionEnd RowByRow(const TableDef& table, TableCounts& entry, std::u16string& error);
  // Reads the section's rows, decodes each once and hands it to `sink`, and finishes it. The
  // rows of a table whose operation stores nothing are read and left undecoded.
  SectionEnd Feed(const TableDef& table, TableSink& sink, std::u16string& error);
  // Puts the reader back at `start`, the first row of the section; false when the file
  // cannot be read there again.
  bool Rewind(long start);

  const SchemaSet& schema_;
  std::FILE* file_;
  Connection& connection_;
  bool set_based_;
  std::function<void(const TableDef&)> before_table_;
  std::optional<DataFileReader> reader_;
  RowBuffer row_;
  DecodedRow decoded_;
  std::vector<TableCounts> own_tables_;
  std::vector<TableCounts>& tables_;
};

}  // namespace quay
