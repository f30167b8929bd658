/*
 * Builds the files of a central site byte by byte and sets up databases for the tests to import
 * into. The text files go through AppendUtf16, with the server file's values enciphered on the
 * way. DataFileBuilder collects one row at a time in `row_` and moves it to `out_` when the next
 * row, section, raw block or the end closes it. StockSite joins these pieces into a site that
 * needs only WriteSite before an import.
 */
#include "server/test_site.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "shared/db/connection.h"
#include "shared/db/ole_date.h"
#include "shared/db/recordset.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"

namespace quay::testing {
namespace {

// Low byte first whatever the machine: u'A' (0x0041) becomes 41 00. A character outside the basic
// plane goes out as its two surrogates.
void AppendUtf16(std::string& out, const std::u16string& text) {
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xff);
    out += static_cast<char>(c >> 8);
  }
}

// Only the value is enciphered; the key stays readable.
void AppendLine(std::string& out, const std::u16string& key, const std::u16string& value) {
  AppendUtf16(out, key + u"=" + Encipher(value) + u"\r\n");
}

}  // namespace

std::string ServerFileBytes(const std::u16string& appName, const Settings& appSettings,
                            const std::vector<SiteNode>& nodes) {
  std::string out = "\xff\xfe";
  AppendLine(out, u"app", appName);
  for (const auto& [key, value] : appSettings) AppendLine(out, key, value);
  for (const SiteNode& node : nodes) {
    // The node line opens the block, and the settings up to the next node line belong to it.
    AppendLine(out, u"node", node.name);
    for (const auto& [key, value] : node.settings) AppendLine(out, key, value);
  }
  return out;
}

std::string Utf16FileBytes(const std::u16string& text) {
  std::string out = "\xff\xfe";
  AppendUtf16(out, text);
  return out;
}

std::u16string SiteFolder::PathText(const std::string& name) const {
  return FromUtf8(Path(name).string());
}

void SiteFolder::WriteServerFile(const Settings& appSettings,
                                 const std::vector<SiteNode>& nodes) const {
  WriteFile(Path("quaycfg.app"), ServerFileBytes(u"central", appSettings, nodes));
}

Settings SiteFolder::NodeSettings(const std::u16string& status, const std::string& schema) const {
  return {{u"ftp", u"quay:secret:127.0.0.1:21:"},
          {u"connect", u"Provider=SQLite;Data Source=local.db;"},
          {u"schemafile", u"/harbor.shm"},
          {u"schemafileex", PathText(schema)},
          {u"datafile", u"/harbor.dat"},
          {u"datafileex", PathText("harbor.dat")},
          {u"status", status},
          {u"descriptor", u"the harbour office"}};
}

std::u16string CentralConnect(const SiteFolder& site, bool postgres) {
  if (postgres) {
    return HaveEnv("QUAY_TEST_PG") ? FromUtf8(PostgresConnectString()) : std::u16string();
  }
  // The provider opens existing databases only; an empty file is an empty database.
  WriteFile(site.Path("central.db"), "");
  return u"Provider=SQLite;Data Source=" + site.PathText("central.db") + u";";
}

// The SiteFolder base is built before `connect_`, so the folder already exists when CentralConnect
// writes central.db into it.
StockSite::StockSite() : connect_(CentralConnect(*this, false)) {
  Connection db;
  db.Open(connect_);
  db.Execute(u"CREATE TABLE stock (item varchar(50))");
  WriteFile(Path("harbor.shm"), Utf16FileBytes(u"table=stock,insert:stock,insert\r\n"
                                               u"field=item,varchar,50,,:item,varchar,50,,\r\n"));
  // No Changes header here: the file starts directly with its section. Each row is one varchar, as
  // the schema's single field asks.
  DataFileBuilder data;
  data.Section(u"stock").Row().Varchar(u"rope").Row().Varchar(u"sail");
  data.WriteTo(Path("harbor.dat"));
}

void StockSite::WriteSite(const std::u16string& logfile, const std::u16string& status) const {
  WriteServerFile({{u"connect", connect_}, {u"logfile", logfile}},
                  {{u"Harbor",
                    {{u"schemafileex", PathText("harbor.shm")},
                     {u"datafileex", PathText("harbor.dat")},
                     {u"status", status}}}});
}

int32_t StockSite::StoredRows() const {
  // A connection of its own counts what an import has committed, not what a transaction still
  // holds.
  Connection db;
  db.Open(connect_);
  Recordset rows;
  rows.Open(u"SELECT item FROM stock", db, Recordset::CursorType::Static);
  return rows.RecordCount();
}

