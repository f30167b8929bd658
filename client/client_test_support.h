// What the client tests share: the loopback FTP servers that scripts/with-test-servers starts,
// as the central site would hand them out (enciphered FTP strings), and whole-file helpers.
// Thread-safe; each test names its own files in the shared FTP root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "client/ftp_connection.h"

namespace quay::testing {

// The FTP string in the variable (QUAY_TEST_FTP or QUAY_TEST_FTPS), optionally with its
// password or proxy replaced, enciphered. Empty when the variable is unset.
std::u16string TestFtpString(const char* variable);
std::u16string TestFtpStringWith(const char* variable, const std::string& password,
                                 const std::string& proxy);

// TLS settings that trust the test servers' certificate.
FtpTlsSettings TestTls(bool requireTls = false);

// The folder both test FTP servers serve.
std::filesystem::path FtpRoot();

// A schema file as the editor writes it: FF FE, then the lines in UTF-16LE, each ending in
// CR LF.
std::string SchemaFileBytes(const std::u16string& lines);

// The local database of a node, of one kind: "SQLite" (a file in `dir`), "PostgreSQL" (the
// test server) or "ODBC" (the test MariaDB server through its ODBC driver). Tables made with
// Create are dropped by the destructor. When the server is not available, ConnectString() is
// empty and the test is marked skipped (in CI: failed).
class LocalDatabase {
 public:
  LocalDatabase(const std::string& kind, const std::filesystem::path& dir);
  ~LocalDatabase();
  LocalDatabase(const LocalDatabase&) = delete;
  LocalDatabase& operator=(const LocalDatabase&) = delete;

  const std::u16string& ConnectString() const { return connect_; }
  bool IsPostgres() const { return kind_ == "PostgreSQL"; }
  // Column types as this kind spells them.
  std::u16string DateType() const;
  std::u16string DoubleType() const;

  // Creates the table (dropping a leftover of an earlier run first) and remembers it.
  void Create(const std::u16string& table, const std::u16string& columns);
  void Execute(const std::u16string& sql);

 private:
  std::string kind_;
  std::u16string connect_;
  std::vector<std::u16string> tables_;
};

// A name for a table unique to the running test and `kind`, lower case, with `suffix`.
std::u16string UniqueTableName(const std::string& kind, const std::string& suffix);

// The worked example of the data file format: table `name` with fields id int, name
// varchar(20), code char(3), price double, made date, and its one row (7, "ab", "X  ", 1.5,
// 2004-03-05 12:00).
std::u16string WorkedSchemaLines(const std::u16string& table, const std::u16string& condition);
void CreateWorkedTable(LocalDatabase& db, const std::u16string& table);
// The bytes of a section header (marker and name) and of the worked example's row.
std::string SectionBytes(const std::u16string& table);
std::string WorkedRowBytes();

}  // namespace quay::testing
