/*
 * Keeps resumable uploads: each is a part file beside its destination, grown chunk by chunk at a
 * known offset, checked against its SHA-256 at commit and renamed over the data file when the
 * import takes it. The order is Begin, Write until the announced length is reached, Commit, then
 * TakeForImport. One process alone tracks uploads in memory under mutexes; when central_ is set,
 * the same steps run on rows of a PostgreSQL table, with row and advisory locks in place of the
 * mutexes. Uploads left idle past the expiry are swept when Begin or State is called.
 */
#include "hosts/harborsite/api/upload_store.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/session_pool.h"
#include "shared/text.h"

namespace quay {
namespace {

// Sixteen random bytes become 32 hexadecimal digits, high half first: byte 0x3a gives "3a". An
// empty result means the random source failed, and both ways to begin an upload answer that with
// 500.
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

// "/data/a.dat" gives "/data", "/a.dat" gives "/" and "a.dat" gives ".", so the result always
// names a folder that a file name can be appended to.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An unset variable, text that is not a decimal number and 0 all give the fallback, so a limit
// cannot be switched off by setting it to 0.
uint64_t EnvironmentNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  uint64_t value = 0;
  return text && ParseDecimalText(text, &value) && value > 0 ? value : fallback;
}

// The id stays empty, which is how the routes tell a plain refusal from one that carries an
// upload's figures.
UploadAnswer Refusal(int status, std::string reason) {
  UploadAnswer answer;
  answer.status = status;
  answer.reason = std::move(reason);
  return answer;
}

// Malformed ids, ids not found and ids of other accounts share this answer. The id is cut to 32
// characters, a real id's length, so a longer text is not echoed whole.
UploadAnswer Unknown(const std::string& account, const std::string& id) {
  return Refusal(404, "no upload " + id.substr(0, 32) + " of account " + account);
}

// For an upload that was there when it was looked up but had gone by the time its lock was held.
UploadAnswer Forgotten(const std::string& id) {
  return Refusal(404, "the upload " + id + " was forgotten");
}

// The part file lies in the destination's own folder so that the final rename stays within one
// file system, where it replaces the data file in one step. With shared state the path is not
// stored: hosts derive it from the row's destination and id, so changing this form would orphan
// the files of open uploads.
std::string PartPath(const std::string& destination, const std::string& id) {
  return FolderOf(destination) + "/.quay-upload-" + id;
}

// The details go to standard error only; the node gets a 503, which tells it that the same call
// may succeed later.
UploadAnswer Unreachable(const Status& status) {
  std::cerr << "harborsite: " << status.message() << "\n";
  return Refusal(503, "the site cannot reach its shared state; try again");
}

// Both engines take a bigint from its decimal text.
Value Int64(uint64_t v) { return Value::Text(FromUtf8(std::to_string(v))); }

// Numbers may arrive as integer, text or double depending on how the query cast them. Other types
// give 0.
uint64_t Uint64Of(const Value& v) {
  if (v.type() == Value::Type::Int) return static_cast<uint64_t>(v.AsInt());
  uint64_t n = 0;
  if (v.type() == Value::Type::Text) static_cast<void>(ParseDecimalText(ToUtf8(v.AsText()), &n));
  if (v.type() == Value::Type::Double) n = static_cast<uint64_t>(v.AsDouble());
  return n;
}

// A column that is not text reads as an empty string instead of failing.
std::string TextOf(const Value& v) {
  return v.type() == Value::Type::Text ? ToUtf8(v.AsText()) : std::string();
}

// An upload's row: what every host knows of it.
struct UploadRow {
  // The part file's path follows from this and the id.
  std::string destination;
  // received is also the only offset at which the next chunk is accepted.
  uint64_t length = 0, received = 0;
  bool committed = false;
  std::string sha256;  // hex
  int32_t cookie = -1;
};

// ReadRow reads these by position, so the order and number of columns must change together with
// it. The sizes are cast to text for Uint64Of and the boolean to an integer, the forms ReadRow
// tests for.
constexpr const char* kRowColumns =
    "destination, length::text, received::text, committed::integer, sha256, cookie";

// Reads one row, which is enough as its queries select by id. No row gives nullopt, which callers
// answer as an unknown or forgotten upload.
std::optional<UploadRow> ReadRow(Cursor& cursor) {
  std::vector<Value> row;
  if (!cursor.Next(row) || row.size() != 6) return std::nullopt;
  UploadRow out;
  out.destination = TextOf(row[0]);
  out.length = Uint64Of(row[1]);
  out.received = Uint64Of(row[2]);
  out.committed = row[3].type() == Value::Type::Int && row[3].AsInt() != 0;
  out.sha256 = TextOf(row[4]);
  out.cookie = row[5].type() == Value::Type::Int ? row[5].AsInt() : -1;
  return out;
}

// The counterpart of Upload::Figures for an upload known only by its row.
UploadAnswer FiguresOf(const std::string& id, const UploadRow& row) {
  UploadAnswer answer;
  answer.id = id;
  answer.offset = row.received;
  answer.length = row.length;
  answer.committed = row.committed;
  return answer;
}

// The part file's SHA-256, read from the disk; false when it cannot be read.
bool FileDigest(const std::string& path, Sha256::Digest* digest) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Sha256 sha;
  std::vector<char> buffer(1 << 20);
  // A read may return less than the buffer holds, so the loop runs until a read of 0 marks the end
  // of the file. Reads interrupted by a signal are repeated.
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    sha.Update(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  ::close(fd);
  *digest = sha.Finish();
  return true;
}

// Writes `plain` at `offset` of the file `fd`, whole or (truncated back) not at all.
std::optional<UploadAnswer> WriteAt(int fd, std::string_view plain, uint64_t offset) {
  // pwrite may store only part of the bytes. With 100 bytes at offset 1000 and 60 written, the
  // next round writes the remaining 40 at 1060.
  size_t done = 0;
  while (done < plain.size()) {
    const ssize_t wrote = ::pwrite(fd, plain.data() + done, plain.size() - done,
                                   static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk. The value is saved
      // because ftruncate may overwrite errno.
      const int saved = wrote < 0 ? errno : ENOSPC;
      // A chunk is written whole or not at all: the next attempt starts at the same offset.
      if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
        // the offset still rules: the next chunk overwrites what is past it
      }
      return Refusal(507, std::string("the site cannot write the upload: ") +
                              std::strerror(saved));
    }
    done += static_cast<size_t>(wrote);
  }
  return std::nullopt;
}

