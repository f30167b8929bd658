/*
 * Moves a node's schema file down and its data file up through SiteClient requests. An upload is a
 * loop over UploadState: Announce obtains an id and a starting offset, SendChunk moves the offset
 * on, and Commit finishes. When an error leaves the offset in doubt, AskOffset fetches the site's
 * view of it. The steps record what they learn in the state, and Upload picks the next step from
 * that alone, so a retry resumes wherever the state points. Backoff spaces the retries and ends
 * them at a deadline. While one chunk travels, another thread reads and compresses the next.
 */
#include "client/site_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "client/transfer_progress.h"
#include "shared/text.h"
#include "shared/wire/chunk_codec.h"
#include "shared/wire/sha256.h"
#include "shared/wire/upload_protocol.h"

namespace quay {
namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor closed when its owner ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over and leaves -1 behind, so the destructor does not close it a second
  // time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Statuses a retry may mend: the request timed out, the upload is elsewhere than the node
// thought, the site is busy, or the site failed.
bool Retryable(long status) {
  return status == 408 || status == 409 || status == 429 || status >= 500;
}

// Reads `size` bytes at `offset`; false (errno set) when the file gives fewer.
bool ReadAt(int fd, uint64_t offset, size_t size, std::string* out) {
  // pread takes its own offset and leaves the descriptor's file position alone, so a background
  // thread can read through the same descriptor. It may return less than asked, hence the loop.
  out->resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, out->data() + done, size - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // End of file sets no errno. A file that has become shorter since it was measured would
      // otherwise be reported with a stale reason.
      if (got == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

// Randomised exponential back-off within a deadline.
class Backoff {
 public:
  Backoff(const SiteTransport::Options& options)
      : deadline_(Clock::now() + options.retry_for),
        first_(options.first_delay),
        max_(options.max_delay),
        random_(std::random_device{}()) {}

  // Waits before the next attempt; false when the deadline leaves no time for it.
  bool Wait() {
    // The ceiling doubles with each failure in a row: with the default options 250 ms, 500 ms, 1 s
    // and so on up to 8 s, then 10 s from the seventh on. The first wait thus falls between 125
    // and 250 ms. Capping the shift at 16 keeps the product from overflowing however many failures
    // follow.
    const auto ceiling =
        std::min<std::chrono::milliseconds>(max_, first_ * (int64_t{1} << std::min(failures_, 16)));
    ++failures_;
    // "Full jitter" from half the ceiling: many nodes cut at once do not come back at once.
    std::uniform_int_distribution<int64_t> pick(ceiling.count() / 2, ceiling.count());
    const std::chrono::milliseconds delay(pick(random_));
    if (Clock::now() + delay > deadline_) return false;
    std::this_thread::sleep_for(delay);
    return true;
  }
  // Progress was made: the next failure waits the shortest time again.
  void Reset() { failures_ = 0; }

 private:
  // Fixed at construction; Reset clears the failure count and leaves this alone.
  Clock::time_point deadline_;
  std::chrono::milliseconds first_, max_;
  int failures_ = 0;
  std::mt19937_64 random_;
};

// One chunk ready to send: read, digested and, where that shrinks it, compressed.
struct Prepared {
  // `offset` and `length` count plain bytes of the file, even when `body` is compressed.
  uint64_t offset = 0;
  size_t length = 0;
  std::string sha256;
  std::string body;
  bool zstd = false;
  bool read_failed = false;
  // errno belongs to one thread, so a failure in the background thread carries its value here to
  // the thread that reports it.
  int read_errno = 0;
};

Prepared Prepare(int fd, uint64_t offset, size_t length) {
  // Each thread that prepares chunks keeps its own compression context.
  thread_local ChunkCompressor compressor;
  Prepared chunk;
  chunk.offset = offset;
  chunk.length = length;
  std::string plain;
  if (!ReadAt(fd, offset, length, &plain)) {
    chunk.read_failed = true;
    chunk.read_errno = errno;
    return chunk;
  }
  // The digest covers the plain bytes, so it is the same whether or not the chunk travels
  // compressed.
  chunk.sha256 = Sha256::Hex(plain);
  // Data that does not shrink goes out as it is: 1000 bytes that compress to 1010 are sent as the
  // 1000, with `zstd` left false.
  if (compressor.Compress(plain, &chunk.body) && chunk.body.size() < plain.size()) {
    chunk.zstd = true;
  } else {
    chunk.body = std::move(plain);
  }
  return chunk;
}

}  // namespace

struct SiteTransport::UploadState {
  int fd = -1;
  uint64_t length = 0;
  std::string sha256;
  std::string id;            // empty: not announced (or forgotten by the site)
  // The next plain byte to send. It counts only while `offset_known` is true; otherwise Upload
  // calls AskOffset before it sends more.
  uint64_t offset = 0;
  size_t chunk_bytes = 0;
  bool offset_known = false;
  // Set by Commit, or by AskOffset when the commit went through but its answer was lost.
  bool committed = false;
  // The next chunk, prepared while the one before it travels.
  std::optional<std::future<Prepared>> next;

  ~UploadState() {
    if (next) next->wait();  // it reads `fd`, which closes after this
  }
};

SiteTransport::SiteTransport(SiteClient& site, Options options)
    : site_(site), options_(options) {}

// The cookie selects the file at the site; `remotePath` serves only the error text. The answer is
// held in memory and the local file is created only after a 200, so failed attempts leave nothing
// on disk.
int SiteTransport::Download(const std::u16string& remotePath, const std::u16string& localPath,
                            std::u16string& error) {
  const std::u16string message = u"error: when get Schema file from the site\n";
  const std::string target = "/transfer/schema?cookie=" + std::to_string(options_.cookie);
  Backoff backoff(options_);
  SiteClient::Answer answer;
  std::string reason;
  for (;;) {
    if (site_.Request("GET", target, {}, {}, &answer, &reason)) {
      if (answer.status == 200) break;
      reason = "the site refused the schema file " + ToUtf8(remotePath) + " (HTTP " +
               std::to_string(answer.status) + "): " + SiteClient::RefusalReason(answer.body);
      if (!Retryable(answer.status)) {
        error = message + u"error:" + FromUtf8(reason) + u"\n";
        return -1;
      }
    } else {
      reason = "the network: " + reason;
    }
    if (!backoff.Wait()) {
      error = message + u"error:" + FromUtf8(reason) + u"\n";
      return -1;
    }
  }
  const std::string local = ToUtf8(localPath);
  // O_EXCL makes an existing file an error instead of overwriting it. The removals further down
  // can therefore only hit the file created here.
  Fd fd(::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
  if (fd.get() < 0) {
    error = message + u"error:the node: " + FromUtf8(Errno("cannot create " + local)) + u"\n";
    return -1;
  }
  size_t done = 0;
  while (done < answer.body.size()) {
    const ssize_t wrote = ::write(fd.get(), answer.body.data() + done, answer.body.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = message + u"error:the node: " + FromUtf8(Errno("cannot write " + local)) + u"\n";
      ::unlink(local.c_str());
      return -1;
    }
    done += static_cast<size_t>(wrote);
  }
  // Closed by hand because close can be the first call to report a failed write, which the
  // destructor would ignore.
  if (::close(fd.release()) != 0) {
    error = message + u"error:the node: " + FromUtf8(Errno("cannot write " + local)) + u"\n";
    ::unlink(local.c_str());
    return -1;
  }
  return 0;
}

SiteTransport::Step SiteTransport::Refused(const char* what, const SiteClient::Answer& answer,
                                           UploadState& upload, std::string* error) {
  *error = std::string("the site refused ") + what + " (HTTP " + std::to_string(answer.status) +
           "): " + SiteClient::RefusalReason(answer.body);
  if (answer.status == 404 && !upload.id.empty()) {
    // The site no longer knows the upload (it expired, or the site started again): a new one.
    upload.id.clear();
    upload.offset = 0;
    upload.offset_known = false;
    return Step::kRetry;
  }
  // The site stands at another offset than the node assumed, so the retry asks for it first. Other
  // retryable answers keep the offset, and the same chunk is sent again.
  if (answer.status == 409) upload.offset_known = false;
  return Retryable(answer.status) ? Step::kRetry : Step::kFailed;
}

// Also run again after the site forgot an upload. The starting offset comes from the reply, so
// bytes the site already holds are not sent again; a reply without one means 0.
SiteTransport::Step SiteTransport::Announce(UploadState& upload, std::string* error) {
  const nlohmann::json body = {{"length", upload.length}, {"sha256", upload.sha256}};
  SiteClient::Answer answer;
  if (!site_.Request("POST", "/transfer/upload?cookie=" + std::to_string(options_.cookie),
                     {"Content-Type: application/json"}, body.dump(), &answer, error)) {
    *error = "the network: " + *error;
    return Step::kRetry;
  }
  if (answer.status != 200 && answer.status != 201) {
    return Refused("the upload", answer, upload, error);
  }
  const nlohmann::json reply = nlohmann::json::parse(answer.body, nullptr, false);
  // The id becomes part of later request paths, so one that fails IsUploadId ends the upload here.
  if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_string() ||
      !IsUploadId(reply["id"].get<std::string>())) {
    *error = "the site's answer to the upload is not understood: " + answer.body.substr(0, 200);
    return Step::kFailed;
  }
  upload.id = reply["id"].get<std::string>();
  upload.offset = reply.value("offset", uint64_t{0});
  upload.offset_known = true;
  const size_t site_chunk = reply.value("chunk_bytes", size_t{0});
  upload.chunk_bytes = options_.chunk_bytes;
  // The site can only lower the size: with 1048576 here, a reply of 262144 is used, while 4194304,
  // 0 or no value leaves 1048576.
  if (site_chunk > 0 && site_chunk < upload.chunk_bytes) upload.chunk_bytes = site_chunk;
  return Step::kDone;
}

SiteTransport::Step SiteTransport::AskOffset(UploadState& upload, std::string* error) {
  SiteClient::Answer answer;
  if (!site_.Request("GET", "/transfer/upload/" + upload.id, {}, {}, &answer, error)) {
    *error = "the network: " + *error;
    return Step::kRetry;
  }
  if (answer.status != 200) return Refused("the upload's state", answer, upload, error);
  const nlohmann::json reply = nlohmann::json::parse(answer.body, nullptr, false);
  if (!reply.is_object() || !reply.contains("offset") || !reply["offset"].is_number_unsigned()) {
    *error = "the site's answer about the upload is not understood: " + answer.body.substr(0, 200);
    return Step::kFailed;
  }
  upload.offset = reply["offset"].get<uint64_t>();
  // When true, Upload leaves its loop without a second commit.
  upload.committed = reply.value("committed", false);
  upload.offset_known = true;
  if (upload.offset > upload.length) {
    *error = "the site holds more of the upload than the file has";
    return Step::kFailed;
  }
  return Step::kDone;
}

SiteTransport::Step SiteTransport::SendChunk(UploadState& upload, std::string* error) {
  // The last chunk takes what is left: a file of 2500000 bytes in chunks of 1048576 ends with one
  // of 402848 at offset 2097152. The offset must not exceed the length, or the unsigned
  // subtraction would wrap.
  auto length_at = [&upload](uint64_t offset) {
    return static_cast<size_t>(std::min<uint64_t>(upload.chunk_bytes, upload.length - offset));
  };
  Prepared chunk;
  if (upload.next) {
    // Waits if the background thread is still at work on the chunk.
    chunk = upload.next->get();
    upload.next.reset();
  }
  // A chunk prepared for another offset (the site said it stands elsewhere) is made again.
  if (chunk.offset != upload.offset || chunk.length != length_at(upload.offset) ||
      chunk.body.empty()) {
    // Also reached when nothing was prepared or the background read failed, since the body is
    // empty then. A failed read thus gets a second try before it is reported.
    chunk = Prepare(upload.fd, upload.offset, length_at(upload.offset));
  }
  if (chunk.read_failed) {
    errno = chunk.read_errno;
    *error = "the node: " + Errno("cannot read the data file");
    return Step::kFailed;
  }
  const uint64_t following = upload.offset + chunk.length;
  if (following < upload.length) {
    // Started before the request below, so that reading and compressing overlap with the sending.
    // `next` was emptied above, so at most one such task exists.
    upload.next = std::async(std::launch::async, Prepare, upload.fd, following,
                             length_at(following));
  }
  std::vector<std::string> headers = {
      std::string(kUploadOffsetHeader) + ": " + std::to_string(upload.offset),
      std::string(kChunkLengthHeader) + ": " + std::to_string(chunk.length),
      std::string(kChunkSha256Header) + ": " + chunk.sha256,
      "Content-Type: application/octet-stream"};
  if (chunk.zstd) headers.push_back(std::string(kChunkEncodingHeader) + ": zstd");
  SiteClient::Answer answer;
  const int64_t before = site_.body_bytes_sent();
  const bool answered =
      site_.Request("PUT", "/transfer/upload/" + upload.id, headers, chunk.body, &answer, error);
  // Taken as a difference because the client's count also covers its other requests. Failed
  // attempts are included.
  wire_bytes_ += site_.body_bytes_sent() - before;
  if (!answered) {
    *error = "the network: " + *error;
    // The site may have taken the chunk although its answer was lost, so the offset has to be
    // asked for.
    upload.offset_known = false;
    return Step::kRetry;
  }
  if (answer.status != 200) return Refused("a chunk of the data file", answer, upload, error);
  const nlohmann::json reply = nlohmann::json::parse(answer.body, nullptr, false);
  // The site's own offset wins; without one, a 200 is taken to mean that the whole chunk was
  // stored.
  upload.offset = reply.is_object() ? reply.value("offset", following) : following;
  progress::UploadSent(static_cast<int64_t>(upload.offset), static_cast<int64_t>(upload.length));
  return Step::kDone;
}

SiteTransport::Step SiteTransport::Commit(UploadState& upload, std::string* error) {
  SiteClient::Answer answer;
  if (!site_.Request("POST", "/transfer/upload/" + upload.id + "/commit", {}, {}, &answer,
                     error)) {
    // The answer may be what was lost: the upload's state tells whether the commit happened.
    *error = "the network: " + *error;
    upload.offset_known = false;
    return Step::kRetry;
  }
  if (answer.status != 200) return Refused("the finished upload", answer, upload, error);
  upload.committed = true;
  return Step::kDone;
}

// Reads the file twice: once for the length and digest that Announce needs, then chunk by chunk.
int SiteTransport::Upload(const std::u16string& localPath, const std::u16string& remotePath,
                          std::u16string& error) {
  const std::u16string message = u"error:when transfer data file to the site\n";
  auto fail = [&](const std::string& reason) {
    error = message + u"error:" + FromUtf8(reason) + u"\n";
    return -1;
  };
  static_cast<void>(remotePath);  // the site puts the file where the server file says
  wire_bytes_ = 0;
  const std::string local = ToUtf8(localPath);
  Fd fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail("the node: " + Errno("cannot open " + local));
  // Declared after `fd` and so destroyed before it: on an early return, a background read finishes
  // before the descriptor closes.
  UploadState upload;
  upload.fd = fd.get();
  {
    Sha256 whole;
    std::string piece;
    for (;;) {
      piece.resize(1 << 20);
      const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail("the node: " + Errno("cannot read " + local));
      if (got == 0) break;
      whole.Update(piece.data(), static_cast<size_t>(got));
      upload.length += static_cast<uint64_t>(got);
    }
    upload.sha256 = Sha256::ToHex(whole.Finish());
  }

  // Created after the hashing, so time spent reading a large file does not use up the retry time.
  Backoff backoff(options_);
  std::string reason;
  // The order of the tests matters: AskOffset needs an id, and the offset is compared only once it
  // is known. An empty file has nothing to send and goes from Announce straight to Commit.
  for (;;) {
    Step step;
    if (upload.id.empty()) {
      step = Announce(upload, &reason);
    } else if (!upload.offset_known) {
      step = AskOffset(upload, &reason);
    } else if (upload.committed) {
      break;
    } else if (upload.offset < upload.length) {
      step = SendChunk(upload, &reason);
    } else {
      step = Commit(upload, &reason);
    }
    if (step == Step::kFailed) return fail(reason);
    if (step == Step::kDone) {
      backoff.Reset();
      continue;
    }
    // `reason` still holds the text of the last failed step, so the final error names the latest
    // cause.
    if (!backoff.Wait()) return fail(reason + " (gave up retrying)");
  }
  progress::UploadDone(static_cast<int64_t>(upload.length));
  return 0;
}

}  // namespace quay