std::vector<std::string> SortedRows(const std::u16string& select, Connection& connection) {
  Recordset records;
  records.Open(select, connection);
  std::vector<std::string> rows;
  for (; !records.IsEOF(); records.MoveNext()) {
    std::string row;
    for (size_t i = 0; i < records.Fields().Count(); ++i) {
      const Value v = records.Fields().Item(i).Value();
      // Blanks are trimmed from each value before the values are joined, so "rope  " and "5" give
      // "rope|5" whether the column is char or varchar.
      std::string text = v.type() == Value::Type::Date ? FormatIsoDate(v.AsDouble(), true)
                                                       : ToUtf8(v.ToText());
      while (!text.empty() && text.back() == ' ') text.pop_back();
      row += (i ? "|" : "") + text;
    }
    rows.push_back(row);
  }
  // The query need not order its rows; sorting lets results from different engines or import paths
  // be compared directly.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void DataFileBuilder::AppendInt(std::string& out, int32_t value) {
  // Unsigned, so that the shifts are well defined for negative values: -1 gives FF FF FF FF, and
  // 258 gives 02 01 00 00.
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The length goes ahead of the row but is known only once the row is complete, hence the buffer. A
// row holding just the varchar "rope" has 4 + 8 bytes and gets length 12, or -12 as a deleted key.
// A row needs at least one byte, because a length of 0 is what opens a section.
void DataFileBuilder::FlushRow() {
  if (!in_row_) return;
  const auto size = static_cast<int32_t>(row_.size());
  AppendInt(out_, deleted_ ? -size : size);
  out_ += row_;
  row_.clear();
  in_row_ = false;
  deleted_ = false;
}

// Writes to `out_` without closing an open row, so it must come before any row is begun.
DataFileBuilder& DataFileBuilder::Changes() {
  AppendInt(out_, -1);
  AppendInt(out_, 1);
  // Random, as a node's are: every changes file is a file of its own to the ledger.
  std::random_device random;
  for (int i = 0; i < 16; ++i) out_ += static_cast<char>(random() & 0xff);
  return *this;
}

DataFileBuilder& DataFileBuilder::Deleted() {
  // The open row is closed first, while `deleted_` still describes that row; setting the flag
  // earlier would negate the wrong length.
  FlushRow();
  in_row_ = true;
  deleted_ = true;
  return *this;
}

DataFileBuilder& DataFileBuilder::Section(const std::u16string& tableName) {
  FlushRow();
  AppendInt(out_, 0);
  // The name field is always 256 bytes, filled up with zeros: "stock" takes 10 of them. A name
  // beyond 128 UTF-16 units is cut, and one of exactly 128 has no zero after it.
  std::string name(256, '\0');
  for (size_t i = 0; i < tableName.size() && i < 128; ++i) {
    name[2 * i] = static_cast<char>(tableName[i] & 0xff);
    name[2 * i + 1] = static_cast<char>(tableName[i] >> 8);
  }
  out_ += name;
  return *this;
}

DataFileBuilder& DataFileBuilder::Row() {
  FlushRow();
  in_row_ = true;
  return *this;
}

DataFileBuilder& DataFileBuilder::Int(int32_t value) {
  AppendInt(row_, value);
  return *this;
}

// A fixed field has no length ahead of it: longer text is cut and shorter text filled with zero
// units, so Char(u"ab", 4) always adds 8 bytes.
DataFileBuilder& DataFileBuilder::Char(const std::u16string& text, int32_t length) {
  std::u16string fixed = text.substr(0, static_cast<size_t>(length));
  fixed.resize(static_cast<size_t>(length), u'\0');
  AppendUtf16(row_, fixed);
  return *this;
}

DataFileBuilder& DataFileBuilder::Double(double value) {
  char bytes[8];
  // Copies the value's bytes in the machine's own order, unlike AppendInt, which fixes the order
  // itself.
  std::memcpy(bytes, &value, 8);
  row_.append(bytes, 8);
  return *this;
}

DataFileBuilder& DataFileBuilder::Date(double oleDate) { return Double(oleDate); }

DataFileBuilder& DataFileBuilder::Varchar(const std::u16string& text) {
  // The length counts bytes, not characters: "rope" is preceded by 8.
  AppendInt(row_, static_cast<int32_t>(2 * text.size()));
  AppendUtf16(row_, text);
  return *this;
}

DataFileBuilder& DataFileBuilder::Blob(const std::string& bytes) {
  AppendInt(row_, static_cast<int32_t>(bytes.size()));
  row_ += bytes;
  return *this;
}

DataFileBuilder& DataFileBuilder::Byte(uint8_t value) {
  row_ += static_cast<char>(value);
  return *this;
}

DataFileBuilder& DataFileBuilder::Raw(const std::string& bytes) {
  // Closing the open row first keeps these bytes out of its length; they get no length of their
  // own.
  FlushRow();
  out_ += bytes;
  return *this;
}

std::string DataFileBuilder::Bytes() {
  // Without this the last row would be missing. The bytes are returned as a copy, so more can be
  // appended afterwards.
  FlushRow();
  return out_;
}

void DataFileBuilder::WriteTo(const std::filesystem::path& path) { WriteFile(path, Bytes()); }

}  // namespace quay::testing
