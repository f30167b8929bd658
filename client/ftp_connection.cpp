#include "client/ftp_connection.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "client/transfer_progress.h"
#include "shared/file_descriptor.h"
#include "shared/line_tokenizer.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "shared/utf16_file.h"

namespace quay {
namespace {

constexpr char16_t kOpenFailed[] = u"error:when setup ftp connection\n";
constexpr char16_t kDownloadFailed[] = u"error: when get Schema file from ftp\n";
constexpr char16_t kUploadFailed[] = u"error:when tranfer data file with ftp\n";
constexpr char kAgent[] = "mvb data transefer";
constexpr int kFtpDefaultPort = 21;

// A hung server must not block the page forever: give up on connecting after 30 s and on a
// transfer that moves nothing for two minutes.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 120;
constexpr int kPollMilliseconds = 5;

// How long closing a connection waits for the server to close its side (see CloseSocket): while
// bytes we sent are still unacknowledged, and once they all are.
constexpr int kCloseWaitMilliseconds = 5000;
constexpr int kCloseGraceMilliseconds = 300;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// State shared with the transfer callbacks: the file and the first errno a callback met.
struct FileTransfer {
  int fd = -1;
  int savedErrno = 0;
  int64_t sent = 0;   // uploads: bytes handed to curl so far
  int64_t total = 0;  // uploads: the file's size
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<FileTransfer*>(user);
  size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    ssize_t n = ::write(transfer->fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      transfer->savedErrno = errno;
      return 0;  // anything short of `total` makes curl stop with CURLE_WRITE_ERROR
    }
    done += static_cast<size_t>(n);
  }
  return total;
}

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<FileTransfer*>(user);
  for (;;) {
    ssize_t n = ::read(transfer->fd, buffer, size * count);
    if (n >= 0) {
      transfer->sent += n;
      progress::UploadSent(transfer->sent, transfer->total);
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    transfer->savedErrno = errno;
    return CURL_READFUNC_ABORT;
  }
}

// Closes one of curl's sockets (control or data connection) so that nothing sent on it is lost.
//
// Over TLS 1.3 the server sends its session tickets after the handshake has finished. On an
// upload's data connection curl only writes, so the tickets may sit unread in the socket when
// curl closes it at the end of the transfer; and Linux answers close() on a socket with unread
// bytes with a reset instead of a FIN, dropping whatever of the file still waits in the send
// queue. The server then sees the stream break off: vsftpd keeps the part that had arrived and
// answers "426 Failure reading network stream" (curl: "server did not report OK, got 426").
// It strikes at random, as often as the tickets arrive after curl's last read, and only for
// files larger than what the sockets buffer; TLS 1.2 sends nothing after the handshake and is
// not affected. The server's settings cannot avoid it (vsftpd 3.0.3 cannot turn TLS 1.3 off).
//
// So a socket is closed as a careful server does it: end our side (a FIN after everything sent,
// the TLS close_notify included), read and drop what the server still sends until it closes
// its side (for a data connection: once it has read the whole file), then close. While bytes
// we sent are unacknowledged (SIOCOUTQ) that waits up to kCloseWaitMilliseconds; once the
// server's system has them all a reset can no longer lose any, and a server that keeps the
// connection open (a refused transfer's data connection) costs only kCloseGraceMilliseconds.
// The wait is bounded however much the server still sends (an aborted download's data).
int CloseSocket(void* /*unused*/, curl_socket_t fd) {
  using Clock = std::chrono::steady_clock;
  if (::shutdown(fd, SHUT_WR) == 0) {
    const Clock::time_point start = Clock::now();
    char drained[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, drained, sizeof drained, MSG_DONTWAIT);
      if (n == 0) break;  // the server closed its side: nothing more can arrive
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      int unacknowledged = 0;
      if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) unacknowledged = 0;
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (waited >= (unacknowledged > 0 ? kCloseWaitMilliseconds : kCloseGraceMilliseconds)) {
        break;
      }
      if (n > 0) continue;
      constexpr int kSliceMilliseconds = 20;
      pollfd readable{fd, POLLIN, 0};
      ::poll(&readable, 1, kSliceMilliseconds);
    }
  }
  return ::close(fd);
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

std::string TemporaryName(const std::string& finalPath) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 4; ++i) {
    unsigned value = device();
    for (int j = 0; j < 4; ++j) {
      suffix += kHex[value & 15];
      value >>= 4;
    }
  }
  return finalPath + ".ferrylink-" + suffix + ".part";
}

std::u16string ErrnoReason(int errnum) { return SystemErrorText(errnum); }

