// UploadStore: the central site's side of the site transport's resumable upload
// (shared/wire/upload_protocol.h). Each upload belongs to one account and one transfer (its
// cookie), has a random id, and grows in a part file beside the node's data file
// (".quay-upload-ID" in the folder of `datafileex`), so that moving it into place is one
// rename on one file system. A chunk is taken only at the upload's current offset, only when
// its plain bytes match their SHA-256, and never past the announced length; the whole file's
// digest is kept as the chunks arrive. Commit checks the length and digest; the verified file
// is renamed over the data file only by TakeForImport, under the lock of that data file, which
// its caller holds through the import, so two transfers of one node cannot mix their files.
//
// Bounded: a file may announce at most `max_file_bytes`, an account may hold at most
// `per_account` unfinished uploads, and an upload not touched for `expiry` is forgotten with
// its part file (Sweep, which every call runs). No path from a request reaches the file
// system: ids are the store's own, part names are made from them and from the server file.
//
// With UseCentral (a site whose hosts share their state, see SiteConfig) the uploads are rows
// of the central database and their part files lie on storage every host shares (the node's
// data file folder): a chunk is taken under the row's lock, the digest is checked by reading
// the part file at Commit, and the data file's lock is an advisory lock of a central
// transaction, so any host serves any call of any upload.
//
// Thread-safe: the map has one lock, each upload another (held while a chunk is written).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/central_store.h"
#include "shared/mutex.h"
#include "shared/wire/chunk_codec.h"
#include "shared/wire/sha256.h"
#include "shared/wire/upload_protocol.h"

namespace quay {

struct UploadLimits {
  uint64_t max_file_bytes = uint64_t{16} << 30;  // QUAY_UPLOAD_MAX_BYTES
  size_t chunk_bytes = 1 << 20;                  // plain bytes a chunk may hold at most
  std::chrono::seconds expiry{3600};             // QUAY_UPLOAD_EXPIRY_SECONDS
  size_t per_account = 8;                        // QUAY_UPLOAD_PER_ACCOUNT

  // The defaults, changed by the environment variables named above; `max_body_bytes` (the
  // site's request limit) bounds the chunk, which may travel uncompressed.
  static UploadLimits FromEnvironment(size_t max_body_bytes);
};

// What a call did: 200 and the figures, or an HTTP status with the reason.
struct UploadAnswer {
  int status = 200;
  std::string reason;
  std::string id;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool committed = false;
};

// What keeps a node's data file to one import, from the moment its upload is moved into place
// until the import ends: released when destroyed.
class ImportHold {
 public:
  virtual ~ImportHold() = default;
};

class UploadStore {
 public:
  using Clock = std::chrono::steady_clock;

  explicit UploadStore(UploadLimits limits) : limits_(limits) {}
  ~UploadStore();
  UploadStore(const UploadStore&) = delete;
  UploadStore& operator=(const UploadStore&) = delete;

  const UploadLimits& limits() const { return limits_; }
  // Keeps the uploads in the central database from now on; before the first call.
  void UseCentral(std::unique_ptr<CentralStore> central) { central_ = std::move(central); }

  // Starts an upload of `length` bytes whose SHA-256 is `sha256`, for the transfer `cookie` of
  // `account`, to end up at `destination` (the node's data file, a native path).
  UploadAnswer Begin(const std::string& account, int32_t cookie, const std::string& destination,
                     uint64_t length, const Sha256::Digest& sha256);
  // The upload's offset, length and whether it is committed; 404 for an id the account does
  // not hold.
  UploadAnswer State(const std::string& account, const std::string& id);
  // Takes one chunk: `body` as the headers describe it.
  UploadAnswer Write(const std::string& account, const std::string& id, const ChunkHeader& chunk,
                     std::string_view body);
  // Checks the finished upload; 422 (and the upload forgotten, its part file removed) when its
  // length or digest differs from the announced ones. Committing twice answers the same.
  UploadAnswer Commit(const std::string& account, const std::string& id);

  // For the import of `cookie`'s transfer: moves its committed upload over the data file and
  // hands back, in *hold, the data file's lock, to be kept until the import ends. 409 when the
  // transfer has no committed upload.
  UploadAnswer TakeForImport(const std::string& account, int32_t cookie,
                             std::unique_ptr<ImportHold>* hold);

  // Bytes of chunk bodies received for `cookie`'s transfer (compressed, as on the wire).
  int64_t WireBytes(int32_t cookie) const;

  // Forgets uploads not touched within the expiry, removing their part files.
  void Sweep();
  // For tests: how many uploads are held, and the clock.
  size_t size() const;
  void SetClockForTest(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  struct Upload;
  // The same calls on the central database.
  UploadAnswer CentralBegin(const std::string& account, int32_t cookie,
                            const std::string& destination, uint64_t length,
                            const Sha256::Digest& sha256);
  UploadAnswer CentralState(const std::string& account, const std::string& id);
  UploadAnswer CentralWrite(const std::string& account, const std::string& id,
                            const ChunkHeader& chunk, std::string_view plain, size_t wire);
  UploadAnswer CentralCommit(const std::string& account, const std::string& id);
  UploadAnswer CentralTake(const std::string& account, int32_t cookie,
                           std::unique_ptr<ImportHold>* hold);
  void CentralSweep();
  // The chunk's plain bytes, or a refusal (`decoded` holds them when they were compressed).
  static std::optional<UploadAnswer> Decode(const ChunkHeader& chunk, std::string_view body,
                                            uint64_t length, std::string* decoded,
                                            std::string_view* plain);
  std::shared_ptr<Upload> Find(const std::string& account, const std::string& id);
  void Forget(const std::string& id);
  std::mutex& DestinationLock(const std::string& destination);

  const UploadLimits limits_;
  std::unique_ptr<CentralStore> central_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  mutable Mutex mutex_;
  std::map<std::string, std::shared_ptr<Upload>> uploads_ GUARDED_BY(mutex_);
  std::map<int32_t, int64_t> wire_bytes_ GUARDED_BY(mutex_);
  std::map<std::string, std::unique_ptr<std::mutex>> destinations_ GUARDED_BY(mutex_);
};

}  // namespace quay
