// FtpConnection: the node's one FTP link to the central site, on libcurl.
//
// ParseFtpString deciphers and stores the five fields of an FTP string
// (user:password:server:port:proxy); OpenFtp logs in; FtpDownload and FtpUpload move one file
// each over that logged-in connection (one curl handle, reused); CloseFtp drops it. Transfers
// are binary and passive. The proxy is used for every server but local ones (loopback
// addresses and names without a dot). Explicit TLS (AUTH TLS) is used whenever the server
// offers it; FtpTlsSettings may require it and name the certificate authorities to trust.
//
// Remote paths are sent as given except that every "\" becomes "/". An upload goes to a
// temporary name in the target's folder and is renamed into place only once complete, so a
// failed upload leaves the previous file untouched.
//
// A connection's sockets are closed only once the server has closed its side or acknowledged
// everything sent (a bounded wait): an upload's data connection closed with the server's TLS 1.3
// session tickets unread would otherwise be reset and lose the end of the file.
//
// Every failure returns -1 and replaces the error text with the operation's message followed by
// "error:" + the reason + "\n". The deciphered FTP string, which holds the password, appears in
// no message. The object owns its fields and its curl handle; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/file_transport.h"

namespace quay {

// How TLS is used on the control connection and the data connections.
struct FtpTlsSettings {
  // false: TLS when the server offers it, plain otherwise; true: refuse servers without TLS.
  bool requireTls = false;
  // Certificate authorities (PEM file) to verify the server with; empty: the system's store.
  std::string caFile;

  // QUAY_FTP_REQUIRE_TLS=1 (or "true", "yes") and QUAY_FTP_CA_FILE.
  static FtpTlsSettings FromEnvironment();
};

class FtpConnection : public FileTransport {
 public:
  // Reads the TLS settings from the environment at every OpenFtp.
  FtpConnection();
  explicit FtpConnection(FtpTlsSettings tls);
  ~FtpConnection() override;
  FtpConnection(const FtpConnection&) = delete;
  FtpConnection& operator=(const FtpConnection&) = delete;

  // Deciphers `cipherText`, splits it at ":" into exactly five fields and stores them. Any
  // other count: "error:the ftp string format is wrong,\n", -1, the stored fields unchanged.
  [[nodiscard]] int ParseFtpString(const std::u16string& cipherText, std::u16string& error);

  // Connects and logs in with the stored fields. Failure:
  // "error:when setup ftp connection\n" + reason.
  [[nodiscard]] int OpenFtp(std::u16string& error);

  // Copies the remote file into a new local file; fails when the local file exists already.
  // Failure: "error: when get Schema file from ftp\n" + reason; no local file is left behind.
  [[nodiscard]] int FtpDownload(const std::u16string& remotePath, const std::u16string& localPath,
                                std::u16string& error);

  // Puts the local file at the remote path. Failure:
  // "error:when tranfer data file with ftp\n" + reason; the remote path keeps its old content.
  [[nodiscard]] int FtpUpload(const std::u16string& localPath, const std::u16string& remotePath,
                              std::u16string& error);

  // FileTransport: FtpDownload and FtpUpload.
  int Download(const std::u16string& remotePath, const std::u16string& localPath,
               std::u16string& error) override {
    return FtpDownload(remotePath, localPath, error);
  }
  int Upload(const std::u16string& localPath, const std::u16string& remotePath,
             std::u16string& error) override {
    return FtpUpload(localPath, remotePath, error);
  }

  // Drops the connection and the handle; safe to call when nothing is open.
  void CloseFtp();

  // The stored fields (the port as parsed; 0 means the FTP default port 21).
  const std::u16string& user() const { return user_; }
  const std::u16string& server() const { return server_; }
  int32_t port() const { return port_; }
  const std::u16string& proxy() const { return proxy_; }
  bool IsOpen() const;

  // True when `host` is reached without the proxy: a name without a dot, "localhost", or a
  // loopback address.
  static bool IsLocalHost(const std::u16string& host);

 private:
  struct Handle;

  std::string BaseUrl() const;
  std::string Url(const std::u16string& remotePath) const;
  std::u16string Reason(int curlCode) const;

  FtpTlsSettings tls_;
  bool tls_from_environment_ = false;
  std::u16string user_;
  std::u16string password_;
  std::u16string server_;
  int32_t port_ = 0;
  std::u16string proxy_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace quay
