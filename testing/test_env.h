// Where tests find the real servers they talk to.
//
// scripts/with-test-servers starts a throw-away PostgreSQL cluster and two FTP servers on
// loopback and exports their coordinates as QUAY_TEST_* variables. A test that needs one
// calls the matching function: outside CI a missing server skips the test, in CI (CI=true)
// it fails it, so CI can never pass by skipping. All functions are thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace quay::testing {

// Value of the environment variable, or "" when unset.
std::string Env(const char* name);

// True when the variable is set; otherwise records a skip (or, in CI, a failure) and returns
// false. Use as: if (!HaveEnv("QUAY_TEST_PG")) return;
bool HaveEnv(const char* name);

// "Provider=PostgreSQL;Data Source=127.0.0.1:PORT;Initial Catalog=...;User Id=...;Password=...;"
// Empty when no server was started (and the calling test is marked skipped or failed).
std::string PostgresConnectString();

// The same server's second database, quay_node, standing for a node's own PostgreSQL
// database; empty (skipped or failed as above) when no server was started.
std::string PostgresNodeConnectString();

// The MariaDB server's database quay_test through its ODBC driver ("Provider=ODBC;Driver=...");
// empty (skipped or failed as above) when no server was started.
std::string MariaDbConnectString();
// The PostgreSQL server's quay_test through psqlODBC; empty (skipped or failed) without it.
std::string PostgresOdbcConnectString();
// The SQLite file `path` through Debian's SQLite ODBC driver.
std::string SqliteOdbcConnectString(const std::string& path);

// A name for the running test's tables: `prefix`, an underscore and a hash of the test's
// suite, name and parameter, lower case. Tests of every binary share the one PostgreSQL
// database and run in parallel, so names must differ per test; and PostgreSQL silently cuts
// names at 63 characters, so a readable test name cannot be used whole. Keep `prefix` and
// anything appended short (the hash part is 17 characters).
std::string TestTableName(const std::string& prefix);

// The whole file as bytes; WriteFile replaces it (throws std::runtime_error when it cannot),
// ReadFile answers "" for a file that cannot be read.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// A fresh, empty folder under the system temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs the calling thread in `dir` until destroyed, then returns to the previous folder.
// The current folder is process-wide: use only in single-threaded test bodies.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& dir);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace quay::testing
