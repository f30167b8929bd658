// The transfer log on a file system that runs out of room: a line lands whole or not at all,
// and an import whose rows were committed says so even when its log line cannot be written.
// A real tmpfs of a few pages when the test may mount one (root), else a file size limit
// (RLIMIT_FSIZE), which cuts writes short the same way.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "server/harborgate.h"
#include "server/server_file.h"
#include "server/test_site.h"
#include "shared/db/connection.h"
#include "shared/db/recordset.h"
#include "shared/text.h"
#include "shared/transfer_outcome.h"

namespace quay {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::StockSite;
using testing::WriteFile;

enum class Full { Tmpfs, FileSizeLimit };

// A folder whose log file has `room` bytes left, and a way to give it more. The log is filled
// with whole lines of its own first.
class FullLogFolder {
 public:
  FullLogFolder(Full kind, const fs::path& dir, size_t room) : kind_(kind), dir_(dir) {
    fs::create_directories(dir_);
    if (kind_ == Full::Tmpfs) {
      // 32 KiB: a 16 KiB ballast file, and a log of four pages less `room` bytes.
      mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=32k,mode=0777") == 0;
      if (!mounted_) return;
      WriteFile(dir_ / "ballast", std::string(16384, 'b'));
      prefill_ = Lines(16384 - room);
    } else {
      prefill_ = Lines(256 * 1024 - room);
    }
    WriteFile(log(), prefill_);
    if (kind_ == Full::FileSizeLimit) {
      // Past the limit a write is cut short and fails with EFBIG instead of raising the
      // signal that would end the process.
      previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &previous_);
      rlimit limit = previous_;
      limit.rlim_cur = prefill_.size() + room;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      limited_ = true;
    }
  }
  ~FullLogFolder() {
    MakeRoom();
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  bool usable() const { return kind_ == Full::FileSizeLimit || mounted_; }
  fs::path log() const { return dir_ / "transfer.log"; }
  const std::string& prefill() const { return prefill_; }

  void MakeRoom() {
    if (limited_) {
      ::setrlimit(RLIMIT_FSIZE, &previous_);
      std::signal(SIGXFSZ, previous_handler_);
      limited_ = false;
    }
    if (mounted_) fs::remove(dir_ / "ballast");
  }

 private:
  // `size` bytes of whole lines.
  static std::string Lines(size_t size) {
    std::string text;
    const std::string line = "20040305  9: 5: 7,Harbor,ann,success,load on and get schema,\r\n";
    while (text.size() + line.size() <= size) text += line;
    text += std::string(size - text.size() - 2, 'x') + "\r\n";
    return text;
  }

  Full kind_;
  fs::path dir_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit previous_{};
  void (*previous_handler_)(int) = SIG_DFL;
  std::string prefill_;
};

class FullDiskLogTest : public ::testing::TestWithParam<Full> {
 protected:
  void SetUp() override {
    if (GetParam() == Full::Tmpfs && ::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  }

  void WriteSite(const fs::path& log, const std::u16string& status = u"active") {
    site_.WriteSite(FromUtf8(log.string()), status);
  }

  int32_t StoredRows() { return site_.StoredRows(); }

  StockSite site_;
};

TEST_P(FullDiskLogTest, ALineThatDoesNotFitLeavesNoFragmentAndTheNextLineIsWhole) {
  FullLogFolder full(GetParam(), site_.Path("logs"), 20);
  if (!full.usable()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  WriteSite(full.log());
  Harborgate gate(CurrentLocalTime, false);
  std::u16string loaded;
  ASSERT_EQ(gate.server_file().ReadServerFile(kServerFilePath, loaded), 0) << ToUtf8(loaded);
  std::u16string failed;
  gate.ReportError(-1, u"Harbor", u"ann", u"error:the node gave up\n", failed);
  EXPECT_TRUE(failed.starts_with(u"error:when write log fileerror:")) << ToUtf8(failed);
  EXPECT_EQ(ReadFile(full.log()), full.prefill());  // the 20 bytes that fitted were taken back

  full.MakeRoom();
  std::u16string logged;
  gate.ReportError(-1, u"Harbor", u"ann", u"error:again\n", logged);
  EXPECT_EQ(logged, u"");
  const std::string log = ReadFile(full.log());
  ASSERT_EQ(log.compare(0, full.prefill().size(), full.prefill()), 0);
  const std::string added = log.substr(full.prefill().size());
  EXPECT_TRUE(added.ends_with(",Harbor,ann,failed,error report from location,error:again\\n\r\n"))
      << added;
  EXPECT_EQ(added.find("gave up"), std::string::npos) << added;
}

TEST_P(FullDiskLogTest, StoredRowsAreReportedAsStoredWhenTheLogFails) {
  struct Case {
    const char16_t* status;
    const char16_t* before;  // what the outcome starts with
  };
  for (const Case& c : {Case{u"active", u""}, Case{u"test", u"test\n"}}) {
    SCOPED_TRACE(ToUtf8(c.status));
    FullLogFolder full(GetParam(), site_.Path(ToUtf8(c.status)), 20);
    if (!full.usable()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    WriteSite(full.log(), c.status);
    const int32_t before = StoredRows();
    Harborgate gate(CurrentLocalTime, false);
    std::u16string outcome;
    gate.ImportAgain(u"Harbor", u"ann").swap(outcome);
    EXPECT_EQ(StoredRows(), before + 2);
    EXPECT_TRUE(outcome.starts_with(std::u16string(c.before) +
                                    u"warning:the rows were stored, but the transfer log could "
                                    u"not be written\nerror:when write log fileerror:"))
        << ToUtf8(outcome);
    EXPECT_EQ(ClassifyOutcome(outcome), TransferOutcome::StoredWithWarning);
    EXPECT_EQ(ReadFile(full.log()), full.prefill());
  }
}

TEST_P(FullDiskLogTest, AFailedImportStaysAFailureWhenTheLogFails) {
  FullLogFolder full(GetParam(), site_.Path("logs"), 20);
  if (!full.usable()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  WriteSite(full.log());
  WriteFile(site_.Path("harbor.dat"), std::string("\x01\0\0\0", 4));
  Harborgate gate(CurrentLocalTime, false);
  std::u16string outcome;
  gate.ParseDataToStore(-1, u"Harbor", u"ann", outcome);
  EXPECT_TRUE(outcome.starts_with(u"error:when write log file")) << ToUtf8(outcome);
  EXPECT_EQ(ClassifyOutcome(outcome), TransferOutcome::Failed);
  EXPECT_EQ(StoredRows(), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FullDiskLogTest,
                         ::testing::Values(Full::Tmpfs, Full::FileSizeLimit),
                         [](const ::testing::TestParamInfo<Full>& info) {
                           return info.param == Full::Tmpfs ? "Tmpfs" : "FileSizeLimit";
                         });

}  // namespace
}  // namespace quay
