// HistoryStore: the site's transfer history in a database of the site's choice (a SQLite file
// of its own, or the central database; see HistoryConfig), through the database layer.
//
// Two tables, created when missing: quay_history (one row per transfer) and
// quay_history_table (per transfer the rows of each table). A quay_history of an older build
// gets the column it lacks (source) when the store opens. Every value travels as a bound
// parameter. A store owns one connection, opened on first use and dropped after a failure so
// that the next call opens a fresh one; one thread at a time (harborsite's recorder guards
// its store, each page request opens its own). Every operation returns an error Status
// instead of throwing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hosts/harborsite/history/transfer_record.h"
#include "shared/status.h"

namespace quay {

class Connection;

class HistoryStore {
 public:
  // Which transfers List returns: of one location, or of any in `locations` when given;
  // started at or after `since`; the latest `limit` of them. Oldest first.
  struct Filter {
    std::optional<std::string> location;
    std::optional<std::set<std::string>> locations;
    std::optional<double> since;
    std::optional<int> limit;
  };

  // What the dashboard shows of one node.
  struct NodeSummary {
    std::optional<TransferRecord> last;          // the latest transfer, running or ended
    std::optional<TransferRecord> last_success;
    std::optional<TransferRecord> last_failure;
  };

  // The upper bounds (seconds) of the import duration histogram's buckets.
  static constexpr double kImportBuckets[] = {0.1, 0.5, 1, 5, 10, 30, 60, 300, 900, 3600};
  static constexpr size_t kImportBucketCount = sizeof kImportBuckets / sizeof kImportBuckets[0];

  // The ended transfers of one location with one kind of failure (None: the successes).
  struct Totals {
    std::string location;
    FailureKind failure = FailureKind::None;
    int64_t transfers = 0;
    int64_t rows_moved = 0;
    int64_t imports = 0;             // transfers whose import ran
    double import_seconds = 0;       // their summed duration
    std::vector<int64_t> buckets;    // imports at or below each kImportBuckets bound
  };

  explicit HistoryStore(std::u16string connect);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Records a transfer that has begun (no end yet); sets record.id.
  Status Begin(TransferRecord& record);
  // Records the end of the transfer record.id: its end, outcome, failure and tables. A
  // transfer that has already ended is left as it is (a retried call records nothing twice).
  Status Finish(const TransferRecord& record);
  // Records a whole transfer at once; sets record.id.
  Status Add(TransferRecord& record);
  // Ends as abandoned, at `ended`, every transfer begun under a cookie before `before` that
  // is still running (its host shared its state with others and died).
  Status AbandonOpen(double before, double ended);
  // The running transfer begun under `cookie` (record.cookie), the latest if several; none
  // when there is no such transfer.
  Status FindOpen(int32_t cookie, std::optional<TransferRecord>* out);

  Status List(const Filter& filter, std::vector<TransferRecord>* out);
  // Per location that has any transfer (without tables).
  Status Summaries(std::map<std::string, NodeSummary>* out);
  // Counted by the database, so a scrape costs one query whatever the history's length.
  Status CountTotals(std::vector<Totals>* out);

 private:
  Connection& Open();  // throws DbError
  void InsertTables(const TransferRecord& record);
  template <typename Fn>
  Status Guarded(Fn&& fn);

  std::u16string connect_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace quay
