/*
 * Turns each table of the schema into a section of the data file over a single connection and
 * record set, and decides per row whether it travels. Without a row state no filter is made and
 * every selected row is written. With one, WriteSection is handed a ChangesFilter that compares
 * row digests with the state and counts into the table's entry in changes. For a mirror table the
 * rows must be written first, because the keys they mark as seen decide which deletions follow.
 */
#include "client/extraction.h"

#include <cstring>
#include <exception>
#include <memory>

#include "client/row_digest.h"
#include "client/row_state.h"
#include "client/section_writer.h"
#include "client/transfer_progress.h"

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/data_file.h"
#include "shared/exact_field.h"
#include "shared/table_def.h"
#include "shared/table_operation.h"
#include "shared/text.h"

namespace quay {
namespace {

// Leaves out the rows the central site already holds as they are.
class ChangesFilter : public RowFilter {
 public:
  ChangesFilter(RowState& state, int64_t table, TableChanges& counts, bool mirror, bool all)
      : state_(state), table_(table), counts_(counts), mirror_(mirror), all_(all) {
    if (mirror_) state_.StartSeen();
    // Runs before the first row is offered: a reset after that would discard what Send had already
    // remembered.
    if (all_) state_.ResetTable(table_);
  }

  bool Send(std::string_view row, std::string_view key) override {
    const int64_t digest = Digest64(row);
    std::string identity;
    if (key.empty()) {
      // The whole row is its identity; its digest stands for it.
      identity.assign(reinterpret_cast<const char*>(&digest), sizeof digest);
      // key now points into identity, which is declared outside the if so that it outlives the
      // calls below.
      key = identity;
    }
    // Marked before the unchanged test returns: a row that is left out still exists at the node,
    // and unmarked its key would be reported as deleted.
    if (mirror_) state_.Seen(key);
    if (!all_ && state_.Unchanged(table_, key, digest)) {
      ++counts_.unchanged;
      return false;
    }
    state_.Remember(table_, key, digest);
    ++counts_.sent;
    return true;
  }

 private:
  RowState& state_;
  const int64_t table_;
  TableChanges& counts_;
  const bool mirror_;
  const bool all_;  // a re-sync: every row goes
};

// Whether the re-sync list `resync` ("*" or names joined by ",") names `table`.
bool Resyncs(const std::u16string& resync, const std::u16string& table) {
  if (resync == u"*") return true;
  size_t start = 0;
  // For "a,b" the pieces are 0..1 and 2..3; the next start, 4, is past the size 3 and ends the
  // loop. Names are compared whole and with case, and end > start keeps an empty piece, as in
  // "a,,b", from matching.
  while (start <= resync.size()) {
    size_t end = resync.find(u',', start);
    if (end == std::u16string::npos) end = resync.size();
    if (resync.compare(start, end - start, table) == 0 && end > start) return true;
    start = end + 1;
  }
  return false;
}

bool HasKeyFields(const TableDef& table) {
  for (const FieldDef& field : table.fields) {
    if (field.IsKey()) return true;
  }
  return false;
}

}  // namespace

int Extraction::Extract(std::FILE* file, std::u16string& error) const {
  try {
    Connection connection;
    connection.Open(connectString, u"", u"", Connection::ConnectOption::Unspecified);
    connection.SetExactValues(NeedsExactValues(schema));
    // Declared after the connection, so that it is released first on every way out.
    Recordset records;
    changes.clear();
    int64_t position = 0;
    for (const TableDef& table : schema) {
      progress::TableStarted(table.name);
      records.Open(table.BuildSelect(), connection, Recordset::CursorType::ForwardOnly,
                   Recordset::LockType::Optimistic, Recordset::CommandType::Text);
      std::u16string writeError;
      int64_t rows = 0;
      const auto counted = [&](int64_t n) {
        rows = n;
        progress::RowsWritten(table.name, n);
      };
      const bool mirror = table.operation.kind() == TableOperation::Mirror;
      // Tested before WriteSection, so a refused mirror table leaves no bytes of its own in the
      // file.
      if (mirror && (state == nullptr || !HasKeyFields(table))) {
        error = u"error:table " + table.name +
                (state == nullptr ? u" is a mirror table: its node must send changed rows only "
                                    u"(rows=changes in the server file)\n"
                                  : u" is a mirror table without key fields: mirror finds the "
                                    u"rows to delete by their keys\n");
        return -1;
      }
      std::unique_ptr<ChangesFilter> filter;
      int64_t number = 0;
      if (state != nullptr) {
        // The filter keeps a reference to this entry. That holds because the filter is destroyed
        // at the end of the iteration, before another push_back can move the vector's elements.
        changes.push_back(TableChanges{table.name});
        number = state->Table(position, table.name);
        filter = std::make_unique<ChangesFilter>(*state, number, changes.back(), mirror,
                                                 Resyncs(resync, table.name));
      }
      ++position;
      if (WriteSection(table, file, records, writeError, counted, filter.get()) != 0) {
        error = u"error:when extract table:" + table.name + u"\n" + writeError;
        return -1;
      }
      if (mirror) {
        // The keys stored at the centre that the node no longer has, after the rows.
        int failed = 0;
        state->ForEachUnseen(number, [&](std::string_view key) {
          // The callback returns nothing and so cannot stop the walk; after a failed write the
          // remaining keys are passed over.
          if (failed != 0) return;
          failed = WriteDeletedKeyFrame(file, key, writeError);
          if (failed == 0) {
            // Only a deletion whose frame was written is remembered and counted.
            state->RememberDeleted(number, key);
            ++changes.back().deleted;
          }
        });
        if (failed != 0) {
          error = u"error:when extract table:" + table.name + u"\n" + writeError;
          return -1;
        }
      }
      progress::TableDone(table.name, rows);
      records.Close();
    }
    connection.Close();
    return 0;
  } catch (const DbError& failure) {
    error = failure.Report();
  } catch (const std::exception& failure) {
    // A row the data file cannot take, or memory running out: still a text, never a throw.
    error = u"error:" + FromUtf8(failure.what()) + u"\n";
  }
  return -1;
}

}  // namespace quay