// The data file's lock of one process.
struct LocalHold : ImportHold {
  // Waits until the mutex is free, so making the hold is what takes the lock; destroying it
  // releases the lock, whichever way the import ends.
  explicit LocalHold(std::mutex& mutex) : lock(mutex) {}
  std::unique_lock<std::mutex> lock;
};

// The data file's lock of every host: an advisory lock of a central transaction, which also
// takes the upload's row. The transaction commits when the hold goes (the import has ended:
// the row is gone with its part file), or ends with its session when the host dies.
// The session comes from the process's pool and goes back to it once the transaction ended.
struct CentralHold : ImportHold {
  ~CentralHold() override {
    // The session is empty if taking it from the pool failed, and it has no transaction after a
    // rollback; neither leaves anything to commit. Errors are caught because an exception must not
    // leave a destructor.
    try {
      if (session && session->InTransaction()) session->CommitTrans();
    } catch (const DbError& e) {
      std::cerr << "harborsite: the site's shared state: " << ToUtf8(e.text()) << "\n";
      // A session whose commit failed is in an unknown state and must not go back to the pool for
      // others to use.
      session.Discard();
    }
  }
  SessionPool::Lease session;
};

}  // namespace

// The limits' defaults serve as fallbacks, so variables that are absent change nothing.
UploadLimits UploadLimits::FromEnvironment(size_t max_body_bytes) {
  UploadLimits limits;
  limits.max_file_bytes = EnvironmentNumber("QUAY_UPLOAD_MAX_BYTES", limits.max_file_bytes);
  limits.expiry = std::chrono::seconds(EnvironmentNumber(
      "QUAY_UPLOAD_EXPIRY_SECONDS", static_cast<uint64_t>(limits.expiry.count())));
  limits.per_account = EnvironmentNumber("QUAY_UPLOAD_PER_ACCOUNT", limits.per_account);
  // A chunk travels as one request body, so it may not be larger than the server accepts. With a
  // body limit of 1000 bytes and a larger default, chunks shrink to 1000; a body limit of 0 leaves
  // the default.
  if (max_body_bytes > 0 && max_body_bytes < limits.chunk_bytes) {
    limits.chunk_bytes = max_body_bytes;
  }
  return limits;
}

// One upload in memory, shared by the map and the calls working on it. The identity fields and the
// expected digest are set before it enters the map and do not change afterwards, so they are read
// without its lock. Where both locks are needed together, the store's mutex comes first and this
// lock second; taking the store's mutex while holding this one could deadlock with TakeForImport.
struct UploadStore::Upload {
  std::string id, account, destination, part;
  int32_t cookie = -1;
  uint64_t length = 0;
  Sha256::Digest expected{};
  Clock::time_point touched;  // under the store's lock

  std::mutex lock;  // held while a chunk is written or the upload is committed or forgotten
  // Open while chunks are accepted, -1 once the upload is committed or forgotten.
  int fd = -1;
  // Bytes stored so far, and the place where the next chunk must begin.
  uint64_t offset = 0;
  // Runs along with the chunks, so a commit need not read the file again. It must be fed exactly
  // the bytes that offset counts.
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

  // Runs when the last holder lets go. The places that close the file earlier set fd to -1, so
  // that a descriptor number reused by then is not closed here.
  ~Upload() {
    if (fd >= 0) ::close(fd);
  }
};

