/*
 * Checks the bytes and the error text that Extract leaves, against a real database on each
 * backend. Typically a test creates its tables, loads a schema naming them through
 * LoadSchemaLines, and then runs the fixture's Extract, which hands back the finished file as a
 * string. Expected bytes are put together from the shared section and row helpers or spelled out
 * by hand. The failure cases cover the database, the file, the connection string and mirror tables
 * whose preconditions are not met.
 */
#include "client/extraction.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "client/client_test_support.h"
#include "client/row_state.h"
#include "shared/schema_file.h"
#include "shared/text.h"
#include "shared/unique_file.h"
#include "testing/test_env.h"

namespace quay {
namespace {

using testing::LocalDatabase;
using testing::ReadFile;
using testing::SchemaFileBytes;
using testing::SectionBytes;
using testing::TempDir;
using testing::UniqueTableName;
using testing::WorkedRowBytes;
using testing::WorkedSchemaLines;
using testing::WriteFile;

// One local database per backend, a data file, and the source half of a schema.
class ExtractionTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<LocalDatabase>(GetParam(), dir_.path());
    if (db_->ConnectString().empty()) GTEST_SKIP();
    extraction_.connectString = db_->ConnectString();
  }
  std::u16string Table(const std::string& suffix) { return UniqueTableName(GetParam(), suffix); }
  void LoadSchemaLines(const std::u16string& lines) {
    WriteFile(dir_ / "s.shm", SchemaFileBytes(lines));
    std::u16string error;
    ASSERT_EQ(LoadSchema(FromUtf8((dir_ / "s.shm").string()), SchemaSide::Source,
                         extraction_.schema, error),
              0)
        << ToUtf8(error);
  }
  // Runs Extract into a new data file and returns its result; the file's bytes in `bytes`.
  int Extract(std::u16string& error, std::string& bytes) {
    UniqueFile file(std::fopen((dir_ / "d.dat").c_str(), "wb"));
    int result = extraction_.Extract(file.get(), error);
    // Closing writes out what stdio still buffers; read before that, the file could look short.
    file.reset();
    bytes = ReadFile(dir_ / "d.dat");
    return result;
  }

  // Declared before db_ and so destroyed after it: the SQLite file lives here, and the database's
  // destructor still has tables to drop.
  TempDir dir_;
  std::unique_ptr<LocalDatabase> db_;
  Extraction extraction_;
};

TEST_P(ExtractionTest, WritesEveryTableInSchemaOrderByteForByte) {
  std::u16string parts = Table("parts");
  std::u16string empty = Table("empty");
  CreateWorkedTable(*db_, parts);
  // A row that the condition keeps out.
  db_->Execute(u"INSERT INTO " + parts + u" (id, name, code, price, made) VALUES "
               u"(-1, 'no', 'N', 0, '2000-01-01 00:00:00')");
  db_->Create(empty, u"item VARCHAR(50)");
  LoadSchemaLines(WorkedSchemaLines(parts, u"id>0") + u"table=" + empty + u",insert:" + empty +
                  u",insert\n" + u"field=item,varchar,50,,:item,varchar,50,,\n");

  // A sentinel: success must leave the caller's text alone, which an empty string could not show.
  std::u16string error = u"untouched";
  std::string bytes;
  ASSERT_EQ(Extract(error, bytes), 0) << ToUtf8(error);
  EXPECT_EQ(error, u"untouched");
  // The table without rows is its marker and name only.
  EXPECT_EQ(bytes, SectionBytes(parts) + WorkedRowBytes() + SectionBytes(empty));
}

TEST_P(ExtractionTest, RowsStreamInTheirSelectOrder) {
  std::u16string numbers = Table("numbers");
  db_->Create(numbers, u"n INTEGER");
  // Stored as 3, 1, 2, so neither insertion order nor ascending order gives the expected 3, 2, 1.
  db_->Execute(u"INSERT INTO " + numbers + u" (n) VALUES (3), (1), (2)");
  // The condition carries the ORDER BY: the administrator's SQL runs as written.
  LoadSchemaLines(u"table=" + numbers + u",insert:" + numbers + u",insert\n" +
                  u"field=n,int,4,,:n,int,4,,n>0 ORDER BY n DESC\n");
  std::u16string error;
  std::string bytes;
  ASSERT_EQ(Extract(error, bytes), 0) << ToUtf8(error);
  std::string expected = SectionBytes(numbers);
  // Each row is 8 bytes: a four-byte 4, then the value low byte first, so 3 gives 04 00 00 00 03
  // 00 00 00. The explicit length 4 is needed because the literal contains zero bytes, at which
  // the plain constructor would stop.
  for (char n : {3, 2, 1}) expected += std::string("\x04\0\0\0", 4) + n + std::string(3, '\0');
  EXPECT_EQ(bytes, expected);
}

