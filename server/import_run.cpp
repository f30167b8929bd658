#include "server/import_run.h"

#include <memory>

#include "server/record_set_sink.h"
#include "server/set_sink.h"
#include "shared/data_file.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/savepoint.h"
#include "shared/decoded_row.h"

namespace quay {
namespace {

// The row buffer's storage kept from row to row; a larger row's is given back once decoded.
constexpr int32_t kKeptRowBytes = 1 << 20;

}  // namespace

ImportRun::ImportRun(const SchemaSet& schema, std::FILE* file, Connection& connection,
                     bool setBased, std::vector<TableCounts>* tables,
                     std::function<void(const TableDef&)> beforeTable)
    : schema_(schema),
      file_(file),
      connection_(connection),
      set_based_(setBased),
      before_table_(std::move(beforeTable)),
      tables_(tables ? *tables : own_tables_) {}

int ImportRun::Run(int32_t& firstWord, std::u16string& error) {
  reader_.emplace(file_);
  if (reader_->ReadFirstWord(firstWord, error) != 0) return -1;
  if (firstWord != 0) return 0;
  for (size_t index = 0;; ++index) {
    if (index >= schema_.size()) {
      error = DataFileFormatWrong();
      return -1;
    }
    const TableDef& table = schema_[index];
    if (reader_->ReadSectionName(table, error) != 0) return -1;
    switch (Section(table, error)) {
      case SectionEnd::Next: continue;
      case SectionEnd::End: return 0;
      // A section stored row by row is never replayed: Replay does not reach here.
      case SectionEnd::Failed:
      case SectionEnd::Replay:
        return -1;
    }
  }
}

ImportRun::SectionEnd ImportRun::Section(const TableDef& table, std::u16string& error) {
  if (before_table_) before_table_(table);
  tables_.push_back(TableCounts{table.name, SinkPath::Rows, 0, {}});
  TableCounts& entry = tables_.back();
  if (set_based_ && SetSink::Suits(table) && SetSink::EngineTakes(connection_)) {
    if (std::optional<SectionEnd> end = BySetStatements(table, entry, error)) return *end;
  }
  return RowByRow(table, entry, error);
}

std::optional<ImportRun::SectionEnd> ImportRun::BySetStatements(const TableDef& table,
                                                                TableCounts& entry,
                                                                std::u16string& error) {
  const long start = std::ftell(file_);
  const std::u16string before = error;
  Savepoint savepoint(connection_, "quay_table");
  bool declined = false;
  // A statement the database refused: the set statements' way of asking for the replay.
  std::optional<DbError> cause;
  try {
    std::unique_ptr<SetSink> sink = SetSink::Open(table, connection_);
    declined = sink == nullptr;
    if (sink) {
      entry.path = sink->upserts() ? SinkPath::Upsert : SinkPath::Set;
      const SectionEnd end = Feed(table, *sink, error);
      if (end != SectionEnd::Replay) {
        entry.counts = sink->counts();
        sink.reset();
        savepoint.Release();
        return end;
      }
    }
  } catch (const DbError& e) {
    cause = e;
  }
  if (declined) {
    savepoint.Release();
    return std::nullopt;
  }
  // The replay: back to where the section began (the table as before it, the file at its
  // first row, the error text as it was), then row by row.
  try {
    savepoint.RollBack();
  } catch (const DbError&) {
    // The engine ended the whole transaction with the failure (SQLite may, after a full
    // disk): nothing can be replayed, and the failure itself is the import's outcome.
    if (cause) throw *cause;
    throw;
  }
  entry.path = SinkPath::Replayed;
  entry.read = 0;  // the section is read again
  error = before;
  if (!Rewind(start)) {
    error = u"error:the data file cannot be read again for its section\n";
    return SectionEnd::Failed;
  }
  savepoint.Release();
  return RowByRow(table, entry, error);
}

ImportRun::SectionEnd ImportRun::RowByRow(const TableDef& table, TableCounts& entry,
                                          std::u16string& error) {
  RecordSetSink sink(table, connection_);
  const SectionEnd end = Feed(table, sink, error);
  entry.counts = sink.counts();
  return end;
}

bool ImportRun::Rewind(long start) {
  if (start < 0 || std::fseek(file_, start, SEEK_SET) != 0) return false;
  const bool changes_file = reader_->changes_file();
  reader_.emplace(file_, changes_file);
  return true;
}

ImportRun::SectionEnd ImportRun::Feed(const TableDef& table, TableSink& sink,
                                      std::u16string& error) {
  const bool stores = StoresRows(table.operation.kind());
  // A section that stops stores what came before the failure first, as row by row it would
  // have been; a sink that cannot give that outcome asks for the replay.
  auto stop = [&sink] {
    return sink.Finish().outcome == SinkOutcome::kReplay ? SectionEnd::Replay : SectionEnd::Failed;
  };
  for (;;) {
    const DataFileReader::Next next = reader_->ReadNext(row_, error);
    if (next == DataFileReader::Next::Failed) return stop();
    if (next == DataFileReader::Next::Deleted) {
      SinkResult deleted = sink.DeleteKey(row_);
      if (deleted.stored()) continue;
      error = std::move(deleted.text);
      return stop();
    }
    if (next != DataFileReader::Next::Row) {
      SinkResult finished = sink.Finish();
      if (finished.outcome == SinkOutcome::kReplay) return SectionEnd::Replay;
      if (finished.outcome == SinkOutcome::kRefused) {
        error += finished.text;
        return SectionEnd::Failed;
      }
      return next == DataFileReader::Next::Section ? SectionEnd::Next : SectionEnd::End;
    }
    ++tables_.back().read;
    if (!stores) continue;
    SinkResult added;
    try {
      // Decoded once, before anything is stored: a malformed row stores nothing of itself.
      decoded_.Decode(table, row_);
      // A very large row's bytes are not kept beside its decoded values.
      row_.Release(kKeptRowBytes);
      added = sink.Add(decoded_);
    } catch (const DataFileError& e) {
      const SectionEnd end = stop();
      error = e.text();
      return end;
    }
    if (added.stored()) continue;
    if (added.outcome == SinkOutcome::kReplay) return SectionEnd::Replay;
    // Added to what the error holds already (a node in test status has "test" there).
    error += added.text;
    return stop();
  }
}

}  // namespace quay
