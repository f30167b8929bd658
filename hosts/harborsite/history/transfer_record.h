// TransferRecord: one transfer as the site's history keeps it: who ran it for which node and
// through what (a sync through harborsite, or an import quayctl ran), when it began and ended, the text it ended with, what kind of failure that was, and per table how
// many rows it moved. Plain data, copied freely; thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quay {

// Where a transfer failed. None for a transfer that succeeded or still runs.
enum class FailureKind {
  None,
  Refused,    // the site would not open it (unknown or forbidden node, unreadable schema)
  Client,     // the node's side failed and said so through ReportError
  Import,     // the central import refused the data file
  Abandoned,  // cleared or left to expire before it ended
};

// "", "refused", "client", "import", "abandoned".
const char* FailureKindName(FailureKind kind);
std::optional<FailureKind> FailureKindFromName(std::string_view name);

// What ran a transfer: harborsite driving a node's sync through its API, or `quayctl import`
// run by an administrator or a schedule in the site folder.
enum class TransferSource {
  Site,
  QuayctlImport,
};

// "harborsite", "quayctl import".
const char* TransferSourceName(TransferSource source);
std::optional<TransferSource> TransferSourceFromName(std::string_view name);

// The rows of one table of a transfer. The import may one day tell inserted and updated rows
// apart; until it does, the site counts the rows it read from the data file.
struct TableRows {
  std::string table;
  std::optional<int64_t> read;
  std::optional<int64_t> inserted;
  std::optional<int64_t> updated;

  // inserted + updated when the import told them, else the rows read, else nothing.
  std::optional<int64_t> Moved() const;
};

struct TransferRecord {
  int64_t id = 0;  // given by the history store
  std::string location;
  std::string account;
  TransferSource source = TransferSource::Site;
  double started = 0;            // seconds since 1970-01-01 UTC
  std::optional<double> ended;   // none while the transfer runs
  std::string outcome;           // "" or "test" on success, else the error text
  FailureKind failure = FailureKind::None;
  std::optional<int64_t> rows_moved;  // the sum over tables, when any was counted
  std::optional<double> import_seconds;  // how long ParseDataToStore took, when it ran
  // How the data file travelled: "ftp", "site" (the site's own HTTPS), "" when not known (an
  // import quayctl ran, a transfer that never imported); and, over the site, the bytes of its
  // chunks as they crossed the network (compressed, re-sent parts included).
  std::string transport;
  std::optional<int64_t> wire_bytes;
  std::vector<TableRows> tables;
  // The transfer's cookie, kept by a site whose hosts share their state (any of them ends the
  // transfer); none elsewhere.
  std::optional<int32_t> cookie;

  bool Finished() const { return ended.has_value(); }
  bool Succeeded() const { return ended.has_value() && failure == FailureKind::None; }
  std::optional<double> Duration() const;
};

// Whether an import's or a node's outcome text is a failure: not "", "test", a notice (the
// file was stored before) or a warning (stored, but something after the commit failed).
bool OutcomeFailed(const std::string& outcome);

// The tables of an import that ended with `outcome`, from what the import `counted`: none for
// a failure (an import is all or nothing), 0 rows read from each for a notice (the file was
// stored before), else `counted`.
std::vector<TableRows> ImportedTables(const std::string& outcome, std::vector<TableRows> counted);

// The sum of the tables' Moved(), or nothing when no table was counted.
std::optional<int64_t> SumMoved(const std::vector<TableRows>& tables);

// The rows an import that ended with `outcome` moved: nothing for a failure, 0 for a notice
// (the file was stored before and nothing was read), else SumMoved of its tables.
std::optional<int64_t> ImportMoved(const std::string& outcome,
                                   const std::vector<TableRows>& tables);

}  // namespace quay