bool EnvironmentFlag(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  std::string text(value);
  return text == "1" || text == "true" || text == "yes" || text == "on";
}

}  // namespace

FtpTlsSettings FtpTlsSettings::FromEnvironment() {
  FtpTlsSettings settings;
  settings.requireTls = EnvironmentFlag("QUAY_FTP_REQUIRE_TLS");
  if (const char* ca = std::getenv("QUAY_FTP_CA_FILE")) settings.caFile = ca;
  return settings;
}

// The easy handle of the transfers and the multi handle that runs them. The multi handle
// keeps the logged-in connection between transfers; it is declared first so that it goes
// last, after the easy handle has left it.
struct FtpConnection::Handle {
  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  };
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::unique_ptr<CURL, CurlDeleter> curl;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // Runs the transfer set up on `curl` to its end. Short waits: this libcurl does not always
  // wait on a passive data connection that is still connecting, and would otherwise sleep a
  // whole second before each transfer.
  CURLcode Perform() {
    errorBuffer[0] = '\0';
    CURLcode result = CURLE_OK;
    CURLMcode added = curl_multi_add_handle(multi.get(), curl.get());
    if (added != CURLM_OK) {
      std::snprintf(errorBuffer, sizeof errorBuffer, "%s", curl_multi_strerror(added));
      return CURLE_FAILED_INIT;
    }
    for (;;) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi.get(), &running);
      if (code == CURLM_OK && running > 0) {
        code = curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr);
      }
      if (code != CURLM_OK) {
        std::snprintf(errorBuffer, sizeof errorBuffer, "%s", curl_multi_strerror(code));
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        break;
      }
    }
    curl_multi_remove_handle(multi.get(), curl.get());
    return result;
  }
};

FtpConnection::FtpConnection() : tls_from_environment_(true) {}

FtpConnection::FtpConnection(FtpTlsSettings tls) : tls_(std::move(tls)) {}

FtpConnection::~FtpConnection() { CloseFtp(); }

bool FtpConnection::IsOpen() const { return handle_ != nullptr; }

int FtpConnection::ParseFtpString(const std::u16string& cipherText, std::u16string& error) {
  LineTokenizer tokenizer;
  tokenizer.separators = u":";
  tokenizer.flags = LineTokenizer::TrimText | LineTokenizer::TrimTokens;
  tokenizer.text = std::u16string(UpToZero(Decipher(cipherText)));
  tokenizer.Tokenize();
  // The deciphered text holds the password: the message never quotes it.
  if (tokenizer.count() != 5) {
    error = u"error:the ftp string format is wrong,\n";
    return -1;
  }
  user_ = tokenizer.token(0);
  password_ = tokenizer.token(1);
  server_ = tokenizer.token(2);
  port_ = ParseDecimal(tokenizer.token(3));
  proxy_ = tokenizer.token(4);
  return 0;
}

bool FtpConnection::IsLocalHost(const std::u16string& host) {
  std::string name = ToUtf8(host);
  if (!name.empty() && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.find('.') == std::string::npos) return true;  // "localhost", "::1", intranet names
  return name.rfind("127.", 0) == 0;
}

std::string FtpConnection::BaseUrl() const {
  uint16_t port = static_cast<uint16_t>(port_ & 0xFFFF);
  if (port == 0) port = kFtpDefaultPort;
  std::string host = ToUtf8(server_);
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return "ftp://" + host + ":" + std::to_string(port) + "/";
}

std::string FtpConnection::Url(const std::u16string& remotePath) const {
  // Remote paths come with "\" separators from the central site's editor; FTP servers here
  // expect "/".
  std::string path = NativePath(remotePath);
  // Every byte is escaped, "/" included: with the single-command file method curl decodes the
  // whole path and sends it in one RETR or STOR, exactly as the server supplied it.
  char* escaped = curl_easy_escape(handle_->curl.get(), path.data(), static_cast<int>(path.size()));
  std::string url = BaseUrl() + (escaped ? escaped : "");
  curl_free(escaped);
  return url;
}

std::u16string FtpConnection::Reason(int curlCode) const {
  std::string text = handle_ ? handle_->errorBuffer : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) text = curl_easy_strerror(static_cast<CURLcode>(curlCode));
  return u"error:" + FromUtf8(text) + u"\n";
}

