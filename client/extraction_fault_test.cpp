// The extraction against a database that fails: for every database call it makes and every
// row it reads, an extraction in which exactly that one fails (the engine's own error, the
// session left as the engine leaves it) reports the database's text and leaves the data file
// the clean one cut short where the failure met it: the complete sections before it and the
// rows of the failing one that were read. A failure at the last read leaves a file as long
// as a complete one; the transfer then still reports the failure and uploads nothing. On a
// real SQLite file and the PostgreSQL server of the test run (whose reads stream through COPY
// out) and the MariaDB server through the ODBC provider, through a provider that wraps the real
// one (FaultyProvider).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/client_test_support.h"
#include "client/extraction.h"
#include "client/ferrylink_ctrl.h"
#include "shared/schema_file.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "shared/unique_file.h"
#include "testing/faulty_backend.h"
#include "testing/test_env.h"

namespace quay {
namespace {

namespace fs = std::filesystem;
using testing::FaultProfile;
using testing::FaultyProvider;
using testing::FtpRoot;
using testing::LocalDatabase;
using testing::ReadFile;
using testing::ReadPoint;
using testing::SchemaFileBytes;
using testing::SectionBytes;
using testing::TempDir;
using testing::TestFtpString;
using testing::UniqueTableName;
using testing::WriteFile;

// The tables of one case, in schema order: each has one column n, of the field type, holding
// 1..rows.
struct Case {
  const char* name;
  std::vector<int> rows;
  const char16_t* fieldType;   // type and length in the schema; "int64,8" asks for exact reads
  const char16_t* columnType;  // the column as both engines spell it
};

const Case kCases[] = {
    {"one table of three rows", {3}, u"int,4", u"INTEGER"},
    {"an empty table between two", {2, 0, 2}, u"int,4", u"INTEGER"},
    {"exact values", {1, 2}, u"int64,8", u"BIGINT"},
};

struct Outcome {
  int result = 0;
  std::u16string error;
  std::string bytes;
  int64_t calls = 0;
  std::vector<std::string> trace;
  std::vector<int64_t> reads;
  int64_t failed = 0;
};

class ExtractionFaultTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<LocalDatabase>(GetParam(), dir_.path());
    if (db_->ConnectString().empty()) GTEST_SKIP();
    extraction_.connectString = db_->ConnectString();
  }

  // The case's tables and schema, and the byte length of each table's section header.
  void Prepare(const Case& c) {
    std::u16string lines;
    header_.clear();
    row_size_ = 0;
    for (size_t t = 0; t < c.rows.size(); ++t) {
      const std::u16string table = UniqueTableName(GetParam(), "t" + std::to_string(t));
      db_->Create(table, std::u16string(u"n ") + c.columnType);
      for (int n = 1; n <= c.rows[t]; ++n) {
        db_->Execute(u"INSERT INTO " + table + u" (n) VALUES (" + DecimalText(n) + u")");
      }
      lines += u"table=" + table + u",insert:" + table + u",insert\n" + u"field=n," + c.fieldType +
               u",,:n," + c.fieldType + u",,n>0 ORDER BY n\n";
      header_.push_back(SectionBytes(table).size());
    }
    WriteFile(dir_ / "s.shm", SchemaFileBytes(lines));
    extraction_.schema.clear();
    std::u16string error;
    ASSERT_EQ(LoadSchema(FromUtf8((dir_ / "s.shm").string()), SchemaSide::Source,
                         extraction_.schema, error),
              0)
        << ToUtf8(error);
  }

  // One extraction into a new data file; through the faulty provider unless `plain`.
  Outcome Run(std::vector<int64_t> failAt, std::vector<ReadPoint> readsAt, bool plain = false) {
    Outcome out;
    {
      std::unique_ptr<FaultyProvider> faults;
      if (!plain) {
        faults = std::make_unique<FaultyProvider>(FromUtf8(GetParam()));
        faults->counter().Arm(std::move(failAt), std::move(readsAt));
      }
      UniqueFile file(std::fopen((dir_ / "d.dat").c_str(), "wb"));
      out.result = extraction_.Extract(file.get(), out.error);
      if (faults) {
        out.calls = faults->counter().calls();
        out.trace = faults->counter().trace();
        out.reads = faults->counter().reads();
        out.failed = faults->counter().failed();
      }
    }
    out.bytes = ReadFile(dir_ / "d.dat");
    return out;
  }

  // The bytes a failure at `row` (0: the opening) of table `t`'s read leaves: the sections
  // before it complete, then, once its first row was read (the record set reads it when
  // opened), its header and the rows read before the failure.
  size_t Written(const Case& c, size_t t, int64_t row) const {
    size_t size = 0;
    for (size_t k = 0; k < t; ++k) {
      size += header_[k] + row_size_ * static_cast<size_t>(c.rows[k]);
    }
    if (row >= 2) size += header_[t] + row_size_ * static_cast<size_t>(row - 1);
    return size;
  }

