// The page of one node: its state, two charts (rows moved and duration per transfer over
// time, failures marked) and its transfers newest first, each with what ran it (harborsite or
// quayctl import) and its tables. Plain HTML with inline SVG; every value escaped. Pure
// function; any thread.
#pragma once

#include <string>
#include <vector>

#include "hosts/harborsite/history/transfer_record.h"

namespace quay {

// `records` oldest first.
std::string RenderNodePage(const std::string& location, const std::vector<TransferRecord>& records,
                           bool show_dashboard_link);

}  // namespace quay