int FtpConnection::OpenFtp(std::u16string& error) {
  CloseFtp();
  InitCurlOnce();
  if (tls_from_environment_) tls_ = FtpTlsSettings::FromEnvironment();
  handle_ = std::make_unique<Handle>();
  handle_->multi.reset(curl_multi_init());
  handle_->curl.reset(curl_easy_init());
  CURL* curl = handle_->curl.get();
  if (curl == nullptr || handle_->multi == nullptr) {
    error = std::u16string(kOpenFailed) + u"error:the FTP library could not start\n";
    return -1;
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->errorBuffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  std::string user = ToUtf8(user_);
  std::string password = ToUtf8(password_);
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  password.assign(password.size(), '\0');
  // Passive mode is curl's default (EPSV, then PASV); transfers are binary (TYPE I) by default.
  curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(curl, CURLOPT_USE_SSL,
                   static_cast<long>(tls_.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  if (!tls_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, tls_.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // An empty proxy text also keeps curl from taking one from the environment: the FTP string
  // alone decides.
  if (!proxy_.empty() && !IsLocalHost(server_)) {
    std::string proxy = ToUtf8(proxy_);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }

  // Log in now, so that a wrong password or an unreachable server fails here and no transfer
  // is tried. The logged-in connection stays in the handle for the transfers that follow.
  std::string url = BaseUrl();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  CURLcode code = handle_->Perform();
  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  if (code != CURLE_OK) {
    error = kOpenFailed + Reason(code);
    return -1;
  }
  return 0;
}

int FtpConnection::FtpDownload(const std::u16string& remotePath, const std::u16string& localPath,
                               std::u16string& error) {
  if (!handle_) {
    error = std::u16string(kDownloadFailed) + u"error:the ftp connection is not open\n";
    return -1;
  }
  std::string local = NativePath(localPath);
  FileDescriptor file(::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
  if (file.get() < 0) {
    error = kDownloadFailed + ErrnoReason(errno);
    return -1;
  }
  CURL* curl = handle_->curl.get();
  FileTransfer transfer;
  transfer.fd = file.get();
  std::string url = Url(remotePath);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(curl, CURLOPT_POSTQUOTE, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  CURLcode code = handle_->Perform();
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  std::u16string reason;
  if (code != CURLE_OK) {
    reason = transfer.savedErrno != 0 ? ErrnoReason(transfer.savedErrno) : Reason(code);
  } else if (!file.Close()) {
    reason = ErrnoReason(errno);
  }
  if (!reason.empty()) {
    // The file was created by this call: a partial copy must not pass for the schema.
    ::unlink(local.c_str());
    error = kDownloadFailed + reason;
    return -1;
  }
  return 0;
}

int FtpConnection::FtpUpload(const std::u16string& localPath, const std::u16string& remotePath,
                             std::u16string& error) {
  if (!handle_) {
    error = std::u16string(kUploadFailed) + u"error:the ftp connection is not open\n";
    return -1;
  }
  std::string finalPath = NativePath(remotePath);
  if (finalPath.empty() || HasLineBreak(finalPath)) {
    error = std::u16string(kUploadFailed) + u"error:wrong remote file name\n";
    return -1;
  }
  std::string local = NativePath(localPath);
  FileDescriptor file(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
    error = kUploadFailed + ErrnoReason(errno);
    return -1;
  }

  // The file goes to a temporary name next to its target and is renamed into place once the
  // server has it all, so the importer never sees a half-written data file.
  std::string temporaryPath = TemporaryName(finalPath);
  Slist rename;
  rename.reset(curl_slist_append(rename.release(), ("RNFR " + temporaryPath).c_str()));
  rename.reset(curl_slist_append(rename.release(), ("RNTO " + finalPath).c_str()));

  CURL* curl = handle_->curl.get();
  FileTransfer transfer;
  transfer.fd = file.get();
  transfer.total = static_cast<int64_t>(info.st_size);
  std::string url = Url(FromUtf8(temporaryPath));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadFromFile);
  curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
  curl_easy_setopt(curl, CURLOPT_POSTQUOTE, rename.get());
  CURLcode code = handle_->Perform();
  curl_easy_setopt(curl, CURLOPT_POSTQUOTE, nullptr);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
  if (code == CURLE_OK) {
    progress::UploadDone(transfer.sent);
    return 0;
  }

  error = kUploadFailed +
          (transfer.savedErrno != 0 ? ErrnoReason(transfer.savedErrno) : Reason(code));
  // Best effort: do not leave the partial temporary file behind. Its failure changes nothing
  // of the report.
  Slist remove(curl_slist_append(nullptr, ("DELE " + temporaryPath).c_str()));
  std::string base = BaseUrl();
  curl_easy_setopt(curl, CURLOPT_URL, base.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_QUOTE, remove.get());
  handle_->Perform();
  curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  return -1;
}

void FtpConnection::CloseFtp() { handle_.reset(); }

}  // namespace quay
