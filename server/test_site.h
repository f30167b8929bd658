// Test support for the server component: writes the files of a central site the way the
// editor and the client control write them (the enciphered server file, UTF-16 schema files,
// binary data files), so tests and the import benchmark drive the server with real files.
//
// Plain helpers; each object is used by one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_env.h"

namespace quay {
class Connection;
}  // namespace quay

namespace quay::testing {

using Settings = std::vector<std::pair<std::u16string, std::u16string>>;

struct SiteNode {
  std::u16string name;
  Settings settings;  // written in this order, values enciphered
};

// FF FE, then "app=", the application settings and every node block, each value enciphered,
// as UTF-16LE lines ending in CR LF.
std::string ServerFileBytes(const std::u16string& appName, const Settings& appSettings,
                            const std::vector<SiteNode>& nodes);

// FF FE followed by `text` as UTF-16LE (write the CR LF line ends into `text`).
std::string Utf16FileBytes(const std::u16string& text);

// A temporary site folder that is the current folder while the object lives (the server
// reads ./quaycfg.app). Single-threaded test bodies only.
class SiteFolder {
 public:
  SiteFolder() : cd_(dir_.path()) {}
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  // The absolute path as the server file holds it.
  std::u16string PathText(const std::string& name) const;
  void WriteServerFile(const Settings& appSettings, const std::vector<SiteNode>& nodes) const;
  // A node block whose files lie in this folder: schema file `schema`, data file harbor.dat
  // (remote names /harbor.shm and /harbor.dat), ftp "quay:secret:127.0.0.1:21:", connect
  // "Provider=SQLite;Data Source=local.db;", descriptor "the harbour office".
  Settings NodeSettings(const std::u16string& status,
                        const std::string& schema = "harbor.shm") const;

 private:
  TempDir dir_;
  ScopedCurrentDir cd_;
};

// The central database of an import test: with `postgres`, the PostgreSQL server of the test
// run ("" when there is none); else a new, empty SQLite file central.db in `site`.
std::u16string CentralConnect(const SiteFolder& site, bool postgres);

// The smallest whole site an import runs in: a SiteFolder with a new SQLite central database
// central.db holding table stock (item varchar(50)), node Harbor's schema file harbor.shm
// (stock, insert, one field item) and its data file harbor.dat with two rows, "rope" and
// "sail". WriteSite writes the server file that names them.
class StockSite : public SiteFolder {
 public:
  StockSite();
  const std::u16string& connect() const { return connect_; }
  // quaycfg.app with the central database, `logfile` and node Harbor with `status`.
  void WriteSite(const std::u16string& logfile, const std::u16string& status) const;
  // The rows now in the central table stock.
  int32_t StoredRows() const;

 private:
  std::u16string connect_;
};

// Every row `select` yields as "v1|v2|...", dates with their fraction of a second, trailing
// blanks of each value dropped (char padding), NULL as "NULL"; sorted bytewise.
std::vector<std::string> SortedRows(const std::u16string& select, Connection& connection);

// Assembles a data file: sections of rows of encoded values.
class DataFileBuilder {
 public:
  // The changes header (i32 -1, version 1, 16 random id bytes), before the first section.
  DataFileBuilder& Changes();
  DataFileBuilder& Section(const std::u16string& tableName);
  DataFileBuilder& Row();
  // A deleted key: the fields that follow are written with a negative length.
  DataFileBuilder& Deleted();
  DataFileBuilder& Int(int32_t value);
  DataFileBuilder& Char(const std::u16string& text, int32_t length);
  DataFileBuilder& Double(double value);
  DataFileBuilder& Date(double oleDate);
  DataFileBuilder& Varchar(const std::u16string& text);
  DataFileBuilder& Blob(const std::string& bytes);
  // One byte of the row: the NULL mark of a `?` field (0: NULL, 1: a value follows).
  DataFileBuilder& Byte(uint8_t value);
  // Appends raw bytes (for malformed files).
  DataFileBuilder& Raw(const std::string& bytes);

  std::string Bytes();
  void WriteTo(const std::filesystem::path& path);

 private:
  void FlushRow();
  void AppendInt(std::string& out, int32_t value);

  std::string out_;
  std::string row_;
  bool in_row_ = false;
  bool deleted_ = false;
};

}  // namespace quay::testing
