// RowState: what a node that sends changed rows only (the server file's `rows=changes`)
// remembers of the central site's copy: per table and key, a digest of the row as it was last
// stored there, and the data file sent but not yet reported stored ("pending") with the
// digests it carries.
//
// The state is a SQLite file in the node's working folder. Every change is one SQLite
// transaction (rollback journal, synchronous writes), so a node killed at any point finds the
// state as before the change or as after it, never half. The rule that makes every row arrive
// exactly once: the digests a data file carries are written as pending together with the
// file's name, after the file is complete on disk, and they move into the stored digests only
// when the site reports the file stored (CommitPending). Until then every sync sends that same
// file again, byte for byte, and the site's import ledger stores it once.
//
// A table's key is the encoded bytes of its key fields; a table without key fields uses a
// digest of the whole row as its identity. Tables are told apart by their position and source
// name in the schema, so a reordered or renamed table is sent whole once.
//
// The object owns the SQLite handle and its statements. One thread at a time. Errors throw
// RowStateError with a text that names the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quay {

class RowStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RowState {
 public:
  // Opens the state at `path`, making a new one where there is none. A file that is no
  // state (damaged, another program's) is moved aside to `path` + ".damaged" and a new one
  // made. `notice` says in plain words when every row will be sent because the state is new
  // or was damaged; empty otherwise.
  static std::unique_ptr<RowState> Open(const std::string& path, std::string* notice);
  ~RowState();
  RowState(const RowState&) = delete;
  RowState& operator=(const RowState&) = delete;

  // The data file sent earlier and not yet reported stored, if any.
  std::optional<std::string> PendingFile();
  // Forgets the pending file and its digests (its file is gone: nothing can be sent again).
  void DropPending();

  // An extraction: Begin opens a write transaction (and drops what is pending); per table,
  // Table gives the table's number; per row, Unchanged says whether the stored digest is
  // this one, and Remember writes the row's digest as pending. Finish records the complete
  // data file as pending and commits; Abandon rolls everything back.
  void Begin();
  int64_t Table(int64_t position, std::u16string_view sourceName);
  bool Unchanged(int64_t table, std::string_view key, int64_t digest);
  void Remember(int64_t table, std::string_view key, int64_t digest);
  // A "mirror" table's deletes: StartSeen forgets the keys seen, Seen notes one, and
  // ForEachUnseen calls `take` with every stored key of `table` not seen since, after which
  // the caller writes it as deleted (RememberDeleted).
  void StartSeen();
  void Seen(std::string_view key);
  void ForEachUnseen(int64_t table, const std::function<void(std::string_view)>& take);
  void RememberDeleted(int64_t table, std::string_view key);
  // A re-sync of `table`: when the file is stored, its stored digests are those the file
  // carries, nothing older.
  void ResetTable(int64_t table);
  // `resync`: the re-sync (AskedResync) the file carries, done once it is stored.
  void Finish(const std::string& dataFile, const std::u16string& resync = u"");

  // A re-sync the site asked for ("*" or table names joined by ","), kept until a file that
  // carried it is stored: the site forgets its request once it handed it out and a file was
  // stored, which may be a pending file sent again without it.
  void AskResync(const std::u16string& tables);
  std::optional<std::u16string> AskedResync();
  void Abandon();

  // The site stored the pending file: its digests become the stored ones and nothing is
  // pending. Returns the file's name (the caller removes it), or nothing when none was.
  std::optional<std::string> CommitPending();

  // Stored keys, all tables (for tests and the size check).
  int64_t StoredRows();
  // A table of more than `keys` stored keys is looked up in the file row by row, not read into
  // memory first (for tests of both ways; the default holds up to 1.4 million keys).
  void LimitMemoForTesting(size_t keys);

 private:
  struct Handle;
  explicit RowState(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The state file of `location` in the working folder: "ferrylink/" + the location with every
// byte but letters, digits, '.' and '-' as '_' and two hex digits + ".rows".
std::string RowStatePath(const std::string& location);

}  // namespace quay