// Uploads in memory cannot be resumed by a later process, so their part files go with the store.
// Those of the shared state have no entry in this map and stay for the other hosts.
UploadStore::~UploadStore() {
  MutexLock lock(mutex_);
  for (auto& [id, upload] : uploads_) ::unlink(upload->part.c_str());
}

std::shared_ptr<UploadStore::Upload> UploadStore::Find(const std::string& account,
                                                       const std::string& id) {
  // Text that is not an id is turned away before the map is searched.
  if (!IsUploadId(id)) return nullptr;
  MutexLock lock(mutex_);
  const auto it = uploads_.find(id);
  // Another account's upload is answered as unknown: its id tells nothing.
  if (it == uploads_.end() || it->second->account != account) return nullptr;
  // Any call that finds the upload restarts its expiry, so only an idle one runs out.
  it->second->touched = now_();
  // The shared pointer keeps the upload alive for the caller even if Forget drops it from the map
  // meanwhile; callers must therefore test gone after taking its lock.
  return it->second;
}

// Works in two steps: the entry leaves the map first, so no new call can find it, then the
// upload's lock is awaited, so a chunk being written finishes before its file is closed. An id
// that is no longer in the map is ignored. The caller must hold neither the store's mutex nor this
// upload's lock, since both are taken here.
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
  // Calls already waiting for the lock see this and answer that the upload was forgotten, instead
  // of writing to a closed file.
  upload->gone = true;
  if (upload->fd >= 0) {
    ::close(upload->fd);
    upload->fd = -1;
  }
  ::unlink(upload->part.c_str());
}

void UploadStore::Sweep() {
  if (central_) {
    CentralSweep();
    return;
  }
  // The ids are gathered first and forgotten after the mutex is released: Forget takes that mutex
  // itself, and erasing inside the loop would invalidate its iterator.
  std::vector<std::string> expired;
  {
    MutexLock lock(mutex_);
    const Clock::time_point now = now_();
    for (const auto& [id, upload] : uploads_) {
      // Idle time must exceed the expiry: with 3600 seconds, an upload touched exactly 3600
      // seconds ago stays.
      if (now - upload->touched > limits_.expiry) expired.push_back(id);
    }
    for (auto it = wire_bytes_.begin(); wire_bytes_.size() > 4096 && it != wire_bytes_.end();) {
      it = wire_bytes_.erase(it);  // a bound: the history reads them right after the import
    }
  }
  for (const std::string& id : expired) Forget(id);
}

// With shared state this counts the uploads of all hosts. A failed query gives 0, as its status is
// dropped.
size_t UploadStore::size() const {
  if (central_) {
    size_t count = 0;
    static_cast<void>(central_->Run([&](Connection& db) {
      std::unique_ptr<Cursor> query = db.Select("SELECT count(*)::integer FROM quay_uploads", {});
      std::vector<Value> row;
      if (query->Next(row) && row.size() == 1) count = static_cast<size_t>(Uint64Of(row[0]));
    }));
    return count;
  }
  MutexLock lock(mutex_);
  return uploads_.size();
}

// The bytes as they travelled, compressed where the node compressed them, summed over a cookie's
// uploads. A cookie with no uploads gives 0.
int64_t UploadStore::WireBytes(int32_t cookie) const {
  if (central_) {
    int64_t bytes = 0;
    const Status status = central_->Run([&](Connection& db) {
      // A sum over no rows is null, which coalesce turns into 0. The sum is cast to text for
      // Uint64Of to parse.
      std::unique_ptr<Cursor> query = db.Select(
          "SELECT coalesce(sum(wire), 0)::text FROM quay_uploads WHERE cookie = $1",
          {Value::Int(cookie)});
      std::vector<Value> row;
      if (query->Next(row) && row.size() == 1) bytes = static_cast<int64_t>(Uint64Of(row[0]));
    });
    if (!status.ok()) std::cerr << "harborsite: " << status.message() << "\n";
    return bytes;
  }
  MutexLock lock(mutex_);
  const auto it = wire_bytes_.find(cookie);
  return it == wire_bytes_.end() ? 0 : it->second;
}

