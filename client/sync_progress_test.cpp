// The watcher of `ferrylink sync` fed by the reporter of the control, in one process: counts
// redrawn in place on a terminal, finished steps only elsewhere, files remembered, and a
// reporter without a watcher doing nothing.
#include "client/sync_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/transfer_progress.h"

namespace quay {
namespace {

std::string Watch(bool terminal, std::vector<std::string>* files = nullptr) {
  std::FILE* out = std::tmpfile();
  std::string steps;
  {
    SyncProgress watcher(out, terminal, [&](const std::string& name, const std::string& what) {
      steps += "[" + name + ": " + what + "]";
    });
    EXPECT_TRUE(watcher.Start());
    progress::LocalFile("schema", u"./ferrylink/n70000.shm");
    progress::LocalFile("data", u"./ferrylink/my node70000.dat");
    progress::RowsWritten(u"sales", 1);
    progress::TableDone(u"sales", 3);
    progress::TableDone(u"st\x1b[2Jock", 1);
    progress::UploadSent(512, 2048);
    progress::UploadDone(2048);
    progress::LocalFile("data", u"/etc/passwd");  // never the transfer's: not removed later
    progress::LocalFile("data", u"./ferrylink/../x.dat");
    watcher.Stop();
    EXPECT_EQ(std::getenv(progress::kDescriptorVariable), nullptr);
    if (files) *files = watcher.files();
  }
  std::rewind(out);
  std::string drawn;
  for (int c; (c = std::fgetc(out)) != EOF;) drawn += static_cast<char>(c);
  std::fclose(out);
  return drawn + "|" + steps;
}

TEST(SyncProgress, TerminalAndPipe) {
  struct Case {
    bool terminal;
    std::string expected;
  };
  const std::string steps =
      "[extracted: sales: 3 rows][extracted: st?[2Jock: 1 row][uploaded: 2048 bytes]";
  const Case cases[] = {
      {false, "|" + steps},
      {true,
       "\r\033[Kextracting sales: 1 row\r\033[K\r\033[Kuploading: 512 of 2048 bytes (25%)"
       "\r\033[K|" + steps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    std::vector<std::string> files;
    EXPECT_EQ(Watch(c.terminal, &files), c.expected);
    EXPECT_EQ(files, (std::vector<std::string>{"./ferrylink/n70000.shm",
                                               "./ferrylink/my node70000.dat"}));
  }
}

// After a failed extraction the command names the table whose SELECT did not finish and the
// schema copy it came from; a finished table is no longer the one.
TEST(SyncProgress, RemembersTheTableWhoseSelectDidNotFinish) {
  struct Case {
    const char* what;
    bool second_done;
    std::string extracting;
  };
  const Case cases[] = {
      {"the second table failed", false, "stock"},
      {"every table finished", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::FILE* out = std::tmpfile();
    SyncProgress watcher(out, false, [](const std::string&, const std::string&) {});
    ASSERT_TRUE(watcher.Start());
    progress::LocalFile("schema", u"./ferrylink/n70000.shm");
    progress::LocalFile("data", u"./ferrylink/n70000.dat");
    progress::TableStarted(u"sales");
    progress::TableDone(u"sales", 3);
    progress::TableStarted(u"stock");
    if (c.second_done) progress::TableDone(u"stock", 0);
    watcher.Stop();
    EXPECT_EQ(watcher.extracting(), c.extracting);
    EXPECT_EQ(watcher.schema_copy(), "./ferrylink/n70000.shm");
    std::fclose(out);
  }
}

TEST(SyncProgress, ReporterWithoutWatcherIsSilent) {
  ::unsetenv(progress::kDescriptorVariable);
  progress::TableDone(u"t", 1);  // nothing to reach, nothing to fail
  // A variable naming a descriptor that is no socket is ignored, never written to.
  std::FILE* file = std::tmpfile();
  ::setenv(progress::kDescriptorVariable, std::to_string(fileno(file)).c_str(), 1);
  progress::TableDone(u"t", 1);
  ::unsetenv(progress::kDescriptorVariable);
  EXPECT_EQ(std::ftell(file), 0);
  std::fseek(file, 0, SEEK_END);
  EXPECT_EQ(std::ftell(file), 0);
  std::fclose(file);
}

}  // namespace
}  // namespace quay
