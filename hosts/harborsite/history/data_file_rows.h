// CountDataFileRows: how many rows each table section of a node's uploaded data file holds,
// read as the import reads it (the node's schema file, central side, decides the sections).
//
// The site's history records these counts for a transfer until the import can tell the rows
// it inserted and updated. Reads the server file of the current folder afresh; any thread.
#pragma once

#include <string>
#include <vector>

#include "hosts/harborsite/history/transfer_record.h"
#include "shared/status.h"

namespace quay {

// Fills `out` with one TableRows (name and `read`) per section of `location`'s data file.
// An error when the node, its schema or its data file cannot be read.
Status CountDataFileRows(const std::string& location, std::vector<TableRows>* out);

}  // namespace quay
