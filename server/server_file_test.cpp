/*
 * Tests the server file from both ends: what the writers put on disk, and what ServerFile makes of
 * whole, broken, odd and changing files. Each fixture test runs inside its own temporary folder,
 * because the path that is loaded is relative. Most write a file, load it through a new
 * ServerFile, and compare the looked-up values or the exact error text. The tests that load more
 * than once keep one object instead, since the loaded state is what they examine. One further test
 * covers the field that tells a node to send only changed rows.
 */
#include "server/server_file.h"
#include "shared/wire/rows_field.h"
#include "shared/wire/transport_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "shared/utf16_file.h"
#include "testing/test_env.h"

namespace quay {
namespace {

using Settings = std::map<std::u16string, std::u16string>;

ServerNode MakeNode(const std::u16string& name, Settings settings) {
  return ServerNode{name, std::move(settings)};
}

// Holds the eight settings FindNode requires and neither `transport` nor `rows`, so the defaults
// apply until a test adds one. Tests remove or change single keys to reach one branch at a time.
Settings FullNodeSettings(const std::u16string& status = u"active") {
  return {{u"ftp", u"quay:secret:127.0.0.1:21:"},
          {u"connect", u"Provider=SQLite;Data Source=shop.db;"},
          {u"schemafile", u"\\north\\north.shm"},
          {u"schemafileex", u"C:\\inetpub\\ftproot\\north\\north.shm"},
          {u"datafile", u"\\north\\north.dat"},
          {u"datafileex", u"C:\\inetpub\\ftproot\\north\\north.dat"},
          {u"status", status},
          {u"descriptor", u"Shop in the north"}};
}

// A line as the editor writes it: key=Encipher(value) CRLF.
std::u16string Line(const std::u16string& key, const std::u16string& value) {
  return key + u"=" + Encipher(value) + u"\r\n";
}

class ServerFileTest : public ::testing::Test {
 protected:
  ServerFileTest() : here_(dir_.path()) {}

