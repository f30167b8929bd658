// Re-sync requests: `quayctl resync LOCATION [TABLE...]` asks a node that sends changed rows
// only to send every row of those tables (all of them: "*") once and rebuild its state from
// what it sends. The request lives in the site folder, one small file per node under
// ./resync/, apart from the server file, which the site never writes. The site hands it to
// the node with the node's texts (shared/wire/rows_field.h) and removes it once the file the
// node sent with it is reported stored, unless the request was changed meanwhile.
//
// Free functions on files; relative to the current folder, as the server file is. Any thread:
// the files are replaced whole by rename.
#pragma once

#include <optional>
#include <string>

namespace quay {

// "*" for every table of the node.
inline constexpr char16_t kResyncAllTables[] = u"*";

// The request for `location`: "*" or table names joined by ","; nothing when there is none.
std::optional<std::u16string> ReadResyncRequest(const std::u16string& location);

// Writes (replaces) the request. Returns 0, or -1 with `error` set.
[[nodiscard]] int WriteResyncRequest(const std::u16string& location, const std::u16string& tables,
                                     std::u16string& error);

// Removes the request when it still reads `handed` (what a stored transfer carried).
void ClearResyncRequest(const std::u16string& location, const std::u16string& handed);

}  // namespace quay
