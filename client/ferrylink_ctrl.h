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

 private:
  // The steps after the FTP login, whatever moves the files; each failure leaves its text
  // in error_.
  void Transfer(FileTransport& transport, const std::u16string& strConnect,
                const std::u16string& strSchemaPathFile, const std::u16string& strDataPathFile);

  std::u16string error_;
  std::u16string remote_schema_path_;
  std::unique_ptr<FtpConnection> ftp_;
  std::unique_ptr<Extraction> extraction_;
};

}  // namespace quay
