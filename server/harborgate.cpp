#include "server/harborgate.h"

#include <chrono>
#include <iostream>

#include "server/import.h"
#include "server/node_service.h"
#include "server/resync_request.h"
#include "server/server_file.h"
#include "server/site_config.h"
#include "server/transfer_log.h"
#include "shared/transfer_outcome.h"

namespace quay {
namespace {

// The object lives as long as its host: an administrator's change to the server file (a
// node's FTP password, a new node) reaches the next transfer without a restart.
constexpr std::chrono::seconds kServerFileRecheck{1};

}  // namespace

Harborgate::Harborgate() : Harborgate(LocalClock(CurrentLocalTime), true) {}

Harborgate::Harborgate(LocalClock clock, bool startExpiryThread)
    : clock_(clock ? std::move(clock) : LocalClock(CurrentLocalTime)),
      server_file_(std::make_unique<ServerFile>(lock_, kServerFileRecheck)),
      cookies_(std::make_unique<CookieStore>(lock_, clock_)),
      log_(std::make_unique<TransferLog>(*server_file_, clock_)),
      nodes_(std::make_unique<NodeService>(*server_file_, *cookies_, *log_, clock_)) {
  // The hosts of a site that share their state find each other's transfers in the central
  // database. harborsite refuses to start on a site.conf it cannot follow; here, in a host
  // that did not check, a site.conf that cannot be followed is said and the transfers stay in
  // this process.
  SiteConfig site;
  Status status = site.Load(".");
  std::u16string connect;
  if (status.ok() && site.state == SiteConfig::State::kCentral) {
    status = SiteConfig::StateConnect(".", &connect);
    if (status.ok()) cookies_->UseCentral(std::make_unique<CentralStore>(connect));
  }
  if (!status.ok()) std::cerr << "harborline: " << status.message() << "\n";
  if (startExpiryThread) cookies_->StartExpiryThread();
}

Harborgate::~Harborgate() { cookies_->StopExpiryThread(); }

int32_t Harborgate::GetFtpAndConnectAndSchemaAndDestination(
    const std::u16string& strLocation, const std::u16string& strUser, std::u16string& p_strFtp,
    std::u16string& p_strConnect, std::u16string& p_strSchema, std::u16string& p_strDestination,
    std::u16string& p_strError) {
  p_strFtp.clear();
  p_strConnect.clear();
  p_strSchema.clear();
  p_strDestination.clear();
  p_strError.clear();
  return 0;
}

int32_t Harborgate::ParseDataToStore(int32_t nCookie, const std::u16string& strLocation,
                                     const std::u16string& strUser, std::u16string& p_strError) {
  const std::optional<std::u16string> resync =
      cookies_->Find(nCookie, CookieEntry::Field::Resync);
  ImportResult imported;
  p_strError = ImportAndLog(strLocation, strUser, false, &imported);
  const bool stored = ClassifyOutcome(p_strError) != TransferOutcome::Failed;
  if (nCookie != -1 && stored && !IsNoticeOutcome(p_strError)) {
    KeepImportedTables(nCookie, imported);
  }
  // The node keeps a re-sync it was handed before it sends anything (client/row_state.h), so
  // any file of this transfer that was stored means the node has the request.
  if (resync && !resync->empty() && stored) {
    ClearResyncRequest(strLocation, *resync);
  }
  cookies_->Remove(nCookie);
  return 0;
}

std::u16string Harborgate::ImportAgain(const std::u16string& location,
                                       const std::u16string& user, ImportResult* result) {
  return ImportAndLog(location, user, true, result);
}

std::u16string Harborgate::ImportFile(const std::u16string& location, const std::u16string& user,
                                      ImportResult* result) {
  return ImportAndLog(location, user, false, result);
}

std::u16string Harborgate::ImportAndLog(const std::u16string& location, const std::u16string& user,
                                        bool again, ImportResult* result) {
  std::u16string error;
  const int stored = Import(*server_file_).ImportDataFile(location, user, error, again, result);
  const std::u16string outcome = error;
  if (log_->WriteLog(location, user, kActionParseData, error) == 0 || stored != 0) return error;
  // The rows are committed. Reporting the log's failure alone would make a stored file look
  // failed, and the natural retry would store it twice.
  return (HasTestLine(outcome) ? u"test\n" : u"") + std::u16string(kWarningPrefix) +
         u"the rows were stored, but the transfer log could not be written\n" + error;
}

void Harborgate::KeepImportedTables(int32_t cookie, const ImportResult& result) {
  std::vector<ImportedTable> tables;
  for (const TableCounts& t : result.tables) {
    tables.push_back({t.table, t.read, t.counts.inserted, t.counts.updated, t.counts.deleted});
  }
  MutexLock lock(reports_lock_);
  if (reports_.insert_or_assign(cookie, std::move(tables)).second) report_order_.push_back(cookie);
  while (report_order_.size() > kKeptReports) {
    reports_.erase(report_order_.front());
    report_order_.pop_front();
  }
}

bool Harborgate::TakeImportedTables(int32_t cookie, std::vector<ImportedTable>* tables) {
  MutexLock lock(reports_lock_);
  const auto it = reports_.find(cookie);
  if (it == reports_.end()) return false;
  *tables = std::move(it->second);
  reports_.erase(it);
  std::erase(report_order_, cookie);
  return true;
}

int32_t Harborgate::InitialSchema(const std::u16string& strLocation, const std::u16string& strUser,
                                  int32_t& p_nCookie) {
  p_nCookie = nodes_->InitialSchema(strLocation, strUser);
  return 0;
}

int32_t Harborgate::GetFtp(int32_t nCookie, std::u16string& pVal) {
  pVal = nodes_->Get(nCookie, CookieEntry::Field::Ftp);
  return 0;
}

int32_t Harborgate::GetConnect(int32_t nCookie, std::u16string& pVal) {
  pVal = nodes_->Get(nCookie, CookieEntry::Field::Connect);
  return 0;
}

int32_t Harborgate::GetDestination(int32_t nCookie, std::u16string& pVal) {
  pVal = nodes_->Get(nCookie, CookieEntry::Field::DataFile);
  return 0;
}

int32_t Harborgate::GetSchema(int32_t nCookie, std::u16string& pVal) {
  pVal = nodes_->Get(nCookie, CookieEntry::Field::SchemaFile);
  return 0;
}

int32_t Harborgate::GetError(int32_t nCookie, std::u16string& pVal) {
  pVal = nodes_->Get(nCookie, CookieEntry::Field::Error);
  return 0;
}

int32_t Harborgate::GetDescriptor(int32_t nCookie, std::u16string& pVal) {
  pVal = nodes_->Get(nCookie, CookieEntry::Field::Descriptor);
  return 0;
}

int32_t Harborgate::GetInnerHtml(int32_t nCookie, std::u16string& pVal) {
  pVal = nodes_->Get(nCookie, CookieEntry::Field::Html);
  return 0;
}

int32_t Harborgate::ReportError(int32_t nCookieId, const std::u16string& strLocation,
                                const std::u16string& strUser, const std::u16string& strError,
                                std::u16string& p_strError) {
  std::u16string text = strError;
  const int r = log_->WriteLog(strLocation, strUser, kActionReportError, text);
  p_strError = r == -1 ? text : u"";
  cookies_->Remove(nCookieId);
  return 0;
}

int32_t Harborgate::ClearCookie(int32_t nCookieId) {
  cookies_->Remove(nCookieId);
  return 0;
}

}  // namespace quay