TEST_P(ExtractionTest, ADatabaseFailureKeepsTheCompleteSectionsBeforeIt) {
  std::u16string parts = Table("parts");
  std::u16string missing = Table("missing");
  CreateWorkedTable(*db_, parts);
  const std::u16string cases[] = {
      // A missing table, then a missing column.
      u"table=" + missing + u",insert:" + missing + u",insert\nfield=a,int,4,,:a,int,4,,\n",
      u"table=" + parts + u",insert:" + parts + u",insert\nfield=a,int,4,,:nope,int,4,,\n",
  };
  for (const std::u16string& second : cases) {
    LoadSchemaLines(WorkedSchemaLines(parts, u"") + second);
    std::u16string error;
    std::string bytes;
    ASSERT_EQ(Extract(error, bytes), -1);
    EXPECT_EQ(error.substr(0, 6), u"error:");
    EXPECT_EQ(error.find(u"when extract table"), std::u16string::npos) << ToUtf8(error);
    // The prefix takes 6 characters and the line end 1, so more than 7 means that the database's
    // own text is there.
    EXPECT_GT(error.size(), 7u);
    EXPECT_EQ(error.back(), u'\n');
    // Equality also fixes the first section, header and row, at 298 bytes; what the failing table
    // may have left after it is not compared.
    EXPECT_EQ(bytes.substr(0, 298), SectionBytes(parts) + WorkedRowBytes());
  }
}

TEST_P(ExtractionTest, AWriteFailureNamesTheTable) {
  std::u16string parts = Table("parts");
  CreateWorkedTable(*db_, parts);
  LoadSchemaLines(WorkedSchemaLines(parts, u""));
  WriteFile(dir_ / "ro.dat", "");
  // The stream is opened for reading only, so the failure comes from the write and not from the
  // database; the file has to exist first for rb to open it.
  UniqueFile readOnly(std::fopen((dir_ / "ro.dat").c_str(), "rb"));
  std::u16string error;
  EXPECT_EQ(extraction_.Extract(readOnly.get(), error), -1);
  // The writer's message carries the system's reason.
  EXPECT_EQ(error, u"error:when extract table:" + parts +
                       u"\nerror:when write file\nerror:Bad file descriptor\n");
}

TEST_P(ExtractionTest, AnEmptySchemaStillOpensTheDatabase) {
  std::u16string error = u"untouched";
  std::string bytes;
  EXPECT_EQ(Extract(error, bytes), 0);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(error, u"untouched");

  // With no tables to read, only the opening of the connection can fail, which proves that Extract
  // opens it even for an empty schema.
  extraction_.connectString = u"Provider=NoSuchEngine;Data Source=x;";
  EXPECT_EQ(Extract(error, bytes), -1);
  EXPECT_EQ(error.substr(0, 6), u"error:");
  EXPECT_NE(error.find(u"NoSuchEngine"), std::u16string::npos) << ToUtf8(error);
}

// A mirror table deletes at the centre what the node no longer has, which only a node that
// remembers what it sent can tell, and only by key fields.
TEST_P(ExtractionTest, AMirrorTableNeedsTheRowStateAndKeyFields) {
  std::u16string numbers = Table("numbers");
  db_->Create(numbers, u"n INTEGER");
  struct Case {
    const char16_t* key;
    bool state;
    const char16_t* error;
  };
  const Case cases[] = {
      {u"key", false, u" is a mirror table: its node must send changed rows only"},
      {u"", true, u" is a mirror table without key fields"},
  };
  for (const Case& c : cases) {
    extraction_.schema.clear();
    LoadSchemaLines(u"table=" + numbers + u",mirror:" + numbers + u",mirror\n" +
                    u"field=n,int,4," + c.key + u",:n,int,4," + c.key + u",\n");
    std::string notice;
    std::unique_ptr<RowState> state;
    if (c.state) state = RowState::Open((dir_ / "s.rows").string(), &notice);
    // Extract neither begins nor ends the state's transaction; as the caller the test does both,
    // and abandons it because the extraction failed.
    if (state) state->Begin();
    extraction_.state = state.get();
    std::u16string error;
    std::string bytes;
    EXPECT_EQ(Extract(error, bytes), -1);
    EXPECT_EQ(error.rfind(u"error:table " + numbers + c.error, 0), 0u) << ToUtf8(error);
    if (state) state->Abandon();
    // Cleared before state goes out of scope: the extraction does not own it and would keep a
    // dangling pointer.
    extraction_.state = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ExtractionTest, ::testing::Values("SQLite", "PostgreSQL"));

}  // namespace
}  // namespace quay
