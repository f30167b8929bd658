// A transfer record as JSON, for the history API and `quayctl history --json`:
//   {"id", "location", "account", "source" ("harborsite" or "quayctl import"), "started",
//    "ended" (seconds since the epoch, or null), "started_local", "ended_local" (the site's
//    local time), "status" ("success", "failed", "running"), "outcome", "failure" ("" or its
//    kind), "rows_moved", "duration_seconds", "import_seconds" (null when unknown),
//    "tables": [{"table", "rows_read", "rows_inserted", "rows_updated"}]}
// Pure function; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "hosts/harborsite/history/transfer_record.h"

namespace quay {

nlohmann::json HistoryJson(const TransferRecord& record);

// "success", "failed" or "running".
const char* TransferStatus(const TransferRecord& record);

}  // namespace quay
