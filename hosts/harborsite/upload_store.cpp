/*
 * Takes a data file in checked chunks into a part file beside its destination, then renames it
 * into place for the import. An upload goes through Begin, Write at successive offsets, Commit and
 * TakeForImport, and Forget can drop it before the rename. mutex_ guards the maps and the touched
 * times; an Upload's own lock guards its descriptor, offset, digest and flags. Where both are
 * held, mutex_ is taken first, and a caller holding an upload's lock must release it before
 * calling Forget.
 */
#include "hosts/harborsite/upload_store.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quay {
namespace {

// Sixteen random bytes become 32 lowercase hex digits, high half first: 0xa7 gives "a7". An empty
// result means the random source failed, which Begin answers with 500.
std::string NewId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kDigits[b >> 4];
    id += kDigits[b & 15];
  }
  return id;
}

// "/data/in.dat" gives "/data", "/in.dat" gives "/" and a bare "in.dat" gives ".", so a part file
// can be placed in the destination's own folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An unset variable, text that does not parse and 0 all give the fallback, so a limit cannot be
// switched off by setting it to 0.
uint64_t EnvironmentNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  uint64_t value = 0;
  return text && ParseDecimalText(text, &value) && value > 0 ? value : fallback;
}

UploadAnswer Refusal(int status, std::string reason) {
  UploadAnswer answer;
  answer.status = status;
  answer.reason = std::move(reason);
  return answer;
}

// The id comes from the request and may be malformed or very long; 32 characters is the full
// length of a real one.
UploadAnswer Unknown(const std::string& account, const std::string& id) {
  return Refusal(404, "no upload " + id.substr(0, 32) + " of account " + account);
}

UploadAnswer Forgotten(const std::string& id) {
  return Refusal(404, "the upload " + id + " was forgotten");
}

}  // namespace

UploadLimits UploadLimits::FromEnvironment(size_t max_body_bytes) {
  UploadLimits limits;
  limits.max_file_bytes = EnvironmentNumber("QUAY_UPLOAD_MAX_BYTES", limits.max_file_bytes);
  limits.expiry = std::chrono::seconds(
      EnvironmentNumber("QUAY_UPLOAD_EXPIRY_SECONDS", static_cast<uint64_t>(limits.expiry.count())));
  limits.per_account = EnvironmentNumber("QUAY_UPLOAD_PER_ACCOUNT", limits.per_account);
  // A chunk travels as one request body, so it may not be larger than the body limit. A
  // max_body_bytes of 0 leaves the default chunk size.
  if (max_body_bytes > 0 && max_body_bytes < limits.chunk_bytes) limits.chunk_bytes = max_body_bytes;
  return limits;
}

// One upload in progress. Calls hold it by shared_ptr, so it outlives its removal from the map;
// that is why each call checks `gone` after taking `lock`. The identifying fields are set in Begin
// before the upload is shared and stay unchanged afterwards.
struct UploadStore::Upload {
  std::string id, account, destination, part;
  int32_t cookie = -1;
  uint64_t length = 0;
  Sha256::Digest expected{};
  Clock::time_point touched;  // under the store's lock

  std::mutex lock;  // held while a chunk is written or the upload is committed or forgotten
  int fd = -1;
  uint64_t offset = 0;
  Sha256 digest;
  bool committed = false;
  bool gone = false;  // forgotten while a call waited for `lock`

  // Where the upload stands, for an answer; under `lock`.
  UploadAnswer Figures() const {
    UploadAnswer answer;
    answer.id = id;
    answer.offset = offset;
    answer.length = length;
    answer.committed = committed;
    return answer;
  }

  // Commit and Forget set fd to -1 after closing it, so the descriptor is not closed twice.
  ~Upload() {
    if (fd >= 0) ::close(fd);
  }
};

UploadStore::~UploadStore() {
  MutexLock lock(mutex_);
  for (auto& [id, upload] : uploads_) ::unlink(upload->part.c_str());
}