  void Loop(const Case& c) {
    SCOPED_TRACE(c.name);
    Prepare(c);
    if (::testing::Test::HasFatalFailure()) return;
    const Outcome clean = Run({}, {});
    ASSERT_EQ(clean.result, 0) << ToUtf8(clean.error);
    // The wrapper changes nothing of what is read.
    ASSERT_EQ(clean.bytes, Run({}, {}, true).bytes);
    // One read per table, of every row and then the end.
    ASSERT_EQ(clean.calls, static_cast<int64_t>(c.rows.size()));
    size_t headers = 0;
    size_t rows = 0;
    for (size_t t = 0; t < c.rows.size(); ++t) {
      ASSERT_EQ(clean.reads[t], c.rows[t] + 1) << clean.trace[t];
      headers += header_[t];
      rows += static_cast<size_t>(c.rows[t]);
    }
    // The rows of a case are all of one size.
    ASSERT_EQ((clean.bytes.size() - headers) % rows, 0u);
    row_size_ = (clean.bytes.size() - headers) / rows;

    const FaultProfile profile = FaultProfile::For(FromUtf8(GetParam()));
    for (int64_t call = 1; call <= clean.calls; ++call) {
      const size_t t = static_cast<size_t>(call - 1);
      // Row 0: the read fails when opened; then each of its row reads in turn.
      for (int64_t row = 0; row <= clean.reads[t]; ++row) {
        SCOPED_TRACE((row == 0 ? std::string("failing call ")
                               : "failing row read " + std::to_string(row) + " of call ") +
                     std::to_string(call) + " (" + clean.trace[t] + ")");
        const Outcome o = row == 0 ? Run({call}, {}) : Run({}, {ReadPoint{call, row}});
        EXPECT_EQ(o.failed, 1) << "the failure point was not reached";
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(ToUtf8(o.error),
                  ToUtf8(u"error:" + (row == 0 ? profile.text : profile.readText) + u"\n"));
        EXPECT_EQ(o.bytes, clean.bytes.substr(0, Written(c, t, row)));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }

  TempDir dir_;
  std::unique_ptr<LocalDatabase> db_;
  Extraction extraction_;
  std::vector<size_t> header_;
  size_t row_size_ = 0;
};

TEST_P(ExtractionFaultTest, EveryFailurePointReportsTheDatabaseAndCutsTheFileShort) {
  for (const Case& c : kCases) {
    Loop(c);
    if (HasFailure()) break;
  }
}

// The real engines break a read halfway too: a value the condition cannot compute on the 3rd
// row (abs of the smallest 64-bit integer) fails the read there, after two rows streamed.
TEST_P(ExtractionFaultTest, ARealReadThatBreaksAtARowIsReportedAsTheEngineSaysIt) {
  if (std::string(GetParam()) == "ODBC") {
    GTEST_SKIP() << "MariaDB's driver computes the whole result before it hands over a row";
  }
  const std::u16string table = UniqueTableName(GetParam(), "breaks");
  db_->Create(table, u"n INTEGER");
  db_->Execute(u"INSERT INTO " + table + u" (n) VALUES (1), (2), (3), (4)");
  WriteFile(dir_ / "s.shm",
            SchemaFileBytes(u"table=" + table + u",insert:" + table + u",insert\n" +
                            u"field=n,int,4,,:n,int,4,,"
                            u"abs(CASE WHEN n <> 3 THEN n ELSE -9223372036854775807 - 1 END)"
                            u" > 0\n"));
  std::u16string error;
  ASSERT_EQ(LoadSchema(FromUtf8((dir_ / "s.shm").string()), SchemaSide::Source, extraction_.schema,
                       error),
            0)
      << ToUtf8(error);
  const Outcome o = Run({}, {}, true);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(ToUtf8(o.error),
            db_->IsPostgres() ? "error:bigint out of range\n" : "error:integer overflow\n");
  std::string rows;
  for (char n : {1, 2}) rows += std::string("\x04\0\0\0", 4) + n + std::string(3, '\0');
  EXPECT_EQ(o.bytes, SectionBytes(table) + rows);
}

// A failure at the very last read (the one that would find the end) leaves a local data file
// as long as a complete one: the report tells, and nothing reaches the site.
TEST_P(ExtractionFaultTest, ATransferWhoseLastReadFailsUploadsNothing) {
  if (!testing::HaveEnv("QUAY_TEST_FTP")) GTEST_SKIP() << "no FTP server";
  const Case& c = kCases[0];
  Prepare(c);
  ASSERT_FALSE(HasFatalFailure());
  const Outcome clean = Run({}, {});
  ASSERT_EQ(clean.result, 0) << ToUtf8(clean.error);

  const std::string remote = ToUtf8(UniqueTableName(GetParam(), "transfer"));
  struct RemoteDir {
    fs::path path;
    ~RemoteDir() { fs::remove_all(path); }
  } site{FtpRoot() / remote};
  fs::remove_all(site.path);
  fs::create_directories(site.path);
  fs::copy_file(dir_ / "s.shm", site.path / "orders.shm");
  TempDir work;
  testing::ScopedCurrentDir cwd(work.path());

  std::u16string report;
  {
    FaultyProvider faults(FromUtf8(GetParam()));
    faults.counter().Arm({}, {ReadPoint{1, clean.reads[0]}});
    FerrylinkCtrl control;
    EXPECT_EQ(control.ToTransferData(TestFtpString("QUAY_TEST_FTP"), Encipher(db_->ConnectString()),
                                     Encipher(FromUtf8("\\" + remote + "\\orders.shm")),
                                     Encipher(FromUtf8("\\" + remote + "\\node7.dat"))),
              0);
    report = control.GetErrorReport();
    EXPECT_EQ(faults.counter().failed(), 1);
  }
  EXPECT_EQ(ToUtf8(report), ToUtf8(u"error:" + FaultProfile::For(FromUtf8(GetParam())).readText +
                                   u"\n" + u"error:when extract data \n"));
  EXPECT_EQ(ReadFile(work / "ferrylink/node70000.dat"), clean.bytes);
  EXPECT_FALSE(fs::exists(site.path / "node7.dat"));
}

INSTANTIATE_TEST_SUITE_P(Backends, ExtractionFaultTest,
                         ::testing::Values("SQLite", "PostgreSQL", "ODBC"));

}  // namespace
}  // namespace quay
