/*
 * Prepares a transfer for a node and keeps the outcome under a cookie for later reads.
 * InitialSchema runs from the lookup through the log line and the enciphered texts to the schema
 * summary, carrying a failure along as text instead of stopping, so the caller gets a cookie
 * either way. Get reads single fields back from the store by that cookie.
 */
#include "server/node_service.h"

#include "server/cookie_store.h"
#include "server/resync_request.h"
#include "server/server_file.h"
#include "server/transfer_log.h"
#include "shared/html_escape.h"
#include "shared/schema_file.h"
#include "shared/transfer_cipher.h"
#include "shared/wire/rows_field.h"

namespace quay {

// An empty clock is replaced by CurrentLocalTime, so clock_ can be called without a check.
NodeService::NodeService(ServerFile& serverFile, CookieStore& cookies, const TransferLog& log,
                         LocalClock clock)
    : server_file_(serverFile),
      cookies_(cookies),
      log_(log),
      clock_(clock ? std::move(clock) : LocalClock(CurrentLocalTime)) {}

int32_t NodeService::InitialSchema(const std::u16string& location, const std::u16string& user) {
  std::u16string error;
  NodeSettings node;
  // The lookup's result is carried by `error`; whatever it found before failing is still
  // handed on (enciphered) below. A failed log line replaces `error` with its own text.
  static_cast<void>(server_file_.FindNode(location, user, error, node));
  static_cast<void>(log_.WriteLog(location, user, kActionInitialSchema, error));

  CookieEntry entry;
  entry.cookie = cookies_.NewCookie();
  entry.connect = Encipher(node.connect);
  // A node that sends changed rows only learns it from the FTP text's last field, which an
  // older node program refuses (shared/wire/rows_field.h).
  const bool changes = node.rows == NodeRows::kChanges;
  // The request is only read here, not cleared, and only for a node that sends changes and has had
  // no error so far. No request reads as the empty text.
  if (changes && error.empty()) entry.resync = ReadResyncRequest(location).value_or(u"");
  entry.ftp = Encipher(WithRowsField(node.ftp, changes, entry.resync));
  entry.schemafile = Encipher(node.schemafile);
  entry.datafile = Encipher(node.datafile);
  entry.descriptor = node.descriptor;
  entry.schemafileex = node.schemafileex;
  entry.datafileex = node.datafileex;
  // Skipped after an earlier error, so that a schema failure cannot overwrite it. If the load
  // fails, html stays empty and the error tells why.
  if (error.empty()) {
    SchemaSet schema;
    std::u16string loadError;
    if (LoadSchema(entry.schemafileex, SchemaSide::Source, schema, loadError) != 0) {
      error = u"error: when initial source schema " + loadError;
    } else {
      entry.html = BuildSummaryHtml(schema);
    }
  }
  entry.error = error;
  entry.created = clock_();
  // Added last, once all fields are set, so that a reader of the store never meets a half-filled
  // entry.
  cookies_.Add(entry);
  return entry.cookie;
}

std::u16string NodeService::Get(int32_t cookie, CookieEntry::Field field) const {
  std::optional<std::u16string> value = cookies_.Find(cookie, field);
  if (value) return *value;
  // Reached only when the store finds nothing for the cookie; a field that is found empty has been
  // returned as it is above.
  return field == CookieEntry::Field::Error ? kWrongCookieMessage : u"";
}

std::u16string NodeService::BuildSummaryHtml(const SchemaSet& schema) {
  std::u16string html =
      u"<table class='qcs_table'> <th class='qcs_th0' >table</th><th class='qcs_th1' "
      u">operation</th><th class='qcs_th2'>conditional</th>";
  for (const TableDef& table : schema) {
    std::u16string conditions = table.BuildConditionList();
    // A schema without tables yields the heading alone; a table without conditions still gets its
    // row, with this word in the last cell.
    if (conditions.empty()) conditions = u"none";
    html += u"<tr class='qcs_tr'>";
    html += u"<td class='qcs_td0'>" + HtmlEscape(table.name) + u"</td>";
    html += u"<td class='qcs_td1'>" + HtmlEscape(table.operation) + u"</td>";
    html += u"<td class='qcs_td2'>" + HtmlEscape(conditions) + u"</td>";
    html += u"</tr>";
  }
  html += u"</table>";
  return html;
}

}  // namespace quay
