// FerrylinkCtrl: the node side of a transfer. ToTransferData takes the four enciphered texts the
// central site handed out, downloads the node's schema file over FTP into the working folder
// ./ferrylink, selects the described rows from the local database into a new data file there
// and uploads that file to the place the central site chose. GetErrorReport tells what went
// wrong: the empty text after a call that succeeded (and before the first call), otherwise
// lines that each begin with "error:".
//
// The control owns its error text, the FTP fields of the last call, the connection string and
// the loaded tables; no FTP or database handle outlives a call. One thread at a time: a control
// is used from the thread that created it, and ToTransferData runs to its end synchronously.
// Distinct controls may run at once; they share the working folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/extraction.h"

namespace quay {

class Extraction;
class FileTransport;
class FtpConnection;

class FerrylinkCtrl {
 public:
  FerrylinkCtrl();
  ~FerrylinkCtrl();
  FerrylinkCtrl(const FerrylinkCtrl&) = delete;
  FerrylinkCtrl& operator=(const FerrylinkCtrl&) = delete;

  // The whole transfer. Always returns 0 (success); the outcome is GetErrorReport(). Never
  // throws.
  int32_t ToTransferData(const std::u16string& strFTP, const std::u16string& strConnect,
                         const std::u16string& strSchemaPathFile,
                         const std::u16string& strDataPathFile);

  // The same transfer with the files moved by `transport` (the site's own HTTPS, which
  // `ferrylink sync` opens with the node's login) instead of the FTP text's server; the
  // outcome is GetErrorReport() as for ToTransferData. Never throws.
  int32_t TransferOver(FileTransport& transport, const std::u16string& strConnect,
                       const std::u16string& strSchemaPathFile,
                       const std::u16string& strDataPathFile);

  // A copy of the error text of the last ToTransferData; empty means success.
  std::u16string GetErrorReport() const;

  // Makes the next transfers send changed rows only, remembered in the state file at
  // `statePath` (client/row_state.h): a data file sent earlier and not yet reported stored is
  // uploaded again unchanged instead of a new one; otherwise the new file carries the rows
  // that are new or changed and begins with a changes header. The caller moves the state on
  // (RowState::CommitPending) once the site reports the file stored. Only `ferrylink sync`,
  // which hears the site's report, uses this.
  // With a new or damaged state every row is sent; an "insert" table would then store its
  // rows at the centre a second time, so that is refused unless `force`.
  // `resync` ("*" or source table names joined by ","): the site asked for every row of
  // those tables, whose state is then rebuilt from what is sent.
  void SendChangesOnly(const std::string& statePath, bool force = false,
                       const std::u16string& resync = u"") {
    state_path_ = statePath;
    force_full_send_ = force;
    resync_asked_ = resync;
  }

  // What the last changes-only transfer did: the notice when every row was sent because
  // the state was new or damaged, whether it sent the pending file again (`resent`, then
  // `changes` is empty), and per table the rows sent and left out.
  struct ChangesReport {
    std::string notice;
    std::string resent;
    std::vector<TableChanges> changes;
  };
  const ChangesReport& changes_report() const { return changes_report_; }

 private:
  // The steps after the FTP login, whatever moves the files; each failure leaves its text
  // in error_.
  void Transfer(FileTransport& transport, const std::u16string& strConnect,
                const std::u16string& strSchemaPathFile, const std::u16string& strDataPathFile);

  std::u16string error_;
  std::string state_path_;
  bool force_full_send_ = false;
  std::u16string resync_asked_;
  ChangesReport changes_report_;
  std::u16string remote_schema_path_;
  std::unique_ptr<FtpConnection> ftp_;
  std::unique_ptr<Extraction> extraction_;
};

}  // namespace quay