// A successful lookup also renews `touched`, so an upload expires after a time without calls, not
// at a fixed age.
std::shared_ptr<UploadStore::Upload> UploadStore::Find(const std::string& account,
                                                       const std::string& id) {
  if (!IsUploadId(id)) return nullptr;
  MutexLock lock(mutex_);
  const auto it = uploads_.find(id);
  // Another account's upload is answered as unknown: its id tells nothing.
  if (it == uploads_.end() || it->second->account != account) return nullptr;
  it->second->touched = now_();
  return it->second;
}

// Removes the upload from the map first, so no new call finds it, then waits for a call still
// holding its lock. Such a call finishes on a valid descriptor; one that was waiting sees `gone`
// afterwards. An unknown id is ignored, so two callers may forget the same upload.
void UploadStore::Forget(const std::string& id) {
  std::shared_ptr<Upload> upload;
  {
    MutexLock lock(mutex_);
    const auto it = uploads_.find(id);
    if (it == uploads_.end()) return;
    upload = it->second;
    uploads_.erase(it);
  }
  std::lock_guard<std::mutex> hold(upload->lock);
  upload->gone = true;
  if (upload->fd >= 0) {
    ::close(upload->fd);
    upload->fd = -1;
  }
  ::unlink(upload->part.c_str());
}

// Ids are collected first and forgotten after mutex_ is released, because Forget takes mutex_
// itself and erases from the map walked here.
void UploadStore::Sweep() {
  std::vector<std::string> expired;
  {
    MutexLock lock(mutex_);
    const Clock::time_point now = now_();
    for (const auto& [id, upload] : uploads_) {
      if (now - upload->touched > limits_.expiry) expired.push_back(id);
    }
    // Entries go from the front of the map until 4096 remain: with 4100 held, four are dropped.
    for (auto it = wire_bytes_.begin(); wire_bytes_.size() > 4096 && it != wire_bytes_.end();) {
      it = wire_bytes_.erase(it);  // a bound: the history reads them right after the import
    }
  }
  for (const std::string& id : expired) Forget(id);
}

size_t UploadStore::size() const {
  MutexLock lock(mutex_);
  return uploads_.size();
}

int64_t UploadStore::WireBytes(int32_t cookie) const {
  MutexLock lock(mutex_);
  const auto it = wire_bytes_.find(cookie);
  return it == wire_bytes_.end() ? 0 : it->second;
}

