// quayctl history: the transfers harborsite recorded, from the store history.conf names, in
// the site folder (with the imports quayctl ran there). One line per transfer, oldest first,
// or a JSON array with --json.
#include <iostream>

#include "hosts/harborsite/history/history_config.h"
#include "hosts/harborsite/history/history_json.h"
#include "hosts/harborsite/history/history_store.h"
#include "hosts/harborsite/history/site_time.h"
#include "shared/string_helpers.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {
int RunHistory(Args args, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const std::optional<std::string> since_text = TakeOption(args, "since", &missing);
  const bool json = TakeFlag(args, "json");
  if (missing || HasUnknownOption(args) || args.size() > 1) return kExitUsage;
  HistoryStore::Filter filter;
  if (!args.empty()) filter.location = args[0];
  if (since_text) {
    filter.since = ParseLocalTime(*since_text);
    if (!filter.since) {
      err << "quayctl history: --since takes a local date YYYY-MM-DD, optionally with HH:MM[:SS]\n";
      return kExitUsage;
    }
  }
  HistoryConfig config;
  std::u16string connect;
  Status opened = config.Load(".");
  if (opened.ok()) opened = config.ConnectString(".", &connect);
  if (!opened.ok()) {
    err << "quayctl history: " << opened.message() << '\n';
    return kExitFailed;
  }
  HistoryStore store(connect);
  std::vector<TransferRecord> records;
  if (const Status listed = store.List(filter, &records); !listed.ok()) {
    err << "quayctl history: " << listed.message() << '\n';
    return kExitFailed;
  }
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const TransferRecord& r : records) list.push_back(HistoryJson(r));
    out << list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return kExitOk;
  }
  // started  location  account  result  rows  duration  outcome  source (new fields go last,
  // so that scripts reading a field by its place keep working)
  for (const TransferRecord& r : records) {
    std::string result = TransferStatus(r);
    if (r.failure != FailureKind::None) result += std::string(" (") + FailureKindName(r.failure) + ")";
    out << FormatLocalTime(r.started) << '\t' << r.location << '\t' << r.account << '\t'
        << result << '\t' << (r.rows_moved ? std::to_string(*r.rows_moved) + " rows" : "-")
        << '\t' << (r.Duration() ? FormatDuration(*r.Duration()) : "-") << '\t'
        << ShowLineBreaks(r.outcome) << '\t' << TransferSourceName(r.source) << '\n';
  }
  return kExitOk;
}

}  // namespace quay::quayctl