  // Rewrites the file in place, unlike WriteServerFile, which renames a new one over it. The test
  // for following the file depends on that difference.
  void WriteBytes(const std::string& bytes, const char* name = "quaycfg.app") {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Adds the byte order mark, without which the loader refuses the file as wrongly formatted.
  void WriteText(const std::u16string& text) { WriteBytes("\xFF\xFE" + EncodeUtf16Le(text)); }

  // A fresh server object reading ./quaycfg.app.
  int Read(std::u16string& error) {
    // A new object each time, because one that has loaded keeps its first version; cases in a loop
    // would otherwise all see the first file.
    file_ = std::make_unique<ServerFile>(lock_);
    return file_->ReadServerFile(kServerFilePath, error);
  }

  // Declared before here_, whose constructor argument is this folder's path; members are also
  // destroyed in reverse, so the folder outlives here_.
  quay::testing::TempDir dir_;
  quay::testing::ScopedCurrentDir here_;
  Mutex lock_;
  std::unique_ptr<ServerFile> file_;
};

// A full round trip through the disk, with a node name outside ASCII to show that names survive
// the UTF-16 and cipher steps.
TEST_F(ServerFileTest, WrittenFileReadsBackAndServesTheNode) {
  std::map<std::u16string, ServerNode> nodes;
  nodes[u"north"] = MakeNode(u"north", FullNodeSettings());
  nodes[u"日本"] = MakeNode(u"日本", FullNodeSettings(u"test"));
  // The password contains "=", which is also the separator between key and value, and has to come
  // back whole. The key "other" is not one the writer knows, so it must be gone after reading.
  const Settings app = {{u"connect", u"Provider=PostgreSQL;Password=x=y;"},
                        {u"logfile", u"C:\\logs\\quay.log"},
                        {u"other", u"not written"}};
  std::u16string error;
  ASSERT_EQ(WriteServerFile(u".\\quaycfg.app", u"Quay central", app, nodes, error), 0)
      << ToUtf8(error);

  ASSERT_EQ(Read(error), 0) << ToUtf8(error);
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(file_->loaded());
  EXPECT_EQ(file_->AppName(), u"Quay central");
  EXPECT_EQ(file_->AppSetting(u"connect"), u"Provider=PostgreSQL;Password=x=y;");
  EXPECT_EQ(file_->AppSetting(u"logfile"), u"C:\\logs\\quay.log");
  EXPECT_EQ(file_->AppSetting(u"other"), std::nullopt);
  ASSERT_EQ(file_->nodes().size(), 2u);
  EXPECT_EQ(file_->Node(u"日本")->Setting(u"status"), u"test");

  NodeSettings out;
  ASSERT_EQ(file_->FindNode(u"north", u"anyone", error, out), 0) << ToUtf8(error);
  EXPECT_EQ(out.ftp, u"quay:secret:127.0.0.1:21:");
  EXPECT_EQ(out.connect, u"Provider=SQLite;Data Source=shop.db;");
  EXPECT_EQ(out.schemafile, u"\\north\\north.shm");
  EXPECT_EQ(out.datafile, u"\\north\\north.dat");
  EXPECT_EQ(out.descriptor, u"Shop in the north");
  EXPECT_EQ(out.schemafileex, u"C:\\inetpub\\ftproot\\north\\north.shm");
  EXPECT_EQ(out.datafileex, u"C:\\inetpub\\ftproot\\north\\north.dat");
  EXPECT_EQ(file_->FindNode(u"日本", u"", error, out), 0) << "test status is served";
}

// Pins the exact text, since the order of the lines comes from the writer's own key lists and not
// from the order of the maps.
TEST_F(ServerFileTest, WriterLayoutAndPermissions) {
  std::map<std::u16string, ServerNode> nodes;
  Settings settings = FullNodeSettings();
  settings[u"extra"] = u"dropped";
  nodes[u"n"] = MakeNode(u"n", settings);
  const Settings app = {{u"logfile", u"log"}, {u"connect", u"c"}};

  std::u16string expected = Line(u"app", u"A") + Line(u"connect", u"c") + Line(u"logfile", u"log") +
                            Line(u"node", u"n");
  // The order of kNodeKeys. Sorted by the map, connect would come first and ftp after the data and
  // descriptor keys; "extra" is in the settings but must not appear.
  for (const char16_t* key : {u"ftp", u"connect", u"schemafile", u"schemafileex", u"datafile",
                              u"datafileex", u"status", u"descriptor"}) {
    expected += Line(key, settings[key]);
  }
  EXPECT_EQ(ServerFileText(u"A", app, nodes), expected);
  EXPECT_EQ(FormatNodeBlock(MakeNode(u"n", {{u"status", u"test"}, {u"ftp", u"f"}})),
            Line(u"node", u"n") + Line(u"ftp", u"f") + Line(u"status", u"test"));
  // An empty name still gives an "app" line, because a file without one would not load again.
  EXPECT_EQ(ServerFileText(u"", {}, {}), u"app=\r\n");

  std::u16string error;
  ASSERT_EQ(WriteServerFile(u"./quaycfg.app", u"A", app, nodes, error), 0);
  std::ifstream in(dir_ / "quaycfg.app", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, "\xFF\xFE" + EncodeUtf16Le(expected));
  struct stat info {};
  ASSERT_EQ(stat((dir_ / "quaycfg.app").c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: reading and writing for the owner
  // only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only the file itself is left behind, no temporary.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);

  // The new file is made in the folder of the target, so a missing folder fails with ENOENT.
  EXPECT_EQ(WriteServerFile(u"./missing/quaycfg.app", u"A", app, nodes, error), -1);
  EXPECT_EQ(error, u"error:" + FromUtf8(std::strerror(ENOENT)) + u"\n");
}

// A file can fail at two stages: the bytes are not marked UTF-16LE text, or the text has no usable
// "app" line. The first stage is reported as a wrong format, the second as not being a server
// file.
TEST_F(ServerFileTest, LoadFailures) {
  const std::u16string wrong = u"error: the file format is wrong";
  const std::u16string notServer = u"error:I don't think it's server file";
  // The mark alone counts as a wrong format, while the mark with one stray byte decodes and fails
  // only for want of "app". A "#" or a zero unit hides even the lines after it, so an "app" line
  // further down is not found. Texts with a zero in them are given with their length, as a plain
  // literal would end there.
  struct {
    const char* name;
    std::string bytes;
    std::u16string error;
  } cases[] = {
      {"mark_only", "\xFF\xFE", wrong},
      {"empty", "", wrong},
      {"no_mark", "app=" + ToUtf8(Encipher(u"x")) + "\r\n", wrong},
      {"utf16_big_endian", "\xFE\xFF" + std::string("\0a", 2), wrong},
      {"mark_and_one_byte", "\xFF\xFE" + std::string("a"), notServer},
      {"no_app_line", "\xFF\xFE" + EncodeUtf16Le(Line(u"node", u"n") + Line(u"ftp", u"f")), notServer},
      {"app_after_comment",
       "\xFF\xFE" + EncodeUtf16Le(u"connect=1 # comment\r\n" + Line(u"app", u"A")), notServer},
      {"app_after_zero_unit",
       "\xFF\xFE" + EncodeUtf16Le(std::u16string(u"\r\n\0", 3) + Line(u"app", u"A")), notServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.bytes);
    // Old text in `error` must be replaced, not added to.
    std::u16string error = u"previous";
    EXPECT_EQ(Read(error), -1);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(file_->loaded());
    // A lookup before any successful load goes to the empty content and finds nothing.
    EXPECT_EQ(file_->Node(u"n"), nullptr);
  }
}

TEST_F(ServerFileTest, MissingFileNamesPathSystemMessageAndFolder) {
  std::u16string error;
  ASSERT_EQ(Read(error), -1);
  const std::u16string folder = FromUtf8(std::filesystem::current_path().string());
  // The parts are joined without separators: "file." followed by ".\quaycfg.app" gives the two
  // dots. The system's text brings its own "error:" and line break, and the folder comes last.
  EXPECT_EQ(error, u"error:when open server file..\\quaycfg.app" u"error:" +
                       FromUtf8(std::strerror(ENOENT)) + u"\n" + folder);

  NodeSettings out;
  // The failed load left nothing behind, so FindNode tries again and puts its own prefix before
  // the same text.
  EXPECT_EQ(file_->FindNode(u"north", u"", error, out), -1);
  EXPECT_EQ(error, u"error: when initialize server\nerror:when open server file..\\quaycfg.app"
                   u"error:" + FromUtf8(std::strerror(ENOENT)) + u"\n" + folder);
}

// On Linux a folder can be opened for reading and fails only when it is read, so the test pins the
// "error:" prefix and not the whole text.
TEST_F(ServerFileTest, FolderInPlaceOfFileFails) {
  std::filesystem::create_directory(dir_ / "quaycfg.app");
  std::u16string error;
  EXPECT_EQ(Read(error), -1);
  EXPECT_EQ(error.substr(0, 6), u"error:");
  EXPECT_FALSE(file_->loaded());
}

TEST_F(ServerFileTest, FindNodeMessagesInOrder) {
  // Each row removes one key; the keys before it are already copied out.
  struct {
    const char16_t* missing;
    const char16_t* message;
  } cases[] = {
      {u"ftp", u"error:no ftp information at this node"},
      {u"connect", u"error:no connect information at this node"},
      {u"schemafile", u"error:no schemafile information at this node"},
      {u"datafile", u"error:no datafile information at this node"},
      {u"descriptor", u"error:no descriptor at this node"},
      {u"schemafileex", u"error:no schemafileex"},
      {u"datafileex", u"error:no datafileex at this node"},
      {u"status", u"error:no status information at this node"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.missing));
    Settings settings = FullNodeSettings();
    settings.erase(c.missing);
    WriteText(ServerFileText(u"A", {}, {{u"north", MakeNode(u"north", settings)}}));
    std::u16string error;
    ASSERT_EQ(Read(error), 0);
    NodeSettings out;
    EXPECT_EQ(file_->FindNode(u"north", u"", error, out), -1);
    // The location follows the message directly, so the row for schemafileex expects "error:no
    // schemafileexnorth".
    EXPECT_EQ(error, c.message + std::u16string(u"north"));
    // The ftp setting is copied first, so it is filled in whichever later key is missing.
    if (std::u16string(c.missing) != u"ftp") {
      EXPECT_EQ(out.ftp, u"quay:secret:127.0.0.1:21:");
    }
  }
}

// A missing `transport` means ftp. Only the site transport lifts the need for an ftp setting, and
// an unknown value is refused even when the node has one.
TEST_F(ServerFileTest, TransportSetting) {
  struct Case {
    const char16_t* transport;  // nullptr: no key
    bool with_ftp;
    int result;
    NodeTransport expected;
    const char16_t* ftp_out;
    // Without the location, which the check below appends; empty for the cases that succeed.
    const char16_t* error;
  };
  const Case cases[] = {
      {nullptr, true, 0, NodeTransport::kFtp, u"quay:secret:127.0.0.1:21:", u""},
      {u"ftp", true, 0, NodeTransport::kFtp, u"quay:secret:127.0.0.1:21:", u""},
      {u"ftp", false, -1, NodeTransport::kFtp, u"", u"error:no ftp information at this node"},
      // A site node needs no FTP account, and an FTP account it has is not handed out.
      {u"site", false, 0, NodeTransport::kSite, kSiteTransportText, u""},
      {u"SITE", true, 0, NodeTransport::kSite, kSiteTransportText, u""},
      {u"sftp", true, -1, NodeTransport::kFtp, u"", u"error:unknown transport sftp (ftp or site) at this node:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transport ? ToUtf8(c.transport) : "none");
    Settings settings = FullNodeSettings();
    if (!c.with_ftp) settings.erase(u"ftp");
    if (c.transport) settings[u"transport"] = c.transport;
    WriteText(ServerFileText(u"A", {}, {{u"north", MakeNode(u"north", settings)}}));
    std::u16string error;
    // Loading succeeds even for "sftp": the values are kept as text and judged only when FindNode
    // looks at them.
    ASSERT_EQ(Read(error), 0);
    NodeSettings out;
    EXPECT_EQ(file_->FindNode(u"north", u"", error, out), c.result);
    if (c.result == 0) {
      EXPECT_EQ(out.transport, c.expected);
      EXPECT_EQ(out.ftp, c.ftp_out);
      EXPECT_EQ(out.datafileex, u"C:\\inetpub\\ftproot\\north\\north.dat");
    } else {
      EXPECT_EQ(error, c.error + std::u16string(u"north"));
    }
  }
  // The writer keeps the key, after the others.
  Settings settings = FullNodeSettings();
  settings[u"transport"] = u"site";
  const std::u16string block = FormatNodeBlock(MakeNode(u"north", settings));
  // Compares just the tail of the block. With no `rows` setting present, `transport` is the last
  // key written.
  EXPECT_EQ(block.substr(block.size() - Line(u"transport", u"site").size()),
            Line(u"transport", u"site"));
}

// Follows the pattern of the transport test: a missing key gives the default, letter case does not
// matter, and an unknown value fails with a message that lists the valid ones.
TEST_F(ServerFileTest, RowsSetting) {
  struct Case {
    const char16_t* rows;  // nullptr: no key
    int result;
    NodeRows expected;
  };
  const Case cases[] = {
      {nullptr, 0, NodeRows::kAll},
      {u"all", 0, NodeRows::kAll},
      {u"changes", 0, NodeRows::kChanges},
      {u"Changes", 0, NodeRows::kChanges},
      {u"some", -1, NodeRows::kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows ? ToUtf8(c.rows) : "none");
    Settings settings = FullNodeSettings();
    if (c.rows) settings[u"rows"] = c.rows;
    WriteText(ServerFileText(u"A", {}, {{u"north", MakeNode(u"north", settings)}}));
    std::u16string error;
    ASSERT_EQ(Read(error), 0);
    NodeSettings out;
    EXPECT_EQ(file_->FindNode(u"north", u"", error, out), c.result);
    if (c.result == 0) {
      EXPECT_EQ(out.rows, c.expected);
      // The FTP text in the file is never changed; the site adds the field when it hands it out.
      EXPECT_EQ(out.ftp, u"quay:secret:127.0.0.1:21:");
    } else {
      EXPECT_EQ(error, u"error:unknown rows some (all or changes) at this node:north");
    }
  }
  Settings settings = FullNodeSettings();
  settings[u"rows"] = u"changes";
  const std::u16string block = FormatNodeBlock(MakeNode(u"north", settings));
  // `rows` is the last entry of kNodeKeys, so its line must close the block.
  EXPECT_EQ(block.substr(block.size() - Line(u"rows", u"changes").size()),
            Line(u"rows", u"changes"));
}

// The field a node learns the setting by: a node program that knows it takes it off; an
// older one, which parses the FTP text as five fields, meets a sixth and refuses the text.
TEST(RowsField, AddedAndTakenOff) {
  // Runs with an FTP text and with the site marker, as the field is added to either.
  for (const std::u16string& text : {std::u16string(u"quay:secret:127.0.0.1:21:"),
                                    std::u16string(kSiteTransportText)}) {
    std::u16string handed = WithRowsField(text, true);
    EXPECT_NE(handed, text);
    // TakeRowsField changes its argument: it removes the field it finds, so `handed` must equal
    // the original text again.
    RowsField found = TakeRowsField(handed);
    EXPECT_TRUE(found.changes);
    EXPECT_EQ(found.resync, u"");
    EXPECT_EQ(handed, text);
    // Both forms of a resync request, all tables and a list with a comma, must come back unchanged
    // from inside the field.
    for (const std::u16string& tables : {std::u16string(u"*"), std::u16string(u"sales,stock")}) {
      handed = WithRowsField(text, true, tables);
      found = TakeRowsField(handed);
      EXPECT_TRUE(found.changes);
      EXPECT_EQ(found.resync, tables);
      EXPECT_EQ(handed, text);
    }
    // When the node does not send changes only, no field is added and the table names are ignored.
    std::u16string plain = WithRowsField(text, false, u"*");
    EXPECT_EQ(plain, text);
    EXPECT_FALSE(TakeRowsField(plain).changes);
  }
}

TEST_F(ServerFileTest, UnknownAndForbiddenNodes) {
  std::map<std::u16string, ServerNode> nodes;
  nodes[u"north"] = MakeNode(u"north", FullNodeSettings(u"forbidden"));
  // Only "forbidden" is refused; an unfamiliar status such as this one is served.
  nodes[u"south"] = MakeNode(u"south", FullNodeSettings(u"whatever"));
  WriteText(ServerFileText(u"A", {}, nodes));
  std::u16string error;
  ASSERT_EQ(Read(error), 0);
  NodeSettings out;
  EXPECT_EQ(file_->FindNode(u"north", u"", error, out), -1);
  EXPECT_EQ(error, u"error:now the service is forbidden at this node:north");
  // The outputs are filled although the call failed, because the refusal comes after all settings
  // are copied.
  EXPECT_EQ(out.datafileex, u"C:\\inetpub\\ftproot\\north\\north.dat");
  // Location names are matched exactly, so "North" does not find "north".
  EXPECT_EQ(file_->FindNode(u"North", u"", error, out), -1);
  EXPECT_EQ(error, u"error: no this node:North");
  EXPECT_EQ(file_->FindNode(u"", u"", error, out), -1);
  EXPECT_EQ(error, u"error: no this node:");
  error.clear();
  EXPECT_EQ(file_->FindNode(u"south", u"", error, out), 0);
}

TEST_F(ServerFileTest, ReaderRules) {
  // One text with many irregularities, so that their effects on each other show too: a line
  // dropped or kept by mistake would turn up in the wrong block.
  const std::u16string text =
      Line(u"node", u"before app") + Line(u"ftp", u"ignored") +  // before "app": ignored
      u"  " + Line(u"app", u"First") +                          // spaces around a line
      Line(u"connect", u"c1") + Line(u"connect", u"c2") +        // first value stays
      u"\r\n   \r\n" +                                            // blank lines
      u"logfile=\r\n" +                                           // empty value
      u"no equals sign\r\n" +                                     // ignored
      u"odd = " + Encipher(u"ab") + u" = " + Encipher(u"cd") + u"\r\n" +  // inner "="
      Line(u"app", u"Second") +                                   // an ordinary key now
      Line(u"node", u"dup") + Line(u"ftp", u"first ftp") + Line(u"ftp", u"second ftp") +
      Line(u"node", u"other") + Line(u"connect", u"node key") +
      Line(u"node", u"dup") + Line(u"ftp", u"lost ftp") + Line(u"status", u"lost") +
      Line(u"node", u"last") + u"\r" + Line(u"status", u"cr only") + u"\n" +
      Line(u"datafile", u"lf only");
  WriteText(text);
  std::u16string error;
  ASSERT_EQ(Read(error), 0) << ToUtf8(error);
  EXPECT_EQ(file_->AppName(), u"First");
  EXPECT_EQ(file_->AppSetting(u"connect"), u"c1");
  EXPECT_EQ(file_->AppSetting(u"logfile"), u"");
  // No node was open yet when the second "app" line came, so it became an application setting
  // while the name stayed "First".
  EXPECT_EQ(file_->AppSetting(u"app"), u"Second");
  // The spaces around the inner "=" are gone and the joined pieces are deciphered in one go, which
  // need not equal "ab" and "cd" deciphered apart.
  EXPECT_EQ(file_->AppSetting(u"odd"), Decipher(Encipher(u"ab") + u"=" + Encipher(u"cd")));
  // The ftp lines before "app" and inside the nodes must not reach the application settings.
  EXPECT_EQ(file_->AppSetting(u"ftp"), std::nullopt);
  EXPECT_EQ(file_->Node(u"before app"), nullptr);
  // dup, other and last: the node before "app" does not count, and the second dup opens no new
  // entry.
  ASSERT_EQ(file_->nodes().size(), 3u);
  const ServerNode* dup = file_->Node(u"dup");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->name, u"dup");
  // Neither the second ftp value nor the lines of the repeated block, its status included, may
  // show up here.
  EXPECT_EQ(dup->settings, (Settings{{u"ftp", u"first ftp"}}));
  EXPECT_EQ(file_->Node(u"other")->Setting(u"connect"), u"node key");
  // Each Line already ends in CRLF, so the extra "\r" and "\n" only add empty lines, which must
  // not end the node's block.
  EXPECT_EQ(file_->Node(u"last")->settings,
            (Settings{{u"status", u"cr only"}, {u"datafile", u"lf only"}}));
}

TEST_F(ServerFileTest, LoadsOnceAndRetriesAfterFailure) {
  std::u16string error;
  // Made directly and not through Read, which would replace the object and hide whether the first
  // load is kept.
  ServerFile file(lock_);
  EXPECT_EQ(file.ReadServerFile(kServerFilePath, error), -1);
  EXPECT_FALSE(file.loaded());

  WriteText(Line(u"app", u"A") + Line(u"logfile", u"one"));
  // The same object that just failed has to load once the file exists.
  EXPECT_EQ(file.ReadServerFile(kServerFilePath, error), 0);
  EXPECT_TRUE(file.loaded());
  EXPECT_EQ(file.AppSetting(u"logfile"), u"one");

  WriteText(Line(u"app", u"B") + Line(u"logfile", u"two"));
  // A call on a loaded object returns before Parse, which would clear the text, so the marker must
  // survive.
  error = u"kept";
  EXPECT_EQ(file.ReadServerFile(kServerFilePath, error), 0);
  EXPECT_EQ(error, u"kept");
  EXPECT_EQ(file.AppSetting(u"logfile"), u"one");
  EXPECT_EQ(file.AppName(), u"A");
}

// Following the file: a version replaced whole is taken at the next look, one rewritten in
// place once it has rested for the interval, a version that is no server file never; what a
// reader holds stays as it was.
TEST_F(ServerFileTest, FollowingTakesCompleteVersionsAndKeepsTheLastGoodOne) {
  // The waits below are one and a half intervals, 450 ms, which leaves room for the next look to
  // be due.
  constexpr auto kInterval = std::chrono::milliseconds(300);
  ServerFile file(lock_, kInterval);
  std::u16string error;
  auto write = [&](const std::u16string& logfile) {
    ASSERT_EQ(WriteServerFile(kServerFilePath, u"A", {{u"logfile", logfile}}, {}, error), 0);
  };
  // ReadServerFile has to return 0 even when the new version is refused, because the one before is
  // still served.
  auto logfile_after = [&](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    EXPECT_EQ(file.ReadServerFile(kServerFilePath, error), 0);
    return file.AppSetting(u"logfile").value_or(u"<none>");
  };
  write(u"one");
  ASSERT_EQ(file.ReadServerFile(kServerFilePath, error), 0) << ToUtf8(error);
  // Taken before the first change, to show below that a reload swaps the object and leaves the
  // held one alone.
  const std::shared_ptr<const ServerFileContent> held = file.Content();

  write(u"two");  // by rename, as quayctl write does
  EXPECT_EQ(logfile_after(kInterval + kInterval / 2), u"two");
  EXPECT_EQ(held->AppSetting(u"logfile"), u"one");

  // Rewritten in place: not read while it may still be being written.
  std::this_thread::sleep_for(kInterval + kInterval / 2);
  // The wait above has already made the next look due, so the immediate read that follows does
  // examine the file. It must leave "three" alone because the file was only just written, not
  // because the interval is still running.
  WriteText(Line(u"app", u"A") + Line(u"logfile", u"three"));
  EXPECT_EQ(logfile_after(std::chrono::milliseconds(0)), u"two");
  EXPECT_EQ(logfile_after(kInterval + kInterval / 2), u"three");

  // Cut short in place, then left so: refused, logged once, the version before stays.
  ::testing::internal::CaptureStderr();
  // The text begins with "#", so it decodes correctly but has no "app" line.
  WriteBytes("\xFF\xFE" + EncodeUtf16Le(u"# half a file"));
  // Four looks at the same broken version, each after a full interval, so that a repeated log line
  // would have a chance to appear.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(logfile_after(kInterval + kInterval / 2), u"three");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("I don't think it's server file"), std::string::npos) << logged;
  // The first line break must be the last character, which means exactly one line was logged.
  EXPECT_EQ(logged.find('\n'), logged.size() - 1) << logged;

  write(u"four");
  // A refused version must not stop the watch: the next good one is taken.
  EXPECT_EQ(logfile_after(kInterval + kInterval / 2), u"four");
}

// All threads share one object that has not loaded yet, so their first calls compete for the load.
// The outcome is counted in an atomic and checked after the join: 4 threads with 50 rounds each
// give 200.
TEST_F(ServerFileTest, ConcurrentFirstLoads) {
  WriteText(ServerFileText(u"A", {}, {{u"north", MakeNode(u"north", FullNodeSettings())}}));
  ServerFile file(lock_);
  std::vector<std::thread> threads;
  std::atomic<int> served{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        (void)file.loaded();
        std::u16string error;
        NodeSettings out;
        // Comparing the value as well as the result catches a thread that was served before the
        // content was complete.
        if (file.FindNode(u"north", u"", error, out) == 0 && out.ftp == u"quay:secret:127.0.0.1:21:") {
          ++served;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(served.load(), 200);
}

// A very long value, broken surrogates and a stray last byte must neither stop the load nor
// disturb the other lines.
TEST_F(ServerFileTest, OddBytesDoNotCrash) {
  std::string bytes = "\xFF\xFE" + EncodeUtf16Le(Line(u"app", u"A"));
  bytes += EncodeUtf16Le(u"k=" + std::u16string(1 << 20, u'7') + u"\r\n");  // a megabyte line
  bytes += EncodeUtf16Le(u"s=\xD800zz\xDFFF\r\n");  // lone surrogates
  bytes += "x";                                     // odd final byte
  WriteBytes(bytes);
  std::u16string error;
  ASSERT_EQ(Read(error), 0) << ToUtf8(error);
  // The cipher text takes four characters for each unit of the value: 1048576 / 4 = 262144, which
  // is 1 << 18.
  EXPECT_EQ(file_->AppSetting(u"k")->size(), size_t{1} << 18);
  // Only the presence of the value is checked; what lone surrogates decipher to is left open.
  EXPECT_TRUE(file_->AppSetting(u"s").has_value());
}

}  // namespace
}  // namespace quay