// The mutex sits behind a pointer and its slot is not removed here, so the reference stays valid
// after mutex_ is released. The caller locks it outside mutex_, so a long import does not block
// the whole store.
std::mutex& UploadStore::DestinationLock(const std::string& destination) {
  MutexLock lock(mutex_);
  std::unique_ptr<std::mutex>& slot = destinations_[destination];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

UploadAnswer UploadStore::Begin(const std::string& account, int32_t cookie,
                                const std::string& destination, uint64_t length,
                                const Sha256::Digest& sha256) {
  Sweep();
  if (length > limits_.max_file_bytes) {
    return Refusal(413, "a data file may hold at most " + std::to_string(limits_.max_file_bytes) +
                            " bytes; this one announces " + std::to_string(length));
  }
  auto upload = std::make_shared<Upload>();
  upload->id = NewId();
  if (upload->id.empty()) return Refusal(500, "the site cannot make an upload id");
  upload->account = account;
  upload->cookie = cookie;
  upload->destination = destination;
  upload->length = length;
  upload->expected = sha256;
  // Same folder as the destination, hence normally the same file system, which the rename in
  // TakeForImport needs: "/data/in.dat" gets "/data/.quay-upload-" plus the id.
  upload->part = FolderOf(destination) + "/.quay-upload-" + upload->id;
  {
    MutexLock lock(mutex_);
    size_t open = 0;
    for (const auto& [id, held] : uploads_) {
      if (held->account == account) ++open;
    }
    if (open >= limits_.per_account) {
      return Refusal(429, "account " + account + " holds " + std::to_string(open) +
                              " uploads already; they finish or expire first");
    }
  }
  // O_EXCL makes the open fail if the name exists, so an existing file is not reused or truncated.
  upload->fd = ::open(upload->part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (upload->fd < 0) {
    return Refusal(500, "the site cannot create the upload beside " + destination + ": " +
                            std::strerror(errno));
  }
  upload->touched = now_();
  UploadAnswer answer;
  answer.id = upload->id;
  answer.length = length;
  // Entered in the map last, so other calls can only find an upload whose file is open and whose
  // fields are complete.
  MutexLock lock(mutex_);
  uploads_[upload->id] = std::move(upload);
  return answer;
}

UploadAnswer UploadStore::State(const std::string& account, const std::string& id) {
  Sweep();
  const std::shared_ptr<Upload> upload = Find(account, id);
  if (!upload) return Unknown(account, id);
  std::lock_guard<std::mutex> hold(upload->lock);
  if (upload->gone) return Forgotten(id);
  return upload->Figures();
}

UploadAnswer UploadStore::Write(const std::string& account, const std::string& id,
                                const ChunkHeader& chunk, std::string_view body) {
  const std::shared_ptr<Upload> upload = Find(account, id);
  if (!upload) return Unknown(account, id);
  {
    MutexLock lock(mutex_);
    // Counts the bytes as sent, before decompression and before the checks below, so refused and
    // repeated chunks count too. Kept by cookie, the sum can still be read after the upload is
    // gone.
    wire_bytes_[upload->cookie] += static_cast<int64_t>(body.size());
  }
  // Checked before anything is decompressed or written: a chunk past the announced end.
  if (chunk.offset > upload->length || chunk.length > upload->length - chunk.offset) {
    return Refusal(413, "the chunk at " + std::to_string(chunk.offset) + " of " +
                            std::to_string(chunk.length) + " bytes goes past the announced " +
                            std::to_string(upload->length) + " bytes");
  }
  std::string decoded;
  std::string_view plain = body;
  if (chunk.encoding == ChunkEncoding::kZstd) {
    thread_local ChunkDecompressor decompressor;
    std::string error;
    switch (decompressor.Decompress(body, chunk.length, &decoded, &error)) {
      case ChunkDecompressor::Result::kOk: break;
      case ChunkDecompressor::Result::kTooLarge:
        return Refusal(413, "the chunk decompresses to more than its announced " +
                                std::to_string(chunk.length) + " bytes");
      case ChunkDecompressor::Result::kTooShort:
        return Refusal(400, "the chunk decompresses to fewer than its announced " +
                                std::to_string(chunk.length) + " bytes");
      case ChunkDecompressor::Result::kDamaged:
        return Refusal(400, "the chunk is no complete zstd frame: " + error);
    }
    plain = decoded;
  } else if (body.size() != chunk.length) {
    return Refusal(400, "the chunk holds " + std::to_string(body.size()) +
                            " bytes, not its announced " + std::to_string(chunk.length));
  }
  // Decompression and this hash run before the upload's lock is taken, so costly or bad chunks do
  // not hold up other calls on it.
  Sha256 check;
  check.Update(plain);
  if (check.Finish() != chunk.sha256) {
    return Refusal(422, "the chunk's bytes do not match its SHA-256; nothing of it was written");
  }

  std::lock_guard<std::mutex> hold(upload->lock);
  if (upload->gone) return Forgotten(id);
  // Filled in before the refusals below, so a 409 also tells the sender the offset to continue
  // from.
  UploadAnswer answer = upload->Figures();
  if (upload->committed) {
    answer.status = 409;
    answer.reason = "the upload is committed already";
    return answer;
  }
  // Chunks must arrive in order without gaps, since the file's digest is built up as they are
  // written. A chunk sent again after it was stored lands here.
  if (chunk.offset != upload->offset) {
    answer.status = 409;
    answer.reason = "the upload continues at offset " + std::to_string(upload->offset) +
                    ", not " + std::to_string(chunk.offset);
    return answer;
  }
  size_t done = 0;
  // pwrite may store less than asked, so the loop goes on after the part written. upload->offset
  // stays put until the whole chunk is down.
  while (done < plain.size()) {
    const ssize_t wrote = ::pwrite(upload->fd, plain.data() + done, plain.size() - done,
                                   static_cast<off_t>(upload->offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk.
      const int saved = wrote < 0 ? errno : ENOSPC;
      // A chunk is written whole or not at all: the next attempt starts at the same offset.
      if (::ftruncate(upload->fd, static_cast<off_t>(upload->offset)) != 0) {
        // the offset still rules: the next chunk overwrites what is past it
      }
      return Refusal(507, std::string("the site cannot write the upload: ") +
                              std::strerror(saved));
    }
    done += static_cast<size_t>(wrote);
  }
  // Digest and offset advance together and only after a complete write, so the digest covers
  // exactly the first `offset` bytes.
  upload->digest.Update(plain);
  upload->offset += plain.size();
  return upload->Figures();
}

UploadAnswer UploadStore::Commit(const std::string& account, const std::string& id) {
  const std::shared_ptr<Upload> upload = Find(account, id);
  if (!upload) return Unknown(account, id);
  std::unique_lock<std::mutex> hold(upload->lock);
  if (upload->gone) return Forgotten(id);
  UploadAnswer answer = upload->Figures();
  // Committing again succeeds with the same figures, so a node that lost the first answer can
  // repeat the call.
  if (upload->committed) return answer;
  if (upload->offset != upload->length) {
    answer.status = 409;
    answer.reason = "the upload holds " + std::to_string(upload->offset) + " of its " +
                    std::to_string(upload->length) + " bytes";
    return answer;
  }
  if (upload->digest.Finish() != upload->expected) {
    // Forget locks the same mutex, which is not recursive: calling it with `hold` still locked
    // would deadlock.
    hold.unlock();
    Forget(id);
    return Refusal(422, "the uploaded file's SHA-256 differs from the announced one; nothing "
                        "is imported and the upload is discarded");
  }
  // No flush to the disk: the file only has to outlive this process until its import reads it,
  // and a site that stops first loses the transfer, which the node then runs again.
  ::close(upload->fd);
  upload->fd = -1;
  upload->committed = true;
  return upload->Figures();
}

// Picks one committed upload of this account and cookie, moves it to its destination and forgets
// the transfer's other uploads. On success `*hold` keeps the destination locked, so the caller
// must keep it until the import has read the file. On a refusal after locking, it is released.
UploadAnswer UploadStore::TakeForImport(const std::string& account, int32_t cookie,
                                        std::unique_lock<std::mutex>* hold) {
  std::shared_ptr<Upload> chosen;
  std::vector<std::string> others;
  {
    MutexLock lock(mutex_);
    for (const auto& [id, upload] : uploads_) {
      if (upload->cookie != cookie || upload->account != account) continue;
      std::lock_guard<std::mutex> state(upload->lock);
      if (upload->committed && !upload->gone && !chosen) {
        chosen = upload;
      } else {
        others.push_back(id);
      }
    }
  }
  if (!chosen) {
    return Refusal(409, "the transfer's data file was not uploaded completely to the site; "
                        "nothing is imported");
  }
  *hold = std::unique_lock<std::mutex>(DestinationLock(chosen->destination));
  {
    std::lock_guard<std::mutex> state(chosen->lock);
    // Waiting for the destination may take as long as another import, and the upload can be taken
    // or forgotten meanwhile, so its state is checked again.
    if (chosen->gone) {
      hold->unlock();
      return Refusal(409, "the transfer's upload was taken by another import");
    }
    // The rename replaces an existing data file in one step, so a reader sees the old or the new
    // one, not a mixture. If it fails, the upload stays committed in the map and can be taken
    // again.
    if (::rename(chosen->part.c_str(), chosen->destination.c_str()) != 0) {
      const int saved = errno;
      hold->unlock();
      return Refusal(500, "the site cannot move the upload to " + chosen->destination + ": " +
                              std::strerror(saved));
    }
    chosen->gone = true;  // the part file is the data file now
  }
  {
    MutexLock lock(mutex_);
    uploads_.erase(chosen->id);
  }
  for (const std::string& id : others) Forget(id);
  return UploadAnswer{};
}

}  // namespace quay
