// NodeService: the first half of a transfer. InitialSchema looks the node up, logs the
// event, enciphers the four texts the client control needs, builds the HTML summary of the
// node's tables and files it all under a fresh cookie; the getters read it back.
//
// Works on its owner's server file (loaded under the owner's lock on first use), cookie store
// and transfer log, which must outlive it. Thread-safe: each call works on its own data until
// it adds the finished entry to the store.
#pragma once

#include <cstdint>
#include <string>

#include "server/cookie_entry.h"
#include "server/local_time.h"
#include "shared/schema_set.h"

namespace quay {

class CookieStore;
class ServerFile;
class TransferLog;

inline constexpr char16_t kWrongCookieMessage[] =
    u"error:wrong cookie or cookie was deleted because long operation";

class NodeService {
 public:
  NodeService(ServerFile& serverFile, CookieStore& cookies, const TransferLog& log,
              LocalClock clock);

  // Always adds one entry and returns its cookie; the outcome is the entry's error.
  int32_t InitialSchema(const std::u16string& location, const std::u16string& user);

  // One field of the cookie's entry; the empty text for an unknown cookie, except the error
  // field, which then reads kWrongCookieMessage.
  std::u16string Get(int32_t cookie, CookieEntry::Field field) const;

  // The summary table of the node's (source side) tables, one line, names, operations and
  // conditions escaped for HTML.
  static std::u16string BuildSummaryHtml(const SchemaSet& schema);

 private:
  ServerFile& server_file_;
  CookieStore& cookies_;
  const TransferLog& log_;
  LocalClock clock_;
};

}  // namespace quay