std::mutex& UploadStore::DestinationLock(const std::string& destination) {
  MutexLock lock(mutex_);
  // The mutex sits behind a pointer, so its address holds when the map changes, and the reference
  // stays usable after the store's mutex is released.
  std::unique_ptr<std::mutex>& slot = destinations_[destination];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

UploadAnswer UploadStore::Begin(const std::string& account, int32_t cookie,
                                const std::string& destination, uint64_t length,
                                const Sha256::Digest& sha256) {
  // Expired uploads go first, so they no longer count against the account's limit below.
  Sweep();
  // A length over the limit skips this branch, so both kinds of store refuse it with the 413
  // below.
  if (length <= limits_.max_file_bytes && central_) {
    return CentralBegin(account, cookie, destination, length, sha256);
  }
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
  upload->part = FolderOf(destination) + "/.quay-upload-" + upload->id;
  {
    // The limit is tested before the part file is created, so a refusal here leaves nothing on the
    // disk to remove.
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
  // O_EXCL makes the open fail if the name exists, so an upload never starts on another's bytes.
  upload->fd = ::open(upload->part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (upload->fd < 0) {
    return Refusal(500, "the site cannot create the upload beside " + destination + ": " +
                            std::strerror(errno));
  }
  upload->touched = now_();
  UploadAnswer answer;
  answer.id = upload->id;
  answer.length = length;
  MutexLock lock(mutex_);
  // The upload enters the map only with its file open, so whoever finds it can write at once. The
  // answer was filled beforehand because this move empties the pointer.
  uploads_[upload->id] = std::move(upload);
  return answer;
}

// Lets a node that lost an answer learn where to go on. Asking also renews the upload, as Find and
// CentralState both update its touched time.
UploadAnswer UploadStore::State(const std::string& account, const std::string& id) {
  Sweep();
  if (central_) return CentralState(account, id);
  const std::shared_ptr<Upload> upload = Find(account, id);
  if (!upload) return Unknown(account, id);
  // Waits for a chunk that is being written, so the offset told is never one from the middle of a
  // write.
  std::lock_guard<std::mutex> hold(upload->lock);
  if (upload->gone) return Forgotten(id);
  return upload->Figures();
}

// Checks a chunk without touching the upload, so it needs none of its locks. On success plain
// views either body or decoded, and both must outlive it. The range test subtracts so that huge
// numbers cannot overflow: with 100 bytes announced, a chunk of 20 at offset 90 is refused as 20
// exceeds 10, and the offset is tested first so that the subtraction cannot wrap.
std::optional<UploadAnswer> UploadStore::Decode(const ChunkHeader& chunk, std::string_view body,
                                                uint64_t length, std::string* decoded,
                                                std::string_view* plain) {
  // Checked before anything is decompressed or written: a chunk past the announced end.
  if (chunk.offset > length || chunk.length > length - chunk.offset) {
    return Refusal(413, "the chunk at " + std::to_string(chunk.offset) + " of " +
                            std::to_string(chunk.length) + " bytes goes past the announced " +
                            std::to_string(length) + " bytes");
  }
  *plain = body;
  if (chunk.encoding == ChunkEncoding::kZstd) {
    // One per thread: it is reused from chunk to chunk and needs no lock.
    thread_local ChunkDecompressor decompressor;
    std::string error;
    // The announced length bounds the output, so a small body cannot expand without limit; too
    // much and too little are told apart in the answer.
    switch (decompressor.Decompress(body, chunk.length, decoded, &error)) {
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
    *plain = *decoded;
  } else if (body.size() != chunk.length) {
    return Refusal(400, "the chunk holds " + std::to_string(body.size()) +
                            " bytes, not its announced " + std::to_string(chunk.length));
  }
  // The digest covers the plain bytes, not the compressed ones, so it also catches a frame that
  // decompresses without error to the wrong content.
  Sha256 check;
  check.Update(*plain);
  if (check.Finish() != chunk.sha256) {
    return Refusal(422, "the chunk's bytes do not match its SHA-256; nothing of it was written");
  }

  return std::nullopt;
}

UploadAnswer UploadStore::Write(const std::string& account, const std::string& id,
                                const ChunkHeader& chunk, std::string_view body) {
  // The row is read without a lock, just for the announced length that Decode needs; decompressing
  // thus holds no row. CentralWrite reads it again under its lock, as it may have changed by then.
  if (central_) {
    if (!IsUploadId(id)) return Unknown(account, id);
    std::optional<UploadRow> row;
    const Status status = central_->Run([&](Connection& db) {
      std::unique_ptr<Cursor> query =
          db.Select(std::string("SELECT ") + kRowColumns +
                        " FROM quay_uploads WHERE id = $1 AND account = $2",
                    {Value::Text(FromUtf8(id)), Value::Text(FromUtf8(account))});
      row = ReadRow(*query);
    });
    if (!status.ok()) return Unreachable(status);
    if (!row) return Unknown(account, id);
    std::string decoded;
    std::string_view plain;
    if (std::optional<UploadAnswer> refused = Decode(chunk, body, row->length, &decoded, &plain)) {
      return *refused;
    }
    return CentralWrite(account, id, chunk, plain, body.size());
  }
  const std::shared_ptr<Upload> upload = Find(account, id);
  if (!upload) return Unknown(account, id);
  {
    MutexLock lock(mutex_);
    // Counted before the chunk is checked: these are bytes that travelled, so a chunk refused
    // below is included.
    wire_bytes_[upload->cookie] += static_cast<int64_t>(body.size());
  }
  std::string decoded;
  std::string_view plain;
  if (std::optional<UploadAnswer> refused =
          Decode(chunk, body, upload->length, &decoded, &plain)) {
    return *refused;
  }

  // Taken only after decoding, so the lock covers just the offset check and the write.
  std::lock_guard<std::mutex> hold(upload->lock);
  if (upload->gone) return Forgotten(id);
  UploadAnswer answer = upload->Figures();
  if (upload->committed) {
    answer.status = 409;
    answer.reason = "the upload is committed already";
    return answer;
  }
  // Only the next byte in order is accepted. If 4096 bytes are stored and the node repeats the
  // chunk at 0 because the answer was lost, it gets a 409 with offset 4096 and goes on from there;
  // nothing is written or hashed twice.
  if (chunk.offset != upload->offset) {
    answer.status = 409;
    answer.reason = "the upload continues at offset " + std::to_string(upload->offset) +
                    ", not " + std::to_string(chunk.offset);
    return answer;
  }
  if (std::optional<UploadAnswer> failed = WriteAt(upload->fd, plain, upload->offset)) {
    return *failed;
  }
  // Digest and offset move only after the whole chunk is in the file. Moving them earlier would
  // leave them ahead of the data after a failed write, and the retry would no longer fit.
  upload->digest.Update(plain);
  upload->offset += plain.size();
  return upload->Figures();
}

UploadAnswer UploadStore::Commit(const std::string& account, const std::string& id) {
  if (central_) return CentralCommit(account, id);
  const std::shared_ptr<Upload> upload = Find(account, id);
  if (!upload) return Unknown(account, id);
  std::unique_lock<std::mutex> hold(upload->lock);
  if (upload->gone) return Forgotten(id);
  UploadAnswer answer = upload->Figures();
  // Repeating a commit is answered like the first, so a node that lost the answer may simply ask
  // again.
  if (upload->committed) return answer;
  // Every announced byte must be there. A file announced with 0 bytes passes at once, without any
  // chunk.
  if (upload->offset != upload->length) {
    answer.status = 409;
    answer.reason = "the upload holds " + std::to_string(upload->offset) + " of its " +
                    std::to_string(upload->length) + " bytes";
    return answer;
  }
  if (upload->digest.Finish() != upload->expected) {
    // Forget locks this same mutex, which is not recursive, and takes the store's mutex first, so
    // the lock must be released here.
    hold.unlock();
    Forget(id);
    return Refusal(422, "the uploaded file's SHA-256 differs from the announced one; nothing "
                        "is imported and the upload is discarded");
  }
  // No flush to the disk: the file only has to outlive this process until its import reads it,
  // and a site that stops first loses the transfer, which the node then runs again.
  ::close(upload->fd);
  // Keeps Forget and the destructor from closing the descriptor a second time.
  upload->fd = -1;
  upload->committed = true;
  return upload->Figures();
}

// Picks the cookie's committed upload, waits for the destination's lock and renames the part file
// over the data file. The hold is handed out only on success; every refusal leaves it empty.
// Without a committed upload nothing is discarded, so the node can still finish one and import
// again.
UploadAnswer UploadStore::TakeForImport(const std::string& account, int32_t cookie,
                                        std::unique_ptr<ImportHold>* hold) {
  if (central_) return CentralTake(account, cookie, hold);
  std::shared_ptr<Upload> chosen;
  std::vector<std::string> others;
  {
    MutexLock lock(mutex_);
    for (const auto& [id, upload] : uploads_) {
      if (upload->cookie != cookie || upload->account != account) continue;
      // Waits for a chunk or commit in progress, so that committed and gone are read in a settled
      // state.
      std::lock_guard<std::mutex> state(upload->lock);
      if (upload->committed && !upload->gone && !chosen) {
        chosen = upload;
      } else {
        // Further uploads of the same transfer, finished or not, are dropped once the chosen one
        // is in place.
        others.push_back(id);
      }
    }
  }
  if (!chosen) {
    return Refusal(409, "the transfer's data file was not uploaded completely to the site; "
                        "nothing is imported");
  }
  *hold = std::make_unique<LocalHold>(DestinationLock(chosen->destination));
  {
    std::lock_guard<std::mutex> state(chosen->lock);
    // Two imports may choose the same upload. The second waits at the destination's lock until the
    // first has ended, then finds the part file already used and is refused.
    if (chosen->gone) {
      hold->reset();
      return Refusal(409, "the transfer's upload was taken by another import");
    }
    if (::rename(chosen->part.c_str(), chosen->destination.c_str()) != 0) {
      // Saved because releasing the hold may change errno.
      const int saved = errno;
      hold->reset();
      return Refusal(500, "the site cannot move the upload to " + chosen->destination + ": " +
                              std::strerror(saved));
    }
    chosen->gone = true;  // the part file is the data file now
  }
  {
    MutexLock lock(mutex_);
    // Erased directly instead of through Forget, which would also try to remove the part file.
    uploads_.erase(chosen->id);
  }
  for (const std::string& id : others) Forget(id);
  return UploadAnswer{};
}

// ---- The uploads of a site whose hosts share their state ----

void UploadStore::CentralSweep() {
  // The rows are deleted by one statement that returns what it removed, so two hosts sweeping at
  // once do not get the same upload. SKIP LOCKED passes over a row that a chunk or an import holds
  // at the moment instead of waiting for it.
  std::vector<std::string> parts;
  const Status status = central_->Run([&](Connection& db) {
    std::unique_ptr<Cursor> gone = db.Select(
        "DELETE FROM quay_uploads WHERE id IN (SELECT id FROM quay_uploads WHERE touched <"
        " now() - $1::integer * interval '1 second' FOR UPDATE SKIP LOCKED)"
        " RETURNING id, destination",
        {Value::Int(static_cast<int32_t>(std::min<int64_t>(limits_.expiry.count(), INT32_MAX)))});
    std::vector<Value> row;
    while (gone->Next(row)) {
      if (row.size() == 2) parts.push_back(PartPath(TextOf(row[1]), TextOf(row[0])));
    }
  });
  if (!status.ok()) std::cerr << "harborsite: " << status.message() << "\n";
  for (const std::string& part : parts) ::unlink(part.c_str());
}

// The shared-state form of Begin. The part file is made before the row, so a row that other hosts
// can see already has its file; if the row is refused or cannot be stored, the file is removed
// again.
UploadAnswer UploadStore::CentralBegin(const std::string& account, int32_t cookie,
                                       const std::string& destination, uint64_t length,
                                       const Sha256::Digest& sha256) {
  const std::string id = NewId();
  if (id.empty()) return Refusal(500, "the site cannot make an upload id");
  const std::string part = PartPath(destination, id);
  // Created and closed at once: each later chunk opens the file anew, since it may reach another
  // host.
  const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    return Refusal(500, "the site cannot create the upload beside " + destination + ": " +
                            std::strerror(errno));
  }
  ::close(fd);
  // Set inside the lambda to tell a refusal by the limit from a failure of the database, which
  // shows in the status.
  std::optional<UploadAnswer> refused;
  std::vector<std::string> dead_parts;
  const Status status = central_->Run([&](Connection& db) {
    db.BeginTrans();
    // One account's uploads are counted and added one at a time, whichever host they reach.
    db.Execute("SELECT pg_advisory_xact_lock(hashtextextended($1, 7105329641263))",
               {Value::Text(FromUtf8(account))}, nullptr);
    // Uploads whose transfer can no longer import them count no more: its cookie is gone, or
    // its import was admitted and the upload is still here (the host that ran it died). One
    // an import holds right now is passed over, not waited for.
    std::unique_ptr<Cursor> dead = db.Select(
        "DELETE FROM quay_uploads WHERE id IN (SELECT id FROM quay_uploads u WHERE account = $1"
        " AND (NOT EXISTS (SELECT 1 FROM quay_cookies c WHERE c.cookie = u.cookie) OR EXISTS"
        " (SELECT 1 FROM quay_cookie_owners o WHERE o.cookie = u.cookie AND o.imported))"
        " FOR UPDATE SKIP LOCKED) RETURNING id, destination",
        {Value::Text(FromUtf8(account))});
    std::vector<Value> row;
    while (dead->Next(row)) {
      if (row.size() == 2) dead_parts.push_back(PartPath(TextOf(row[1]), TextOf(row[0])));
    }
    // Each cursor is dropped before the next statement runs on the same connection.
    dead.reset();
    std::unique_ptr<Cursor> count = db.Select(
        "SELECT count(*)::integer FROM quay_uploads WHERE account = $1",
        {Value::Text(FromUtf8(account))});
    const uint64_t open = count->Next(row) && row.size() == 1 ? Uint64Of(row[0]) : 0;
    count.reset();
    if (open >= limits_.per_account) {
      refused = Refusal(429, "account " + account + " holds " + std::to_string(open) +
                                 " uploads already; they finish or expire first");
      db.RollbackTrans();
      return;
    }
    // Only the announced facts are given; received, wire, committed and touched start from the
    // table's defaults. The length goes as text and is cast to bigint.
    db.Execute("INSERT INTO quay_uploads (id, account, cookie, destination, length, sha256)"
               " VALUES ($1, $2, $3, $4, $5::bigint, $6)",
               {Value::Text(FromUtf8(id)), Value::Text(FromUtf8(account)), Value::Int(cookie),
                Value::Text(FromUtf8(destination)), Int64(length),
                Value::Text(FromUtf8(Sha256::ToHex(sha256)))},
               nullptr);
    db.CommitTrans();
  });
  for (const std::string& dead : dead_parts) ::unlink(dead.c_str());
  if (!status.ok() || refused) {
    ::unlink(part.c_str());
    return status.ok() ? *refused : Unreachable(status);
  }
  UploadAnswer answer;
  answer.id = id;
  answer.length = length;
  return answer;
}

// A single statement renews the upload and reads it. Since it updates the row, it waits for a
// chunk being written under the row's lock and then returns the figures after it.
UploadAnswer UploadStore::CentralState(const std::string& account, const std::string& id) {
  if (!IsUploadId(id)) return Unknown(account, id);
  std::optional<UploadRow> row;
  const Status status = central_->Run([&](Connection& db) {
    std::unique_ptr<Cursor> query = db.Select(
        std::string("UPDATE quay_uploads SET touched = now() WHERE id = $1 AND account = $2"
                    " RETURNING ") + kRowColumns,
        {Value::Text(FromUtf8(id)), Value::Text(FromUtf8(account))});
    row = ReadRow(*query);
  });
  if (!status.ok()) return Unreachable(status);
  if (!row) return Unknown(account, id);
  return FiguresOf(id, *row);
}

// Stores one decoded chunk in a transaction: lock the row, compare the offset, write the file,
// then advance the row. The file comes first on purpose: if the transaction fails afterwards,
// received still names the old offset and the retry overwrites the same bytes.
UploadAnswer UploadStore::CentralWrite(const std::string& account, const std::string& id,
                                       const ChunkHeader& chunk, std::string_view plain,
                                       size_t wire) {
  UploadAnswer answer;
  const Status status = central_->Run([&](Connection& db) {
    db.BeginTrans();
    // The row's lock: one chunk of an upload at a time, whichever hosts they reach.
    std::unique_ptr<Cursor> query = db.Select(
        std::string("SELECT ") + kRowColumns +
            " FROM quay_uploads WHERE id = $1 AND account = $2 FOR UPDATE",
        {Value::Text(FromUtf8(id)), Value::Text(FromUtf8(account))});
    const std::optional<UploadRow> row = ReadRow(*query);
    query.reset();
    // The upload was swept or taken after Write looked it up.
    if (!row) {
      answer = Forgotten(id);
      db.RollbackTrans();
      return;
    }
    answer = FiguresOf(id, *row);
    // Decided under the row's lock: of two hosts given the same chunk, the second sees the
    // advanced offset and answers 409 with it.
    if (row->committed || chunk.offset != row->received) {
      answer.status = 409;
      answer.reason = row->committed ? "the upload is committed already"
                                      : "the upload continues at offset " +
                                            std::to_string(row->received) + ", not " +
                                            std::to_string(chunk.offset);
      db.RollbackTrans();
      return;
    }
    // Opened without O_CREAT, so a part file that has gone is not made anew with a hole where the
    // earlier chunks were.
    const int fd = ::open(PartPath(row->destination, id).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      answer = Forgotten(id);
      db.RollbackTrans();
      return;
    }
    std::optional<UploadAnswer> failed = WriteAt(fd, plain, row->received);
    ::close(fd);
    if (failed) {
      answer = *failed;
      db.RollbackTrans();
      return;
    }
    db.Execute("UPDATE quay_uploads SET received = received + $1::bigint, wire = wire + "
               "$2::bigint, touched = now() WHERE id = $3",
               {Int64(plain.size()), Int64(wire), Value::Text(FromUtf8(id))}, nullptr);
    db.CommitTrans();
    // Set after the commit, so the new offset is told only once the row holds it.
    answer.offset = row->received + plain.size();
  });
  return status.ok() ? answer : Unreachable(status);
}

// The shared-state form of Commit. Chunks may have arrived at several hosts, so no process has a
// running digest; the file is read back from the disk and hashed whole instead.
UploadAnswer UploadStore::CentralCommit(const std::string& account, const std::string& id) {
  // This also renews the upload, so its expiry starts afresh before the long read of the file.
  const UploadAnswer state = CentralState(account, id);
  // Passes on a failed lookup, and answers a repeated commit without hashing again.
  if (state.status != 200 || state.committed) return state;
  if (state.offset != state.length) {
    UploadAnswer answer = state;
    answer.status = 409;
    answer.reason = "the upload holds " + std::to_string(state.offset) + " of its " +
                    std::to_string(state.length) + " bytes";
    return answer;
  }
  // Complete: no chunk changes it any more, so the file is read outside any lock.
  std::optional<UploadRow> row;
  Status status = central_->Run([&](Connection& db) {
    std::unique_ptr<Cursor> query =
        db.Select(std::string("SELECT ") + kRowColumns + " FROM quay_uploads WHERE id = $1",
                  {Value::Text(FromUtf8(id))});
    // Read again because the answer above carries neither the destination nor the announced
    // digest.
    row = ReadRow(*query);
  });
  if (!status.ok()) return Unreachable(status);
  if (!row) return Forgotten(id);
  const std::string part = PartPath(row->destination, id);
  Sha256::Digest digest{};
  Sha256::Digest expected{};
  if (!FileDigest(part, &digest) || !Sha256::FromHex(row->sha256, &expected) ||
      digest != expected) {
    status = central_->Run([&](Connection& db) {
      db.Execute("DELETE FROM quay_uploads WHERE id = $1", {Value::Text(FromUtf8(id))}, nullptr);
    });
    ::unlink(part.c_str());
    return Refusal(422, "the uploaded file's SHA-256 differs from the announced one; nothing "
                        "is imported and the upload is discarded");
  }
  status = central_->Run([&](Connection& db) {
    db.Execute("UPDATE quay_uploads SET committed = true, touched = now() WHERE id = $1",
               {Value::Text(FromUtf8(id))}, nullptr);
  });
  if (!status.ok()) return Unreachable(status);
  // The row was read before the update, so its committed flag is still false and is set by hand.
  UploadAnswer answer = FiguresOf(id, *row);
  answer.committed = true;
  return answer;
}

// The shared-state form of TakeForImport. It chooses an upload without a lock, then confirms the
// choice inside the transaction that the hold keeps open for the whole import. Until that
// transaction commits, the row's deletion is not visible to other sessions.
UploadAnswer UploadStore::CentralTake(const std::string& account, int32_t cookie,
                                      std::unique_ptr<ImportHold>* hold) {
  std::string chosen, destination;
  std::vector<std::pair<std::string, std::string>> others;  // id, destination
  Status status = central_->Run([&](Connection& db) {
    // Committed rows sort first and the latest touched leads among them, so the first row is the
    // newest complete upload, if there is one.
    std::unique_ptr<Cursor> query = db.Select(
        "SELECT id, destination, committed::integer FROM quay_uploads WHERE cookie = $1 AND "
        "account = $2 ORDER BY committed DESC, touched DESC",
        {Value::Int(cookie), Value::Text(FromUtf8(account))});
    std::vector<Value> row;
    while (query->Next(row)) {
      if (row.size() != 3) continue;
      const bool committed = row[2].type() == Value::Type::Int && row[2].AsInt() != 0;
      if (committed && chosen.empty()) {
        chosen = TextOf(row[0]);
        destination = TextOf(row[1]);
      } else {
        others.emplace_back(TextOf(row[0]), TextOf(row[1]));
      }
    }
  });
  if (!status.ok()) return Unreachable(status);
  if (chosen.empty()) {
    return Refusal(409, "the transfer's data file was not uploaded completely to the site; "
                        "nothing is imported");
  }
  // The data file's lock, held by a transaction of this import's own until the import ends.
  auto central_hold = std::make_unique<CentralHold>();
  // Refusals are noted inside the try block and handled after it, so both share one rollback.
  std::optional<UploadAnswer> refused;
  try {
    // The hold's statements leave nothing in the session once its transaction ends.
    central_hold->session =
        SessionPool::For(central_->connect()).Take(SessionPool::AfterUse::Keep);
    Connection& connection = *central_hold->session;
    // The advisory lock and the deleted row's lock last as long as this transaction, so it must
    // stay open past this function; the hold's destructor ends it.
    connection.BeginTrans();
    connection.Execute("SELECT pg_advisory_xact_lock(hashtextextended($1, 7105329641263))",
                       {Value::Text(FromUtf8(destination))});
    // Taken by exactly one import: the row goes as the part file becomes the data file (a
    // second import of the upload waits for this transaction, then finds no row).
    const int64_t taken = connection
                              .Execute("DELETE FROM quay_uploads WHERE id = $1 AND committed",
                                       {Value::Text(FromUtf8(chosen))})
                              .affected;
    // The count decides who won: an import that waited here for another's commit deletes 0 rows
    // and is refused before it touches the data file.
    if (taken != 1) {
      refused = Refusal(409, "the transfer's upload was taken by another import");
    } else if (::rename(PartPath(destination, chosen).c_str(), destination.c_str()) != 0) {
      refused = Refusal(500, "the site cannot move the upload to " + destination + ": " +
                                 std::strerror(errno));
    }
  } catch (const DbError& e) {
    // After a database error the session's state is unknown, so it is thrown away instead of
    // reused. The hold then has nothing to commit.
    central_hold->session.Discard();
    return Unreachable(Status::Error("the site's shared state: " + ToUtf8(e.text())));
  }
  if (refused) {
    // The row stays: the transaction rolls back.
    central_hold->session->RollbackTrans();
    return *refused;
  }
  *hold = std::move(central_hold);
  // These run on other sessions than the hold's open transaction. The chosen row is not among
  // them; deleting it from here would wait for that transaction, which ends only after this call
  // returns.
  for (const auto& other : others) {
    const std::string& id = other.first;
    status = central_->Run([&](Connection& db) {
      db.Execute("DELETE FROM quay_uploads WHERE id = $1", {Value::Text(FromUtf8(id))}, nullptr);
    });
    ::unlink(PartPath(other.second, id).c_str());
  }
  return UploadAnswer{};
}

}  // namespace quay
