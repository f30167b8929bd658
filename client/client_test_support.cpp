/*
 * Builds what the client tests work with: enciphered FTP strings and TLS settings from the
 * environment, schema text as UTF-16LE bytes, and a local database of one of three kinds. The
 * worked example must agree in several places: WorkedSchemaLines describes five fields,
 * CreateWorkedTable stores one row of them, and WorkedRowBytes spells that row as bytes, so a
 * change to one has to be carried into the others. LocalDatabase records the tables made through
 * Create and drops them in its destructor.
 */
#include "client/client_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "shared/db/connection.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "testing/test_env.h"

namespace quay::testing {
namespace {

// Empty fields are kept, so n colons give n + 1 fields: "a::b" gives "a", "" and "b", and an empty
// text gives one empty field. TestFtpStringWith relies on this when it counts fields.
std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == ':') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

std::u16string TestFtpString(const char* variable) {
  std::string plain = Env(variable);
  if (plain.empty()) return {};
  return Encipher(FromUtf8(plain));
}

// Replaces the second and fifth of exactly five fields: "a:b:c:d:e" with password "p" and proxy
// "q" becomes "a:p:c:d:q" before enciphering. Any other field count, such as from an empty
// variable, returns an empty string.
std::u16string TestFtpStringWith(const char* variable, const std::string& password,
                                 const std::string& proxy) {
  std::vector<std::string> fields = SplitColons(Env(variable));
  if (fields.size() != 5) return {};
  fields[1] = password;
  fields[4] = proxy;
  std::string plain = fields[0];
  for (size_t i = 1; i < fields.size(); ++i) plain += ":" + fields[i];
  return Encipher(FromUtf8(plain));
}

FtpTlsSettings TestTls(bool requireTls) {
  FtpTlsSettings tls;
  tls.requireTls = requireTls;
  tls.caFile = Env("QUAY_TEST_FTP_CA");
  return tls;
}

std::filesystem::path FtpRoot() { return Env("QUAY_TEST_FTP_ROOT"); }

std::string SchemaFileBytes(const std::u16string& lines) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : lines) {
    if (unit == u'\n') {
      // The length 4 is needed because the literal contains zero bytes; without it the string
      // would end after "\r".
      bytes += std::string("\r\0\n\0", 4);
      continue;
    }
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Any kind other than "PostgreSQL" and "ODBC" selects SQLite, the only one that uses dir.
LocalDatabase::LocalDatabase(const std::string& kind, const std::filesystem::path& dir)
    : kind_(kind) {
  if (kind == "PostgreSQL") {
    connect_ = FromUtf8(PostgresConnectString());
  } else if (kind == "ODBC") {
    connect_ = FromUtf8(MariaDbConnectString());
  } else {
    // The layer opens existing databases only; a node's database is made by its own tools.
    std::string file = (dir / "local.db").string();
    sqlite3* created = nullptr;
    sqlite3_open_v2(file.c_str(), &created, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_close(created);
    connect_ = u"Provider=SQLite;Data Source=" + FromUtf8(file) + u";";
  }
}

LocalDatabase::~LocalDatabase() {
  for (const std::u16string& table : tables_) {
    try {
      // An exception leaving a destructor would end the process, and catching inside the loop lets
      // the remaining tables still be dropped.
      Execute(u"DROP TABLE IF EXISTS " + table);
    } catch (...) {
      // The test has failed already if the database went away.
    }
  }
}

std::u16string LocalDatabase::DateType() const {
  return IsPostgres() ? u"TIMESTAMP" : u"DATETIME";
}

std::u16string LocalDatabase::DoubleType() const {
  return IsPostgres() ? u"DOUBLE PRECISION" : u"DOUBLE";
}

void LocalDatabase::Create(const std::u16string& table, const std::u16string& columns) {
  // A table of this name left by an earlier run would otherwise make CREATE TABLE fail.
  Execute(u"DROP TABLE IF EXISTS " + table);
  Execute(u"CREATE TABLE " + table + u" (" + columns + u")");
  tables_.push_back(table);
}

void LocalDatabase::Execute(const std::u16string& sql) {
  // Each statement has its own connection, so session state such as a temporary table or an open
  // transaction does not carry over to the next call.
  Connection connection;
  connection.Open(connect_);
  connection.Execute(sql);
  connection.Close();
}

std::u16string UniqueTableName(const std::string& kind, const std::string& suffix) {
  return FromUtf8(quay::testing::TestTableName("cl_" + suffix + "_" + kind));
}

// condition goes after the last comma of the id line; an empty one leaves that line ending like
// the others.
std::u16string WorkedSchemaLines(const std::u16string& table, const std::u16string& condition) {
  return u"table=" + table + u",insert:" + table + u",insert\n" +
         u"field=id,int,4,key,:id,int,4,key," + condition + u"\n" +
         u"field=name,varchar,20,,:name,varchar,20,,\n" +
         u"field=code,char,3,,:code,char,3,,\n" +
         u"field=price,double,8,,:price,double,8,,\n" +
         u"field=made,date,8,,:made,date,8,,\n";
}

void CreateWorkedTable(LocalDatabase& db, const std::u16string& table) {
  db.Create(table, u"id INTEGER, name VARCHAR(20), code CHAR(3), price " + db.DoubleType() +
                       u", made " + db.DateType());
  // The code is written with its two blanks because SQLite does not pad CHAR(3), and
  // WorkedRowBytes holds all three characters.
  db.Execute(u"INSERT INTO " + table +
             u" (id, name, code, price, made) VALUES (7, 'ab', 'X  ', 1.5, "
             u"'2004-03-05 12:00:00')");
}

// Four zero bytes, then a name field of 128 UTF-16LE units filled up with zeros. A longer name is
// cut at 128 units, and one of exactly 128 has no zero after it.
std::string SectionBytes(const std::u16string& table) {
  std::string bytes(4 + 256, '\0');
  for (size_t i = 0; i < table.size() && i < 128; ++i) {
    bytes[4 + 2 * i] = static_cast<char>(table[i] & 0xFF);
    bytes[5 + 2 * i] = static_cast<char>(table[i] >> 8);
  }
  return bytes;
}

// N counts the bytes after itself: 4 for id, 4 + 4 for name with its byte length, 6 for code, 8
// for price and 8 for made, 34 in all, so the row takes 38 bytes.
std::string WorkedRowBytes() {
  static const unsigned char kRow[] = {
      0x22, 0x00, 0x00, 0x00,                                      // N = 34
      0x07, 0x00, 0x00, 0x00,                                      // id 7
      0x04, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00,              // name "ab"
      0x58, 0x00, 0x20, 0x00, 0x20, 0x00,                          // code "X  "
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,              // price 1.5
      0x00, 0x00, 0x00, 0x00, 0x70, 0x94, 0xE2, 0x40,              // made 38051.5
  };
  return std::string(reinterpret_cast<const char*>(kRow), sizeof kRow);
}

}  // namespace quay::testing
