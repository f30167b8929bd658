// Harborgate: the server object of the central site. A page creates one, opens a transfer with
// InitialSchema, reads what it prepared with the getters, and ends the transfer with
// ParseDataToStore (import the node's uploaded data file), ReportError (log the client's
// failure) or ClearCookie (drop it).
//
// The object owns its server file model, its cookie store with the expiry thread, and one lock
// that guards both the loading of the server file and the store. It follows the server file:
// a transfer opened or imported after the file changed reads the new version (looked at at
// most once a second; a version that cannot be read leaves the one before in use). Any
// thread may call any method, several at once. Every method returns 0; its outcome is the
// text it hands out.
// Output texts are new copies owned by the caller. Destroying the object stops and joins the
// expiry thread; no call may still be running on it then.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/cookie_store.h"
#include "server/import_report.h"
#include "shared/mutex.h"

namespace quay {

struct ImportResult;
class ServerFile;
class TransferLog;
class NodeService;

class Harborgate {
 public:
  // Real local clock, expiry thread started.
  Harborgate();
  // For tests: the clock that stamps entries, logs and drives expiry; and whether the expiry
  // thread runs (a test may purge by hand through cookies().PurgeExpired()).
  explicit Harborgate(LocalClock clock, bool startExpiryThread = true);
  ~Harborgate();
  Harborgate(const Harborgate&) = delete;
  Harborgate& operator=(const Harborgate&) = delete;

  // 1. Looks nothing up: p_strError empty, the other four outputs empty.
  int32_t GetFtpAndConnectAndSchemaAndDestination(const std::u16string& strLocation,
                                                  const std::u16string& strUser,
                                                  std::u16string& p_strFtp,
                                                  std::u16string& p_strConnect,
                                                  std::u16string& p_strSchema,
                                                  std::u16string& p_strDestination,
                                                  std::u16string& p_strError);
  // 2. Imports the node's data file in one transaction, logs, removes nCookie (unless -1).
  int32_t ParseDataToStore(int32_t nCookie, const std::u16string& strLocation,
                           const std::u16string& strUser, std::u16string& p_strError);
  // Not part of the interface: the import of ParseDataToStore for an administrator, storing
  // the node's file even when the import ledger has it already. Returns the outcome text.
  // With `result`, also what each section stored (see ImportFile).
  std::u16string ImportAgain(const std::u16string& location, const std::u16string& user,
                             ImportResult* result = nullptr);
  // Not part of the interface: the import of ParseDataToStore outside a transfer (no cookie),
  // for a tool that wants to know what each section stored. Returns the outcome text.
  std::u16string ImportFile(const std::u16string& location, const std::u16string& user,
                            ImportResult* result);
  // 3. Opens a transfer; always hands out a fresh cookie, the outcome is in GetError.
  int32_t InitialSchema(const std::u16string& strLocation, const std::u16string& strUser,
                        int32_t& p_nCookie);
  // 4-10. One field of the cookie's entry; the empty text when the cookie is unknown, except
  // GetError, which then explains that the cookie is wrong or expired.
  int32_t GetFtp(int32_t nCookie, std::u16string& pVal);
  int32_t GetConnect(int32_t nCookie, std::u16string& pVal);
  int32_t GetDestination(int32_t nCookie, std::u16string& pVal);
  int32_t GetSchema(int32_t nCookie, std::u16string& pVal);
  int32_t GetError(int32_t nCookie, std::u16string& pVal);
  int32_t GetDescriptor(int32_t nCookie, std::u16string& pVal);
  int32_t GetInnerHtml(int32_t nCookie, std::u16string& pVal);
  // 11. Logs the client's failure text; p_strError is empty unless the log itself failed.
  int32_t ReportError(int32_t nCookieId, const std::u16string& strLocation,
                      const std::u16string& strUser, const std::u16string& strError,
                      std::u16string& p_strError);
  // 12. Drops the cookie's entry (nothing for -1 or an unknown cookie).
  int32_t ClearCookie(int32_t nCookieId);

  // What the import of ParseDataToStore under `cookie` stored, handed out once (see
  // IImportReport); false when nothing is kept for it.
  bool TakeImportedTables(int32_t cookie, std::vector<ImportedTable>* tables);

  // Inspection for tests and tools.
  CookieStore& cookies() { return *cookies_; }
  ServerFile& server_file() { return *server_file_; }

 private:
  // Imports and logs. When the rows were committed but the log cannot be written, the text
  // says both: a "warning:" line and the log's own message.
  std::u16string ImportAndLog(const std::u16string& location, const std::u16string& user,
                              bool again, ImportResult* result = nullptr);
  // Keeps what a committed import under `cookie` stored until TakeImportedTables asks.
  void KeepImportedTables(int32_t cookie, const ImportResult& result) EXCLUDES(reports_lock_);

  LocalClock clock_;
  Mutex lock_;  // guards the loading of server_file_ and every access to cookies_
  std::unique_ptr<ServerFile> server_file_;
  std::unique_ptr<CookieStore> cookies_;
  std::unique_ptr<TransferLog> log_;
  std::unique_ptr<NodeService> nodes_;

  // The reports of the latest imports by cookie, oldest first in report_order_; a host that
  // never asks keeps at most kKeptReports of them.
  static constexpr size_t kKeptReports = 256;
  Mutex reports_lock_;
  std::map<int32_t, std::vector<ImportedTable>> reports_ GUARDED_BY(reports_lock_);
  std::deque<int32_t> report_order_ GUARDED_BY(reports_lock_);
};

}  // namespace quay
