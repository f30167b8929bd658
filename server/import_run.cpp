#include "server/import_run.h"

#include <memory>

#include "server/record_set_sink.h"
#include "server/set_sink.h"
#include "shared/data_file.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/savepoint.h"
#include "shared/decoded_row.h"
#include "shared/text.h"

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

int ImportRun::DeleteKey(const TableDef& table, RowBuffer& key, std::u16string& error) {
  if (table.operation.kind() != TableOperation::Mirror) {
    error = u"error:the data file deletes rows of table " + table.name +
            u", whose operation is not mirror\n";
    return -1;
  }
  DecodedRow sought;
  sought.values.assign(table.fields.size(), Value());
  sought.assigned.assign(table.fields.size(), false);
  for (size_t i = 0; i < table.fields.size(); ++i) {
    if (!table.fields[i].IsKey()) continue;
    Value value;
    sought.assigned[i] = DecodeFieldValue(table.fields[i], key, value);
    sought.values[i] = std::move(value);
  }
  const std::u16string filter = table.BuildKeyFilter(sought);
  if (key.remaining() != 0 || filter.empty()) {
    error = u"error:the datafile format is wrong: a deleted key of table " + table.name +
            u" does not match its key fields\n";
    return -1;
  }
  std::u16string sql = u"DELETE FROM " + table.name + u" WHERE " + filter;
  const std::u16string conditions = table.BuildConditionList();
  if (!conditions.empty()) sql += u" AND " + conditions;
  const int64_t deleted = connection_.Execute(ToUtf8(sql)).affected;
  tables_.back().deleted += deleted;
  return 0;
}

int ImportRun::Run(int32_t& firstWord, std::u16string& error) {
  reader_.emplace(file_);
  if (reader_->ReadFirstWord(firstWord, error) != 0) return -1;
  if (firstWord != 0) return 0;
  for (size_t index = 0;; ++index) {
    if (index >= schema_.size()) {
      error = u"error:the datafile format is wrong\n";
      return -1;
    }
    const TableDef& table = schema_[index];
    if (reader_->ReadSectionName(table, error) != 0) return -1;
    switch (Section(table, error)) {
      case SectionEnd::Next: continue;
      case SectionEnd::End: return 0;
      case SectionEnd::Failed: return -1;
    }
  }
}

ImportRun::SectionEnd ImportRun::Section(const TableDef& table, std::u16string& error) {
  if (before_table_) before_table_(table);
  tables_.push_back(TableCounts{table.name, SinkPath::Rows, 0, {}});
  const size_t entry = tables_.size() - 1;
  if (set_based_ && SetSink::Suits(table)) {
    const long start = std::ftell(file_);
    const std::u16string before = error;
    Savepoint savepoint(connection_, "quay_table");
    bool replay = false;
    std::optional<DbError> cause;
    try {
      if (std::unique_ptr<SetSink> sink = SetSink::Open(table, connection_)) {
        tables_[entry].path = sink->upserts() ? SinkPath::Upsert : SinkPath::Set;
        const SectionEnd end = Feed(table, *sink, error);
        tables_[entry].counts = sink->counts();
        sink.reset();
        savepoint.Release();
        return end;
      }
    } catch (const DbError& e) {
      replay = true;
      cause = e;
    } catch (const SetRefusal&) {
      replay = true;
    }
    if (replay) {
      // Back to where the section began: the table as before it, the file at its first row,
      // the error text as it was.
      try {
        savepoint.RollBack();
      } catch (const DbError&) {
        // The engine ended the whole transaction with the failure (SQLite may, after a full
        // disk): nothing can be replayed, and the failure itself is the import's outcome.
        if (cause) throw *cause;
        throw;
      }
      tables_[entry].path = SinkPath::Replayed;
      tables_[entry].deleted = 0;  // the deletes were rolled back with the rest
      tables_[entry].read = 0;     // and the section is read again
      error = before;
      if (start < 0 || std::fseek(file_, start, SEEK_SET) != 0) {
        throw DbError(DbError::kFail, u"the data file cannot be read again for its section");
      }
      const bool changes_file = reader_->changes_file();
      reader_.emplace(file_, changes_file);
    }
    savepoint.Release();
  }
  RecordSetSink sink(table, connection_);
  const SectionEnd end = Feed(table, sink, error);
  tables_[entry].counts = sink.counts();
  return end;
}

ImportRun::SectionEnd ImportRun::Feed(const TableDef& table, TableSink& sink,
                                      std::u16string& error) {
  const bool stores = StoresRows(table.operation.kind());
  for (;;) {
    const DataFileReader::Next next = reader_->ReadNext(row_, error);
    if (next == DataFileReader::Next::Failed) {
      // What came before the failure is stored first, as row by row it would have been.
      std::u16string ignored;
      (void)sink.Finish(ignored);
      return SectionEnd::Failed;
    }
    if (next == DataFileReader::Next::Deleted) {
      try {
        if (DeleteKey(table, row_, error) == 0) continue;
      } catch (const DataFileError& e) {
        error = e.text();
      }
      std::u16string ignored;
      (void)sink.Finish(ignored);
      return SectionEnd::Failed;
    }
    if (next != DataFileReader::Next::Row) {
      if (sink.Finish(error) != 0) return SectionEnd::Failed;
      return next == DataFileReader::Next::Section ? SectionEnd::Next : SectionEnd::End;
    }
    ++tables_.back().read;
    if (!stores) continue;
    try {
      // Decoded once, before anything is stored: a malformed row stores nothing of itself.
      decoded_.Decode(table, row_);
      // A very large row's bytes are not kept beside its decoded values.
      row_.Release(kKeptRowBytes);
      if (sink.Add(decoded_, error) != 0) {
        std::u16string ignored;
        (void)sink.Finish(ignored);
        return SectionEnd::Failed;
      }
    } catch (const DataFileError& e) {
      std::u16string ignored;
      (void)sink.Finish(ignored);
      error = e.text();
      return SectionEnd::Failed;
    }
  }
}

}  // namespace quay
