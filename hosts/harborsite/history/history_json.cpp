/*
 * Builds the JSON object of one transfer from its record. The counts per table are gathered into
 * an array first, then the object is written in one initializer list, with TransferStatus reducing
 * the record's state to one word. A value the record lacks becomes an explicit null, so the keys
 * are the same for every transfer.
 */
#include "hosts/harborsite/history/history_json.h"

#include "hosts/harborsite/history/site_time.h"

namespace quay {
namespace {

template <typename T>
nlohmann::json Optional(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

const char* TransferStatus(const TransferRecord& record) {
  // Asked first, since a running transfer has no verdict yet and would otherwise come out as
  // "success" or "failed".
  if (!record.Finished()) return "running";
  return record.Succeeded() ? "success" : "failed";
}

nlohmann::json HistoryJson(const TransferRecord& r) {
  // Begun as an array, so a transfer without tables gives [] and not null.
  nlohmann::json tables = nlohmann::json::array();
  for (const TableRows& t : r.tables) {
    tables.push_back({{"table", t.table},
                      {"rows_read", Optional(t.read)},
                      {"rows_inserted", Optional(t.inserted)},
                      {"rows_updated", Optional(t.updated)}});
  }
  // Texts from outside may hold bytes that are not UTF-8; they are replaced, never refused.
  return {{"id", r.id},
          {"location", r.location},
          {"account", r.account},
          {"source", TransferSourceName(r.source)},
          {"started", r.started},
          {"ended", Optional(r.ended)},
          {"started_local", FormatLocalTime(r.started)},
          {"ended_local", r.ended ? nlohmann::json(FormatLocalTime(*r.ended)) : nlohmann::json()},
          {"status", TransferStatus(r)},
          {"outcome", r.outcome},
          {"failure", FailureKindName(r.failure)},
          {"rows_moved", Optional(r.rows_moved)},
          {"duration_seconds", Optional(r.Duration())},
          {"import_seconds", Optional(r.import_seconds)},
          {"transport", r.transport.empty() ? nlohmann::json() : nlohmann::json(r.transport)},
          {"wire_bytes", Optional(r.wire_bytes)},
          {"tables", tables}};
}

}  // namespace quay
