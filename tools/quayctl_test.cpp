/*
 * Runs the quayctl commands on files in a temporary folder and compares exit codes, output and
 * error text word for word. Command functions are called inside the test process through
 * RunCommand, while RunProgram starts the built program in a shell to check dispatch and the exit
 * codes a caller sees. The fixture makes its folder the current directory, so commands given no
 * path work on the quaycfg.app there. That file is written either by the fixture or by the write
 * command, which reads std::cin. Tests that redirect std::cin or change environment variables put
 * them back, because the whole process shares them.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/server_file.h"
#include "shared/cipher_key.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "shared/utf16_file.h"
#include "testing/test_env.h"
#include "tools/quayctl_commands.h"
#include "tools/quayctl_test_support.h"

namespace quay::quayctl {
namespace {

class QuayctlTest : public ::testing::Test {
 protected:
  QuayctlTest() : here_(dir_.path()) {}

  // The two leading bytes are the byte-order mark of little-endian UTF-16. Binary mode keeps the
  // text's line ends as given, and the temporary stream closes at the end of the statement, so the
  // file is complete when a command opens it.
  void WriteUtf16(const char* name, const std::u16string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << "\xFF\xFE" << EncodeUtf16Le(text);
  }
  // Writes a server file with two nodes. Passwords occur in three places, the app's connect, a
  // node's connect and the second field of ftp, so that the show and node tests can check the
  // masking of each.
  void WriteServerFile() {
    std::map<std::u16string, ServerNode> nodes;
    nodes[u"north"] = ServerNode{u"north",
                                 {{u"ftp", u"quay:s3cret:127.0.0.1:21:"},
                                  {u"connect", u"Provider=SQLite;Data Source=n.db;Password=pw;"},
                                  {u"schemafile", u"\\north\\n.shm"},
                                  {u"schemafileex", u"C:\\ftp\\north\\n.shm"},
                                  {u"datafile", u"\\north\\n.dat"},
                                  {u"datafileex", u"C:\\ftp\\north\\n.dat"},
                                  {u"status", u"active"},
                                  {u"descriptor", u"North shop"}}};
    // Copies the settings of north before changing the status. The two nodes then differ only in
    // name and status, so a refusal of closed can come only from the status.
    nodes[u"closed"] = ServerNode{u"closed", nodes[u"north"].settings};
    nodes[u"closed"].settings[u"status"] = u"forbidden";
    // The password key is in lower case with spaces around "=", unlike the one in the nodes, so
    // masking has to recognise this form as well and keep its spelling.
    const std::map<std::u16string, std::u16string> app = {
        {u"connect", u"Provider=PostgreSQL;User Id=quay;password = topsecret;"},
        {u"logfile", u"C:\\logs\\quay.log"}};
    WriteText(ServerFileText(u"Central", app, nodes));
  }
  void WriteText(const std::u16string& text) { WriteUtf16("quaycfg.app", text); }

  // Members are constructed in this order and destroyed in reverse. here_ needs the folder to
  // exist, and it must be gone again before dir_ is, so the two must not be swapped.
  quay::testing::TempDir dir_;
  quay::testing::ScopedCurrentDir here_;
};

// The sample mixes Japanese, a space and ASCII, so the round trip also covers the conversion
// between the UTF-8 of arguments and output and the UTF-16 text that is enciphered.
TEST_F(QuayctlTest, EncipherAndDecipher) {
  const Result enc = RunCommand(RunEncipher, {"日本 ab"});
  EXPECT_EQ(enc.code, kExitOk);
  EXPECT_EQ(enc.out, ToUtf8(Encipher(u"日本 ab")) + "\n");
  // The line end belongs to the command's output and not to the enciphered text, so it is cut off
  // before the text is passed back.
  const Result dec = RunCommand(RunDecipher, {enc.out.substr(0, enc.out.size() - 1)});
  EXPECT_EQ(dec.code, kExitOk);
  EXPECT_EQ(dec.out, "日本 ab\n");
  EXPECT_EQ(RunCommand(RunEncipher, {}).code, kExitUsage);
  EXPECT_EQ(RunCommand(RunDecipher, {"a", "b"}).code, kExitUsage);
  EXPECT_EQ(RunCommand(RunDecipher, {"12"}).out, "\n");
}

// The target half of a line stands before the colon and the source half after it: the same field
// is shop for the target and shop_code for the source. The condition amount>0 is written only in
// the source half, so the target's line ends with an empty last part.
TEST_F(QuayctlTest, SchemaPrintsOneHalf) {
  WriteUtf16("s.shm",
             u"table=sales,update_insert:sales,update_insert\r\n"
             u"field=shop,char,20,key,:shop_code,char,20,key,\r\n"
             u"field=amount,double,8,,:amount,double,8,,amount>0\r\n");
  Result r = RunCommand(RunSchema, {"s.shm", "--side", "source"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.out,
            "table=sales,update_insert\n"
            "field=shop_code,char,20,key,\n"
            "field=amount,double,8,,amount>0\n");
  // The side may also be joined to the option with "=", and options may stand before the file
  // name.
  r = RunCommand(RunSchema, {"--side=target", "s.shm"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.out,
            "table=sales,update_insert\n"
            "field=shop,char,20,key,\n"
            "field=amount,double,8,,\n");
}

TEST_F(QuayctlTest, SchemaFailuresAndUsage) {
  // The table line has only a name, without a mode or a source half. The expected text starts with
  // the file, followed by the reader's messages from the innermost cause outwards.
  WriteUtf16("bad.shm", u"table=sales\r\n");
  Result r = RunCommand(RunSchema, {"bad.shm", "--side", "source"});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "bad.shm:\n"
            "error:table define format is wrong,sales\nerror:when get table define\n"
            "error:when parse Schema\n");
  r = RunCommand(RunSchema, {"absent.shm", "--side", "target"});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err, std::string("absent.shm: ") + std::strerror(ENOENT) + "\nerror:" +
                       std::strerror(ENOENT) + "\n");
  // No s.shm is written in this test, yet the result is a usage error and not a failure to open
  // the file, so the arguments are checked first.
  for (const Args& args : {Args{"s.shm"}, Args{"s.shm", "--side", "all"}, Args{"s.shm", "--side"},
                           Args{"--side", "source"}, Args{"s.shm", "--side", "source", "--x"}}) {
    EXPECT_EQ(RunCommand(RunSchema, args).code, kExitUsage);
  }
}

// Nodes and the settings inside them come out sorted by name, so closed precedes north although it
// was added later. A forbidden node is listed like any other.
TEST_F(QuayctlTest, ShowMasksPasswordsUnlessRevealed) {
  WriteServerFile();
  const std::string common =
      "app=Central\n"
      "logfile=C:\\logs\\quay.log\n";
  Result r = RunCommand(RunShow, {});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  const std::string nodeTail =
      "datafile=\\north\\n.dat\n"
      "datafileex=C:\\ftp\\north\\n.dat\n"
      "descriptor=North shop\n";
  // The mask is eight asterisks for each of these passwords although their lengths differ, so the
  // output does not give the length away. The text around a password, such as the spaces in the
  // app's connect, stays as it is.
  EXPECT_EQ(r.out,
            "app=Central\n"
            "connect=Provider=PostgreSQL;User Id=quay;password =********;\n"
            "logfile=C:\\logs\\quay.log\n"
            "node=closed\n"
            "connect=Provider=SQLite;Data Source=n.db;Password=********;\n" +
                nodeTail +
                "ftp=quay:********:127.0.0.1:21:\n"
                "schemafile=\\north\\n.shm\n"
                "schemafileex=C:\\ftp\\north\\n.shm\n"
                "status=forbidden\n"
                "node=north\n"
                "connect=Provider=SQLite;Data Source=n.db;Password=********;\n" +
                nodeTail +
                "ftp=quay:********:127.0.0.1:21:\n"
                "schemafile=\\north\\n.shm\n"
                "schemafileex=C:\\ftp\\north\\n.shm\n"
                "status=active\n");
  // A path written with a backslash is accepted too and leads to the same file.
  r = RunCommand(RunShow, {"--reveal", ".\\quaycfg.app"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_NE(r.out.find("connect=Provider=PostgreSQL;User Id=quay;password = topsecret;\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("ftp=quay:s3cret:127.0.0.1:21:\n"), std::string::npos);
  EXPECT_EQ(r.out.find("********"), std::string::npos);
}

TEST_F(QuayctlTest, ShowFailures) {
  // The file and the system's reason come first on a line of their own, then the reader's text.
  const std::string absent = std::string(": ") + std::strerror(ENOENT) + "\n";
  Result r = RunCommand(RunShow, {"missing.app"});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err, "missing.app" + absent + "error:when open server file.missing.app" +
                       std::string("error:") + std::strerror(ENOENT) + "\n" +
                       std::filesystem::current_path().string() + "\n");
  r = RunCommand(RunShow, {});
  EXPECT_EQ(r.err.rfind("./quaycfg.app" + absent + "error:when open server file../quaycfg.app", 0),
            0u)
      << r.err;
  // This file is readable UTF-16 but starts with a node line where ServerFileText puts the app
  // first, and it is rejected as not being a server file.
  WriteText(u"node=" + Encipher(u"n") + u"\r\n");
  r = RunCommand(RunShow, {});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err, "./quaycfg.app:\nerror:I don't think it's server file\n");
  // Written as plain bytes without a byte-order mark, so it is refused for its format before its
  // lines matter.
  std::ofstream(dir_ / "plain.app") << "app=x\n";
  r = RunCommand(RunShow, {"plain.app"});
  EXPECT_EQ(r.err, "plain.app:\nerror: the file format is wrong\n");
  EXPECT_EQ(RunCommand(RunShow, {"a", "b"}).code, kExitUsage);
}

// Unlike show, which sorts, node prints the settings in an order of its own and leaves out the
// status. It applies the status instead, by refusing a forbidden node.
TEST_F(QuayctlTest, NodeLookup) {
  WriteServerFile();
  Result r = RunCommand(RunNode, {"north", "--user", "admin"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out,
            "ftp=quay:********:127.0.0.1:21:\n"
            "connect=Provider=SQLite;Data Source=n.db;Password=********;\n"
            "schemafile=\\north\\n.shm\n"
            "datafile=\\north\\n.dat\n"
            "descriptor=North shop\n"
            "schemafileex=C:\\ftp\\north\\n.shm\n"
            "datafileex=C:\\ftp\\north\\n.dat\n");
  r = RunCommand(RunNode, {"north", "--reveal"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "ftp=quay:s3cret:127.0.0.1:21:");

  r = RunCommand(RunNode, {"closed"});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err, "error:now the service is forbidden at this node:closed\n");
  // Node names are compared with their letter case, so North does not find north.
  r = RunCommand(RunNode, {"North"});
  EXPECT_EQ(r.err, "error: no this node:North\n");
  EXPECT_EQ(RunCommand(RunNode, {}).code, kExitUsage);
  EXPECT_EQ(RunCommand(RunNode, {"north", "--user"}).code, kExitUsage);

  // Comes last because the lookups above need the file. The first line names the path and the
  // system's reason, and the reader's own messages follow.
  std::filesystem::remove(dir_ / "quaycfg.app");
  r = RunCommand(RunNode, {"north"});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err.rfind("./quaycfg.app: " + std::string(std::strerror(ENOENT)) +
                            "\nerror: when initialize server\n"
                            "error:when open server file..\\quaycfg.app",
                        0),
            0u)
      << r.err;
}

// A node with transport=site is accepted without an ftp setting, and node then prints no ftp line
// and puts the transport at the end.
TEST_F(QuayctlTest, SiteTransportNodeIsWrittenAndShown) {
  std::istringstream lines(
      "app=A\nnode=dock\nconnect=Provider=SQLite;Data Source=d.db;\nschemafile=/d.shm\n"
      "schemafileex=/srv/d.shm\ndatafile=/d.dat\ndatafileex=/srv/d.dat\nstatus=active\n"
      "descriptor=Dock\ntransport=site\n");
  // RunWrite reads its lines from std::cin, so the stream's buffer is swapped for the duration of
  // the call. It is restored before the ASSERT, which would leave the test on failure and leave
  // std::cin pointing at the destroyed buffer of a local stream.
  std::streambuf* old = std::cin.rdbuf(lines.rdbuf());
  Result r = RunCommand(RunWrite, {});
  std::cin.rdbuf(old);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  r = RunCommand(RunNode, {"dock"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out,
            "connect=Provider=SQLite;Data Source=d.db;\n"
            "schemafile=/d.shm\n"
            "datafile=/d.dat\n"
            "descriptor=Dock\n"
            "schemafileex=/srv/d.shm\n"
            "datafileex=/srv/d.dat\n"
            "transport=site\n");
  EXPECT_NE(RunCommand(RunShow, {}).out.find("transport=site\n"), std::string::npos);

  std::istringstream bad("app=A\nnode=dock\ntransport=sftp\n");
  old = std::cin.rdbuf(bad.rdbuf());
  r = RunCommand(RunWrite, {});
  std::cin.rdbuf(old);
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err, "quayctl write: line 3: transport is ftp or site, not \"sftp\"\n");
}

TEST_F(QuayctlTest, ChangesRowsNodeIsWrittenAndShown) {
  std::istringstream lines(
      "app=A\nnode=dock\nftp=u:p:h:21:\nconnect=Provider=SQLite;Data Source=d.db;\n"
      "schemafile=/d.shm\nschemafileex=/srv/d.shm\ndatafile=/d.dat\ndatafileex=/srv/d.dat\n"
      "status=active\ndescriptor=Dock\nrows=changes\n");
  std::streambuf* old = std::cin.rdbuf(lines.rdbuf());
  Result r = RunCommand(RunWrite, {});
  std::cin.rdbuf(old);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  r = RunCommand(RunNode, {"dock"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // The leading line end in the search makes sure that the setting is a whole line and not the
  // tail of another one.
  EXPECT_NE(r.out.find("\nrows=changes\n"), std::string::npos) << r.out;
  EXPECT_NE(RunCommand(RunShow, {}).out.find("rows=changes\n"), std::string::npos);

  std::istringstream bad("app=A\nnode=dock\nrows=some\n");
  old = std::cin.rdbuf(bad.rdbuf());
  r = RunCommand(RunWrite, {});
  std::cin.rdbuf(old);
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err, "quayctl write: line 3: rows is all or changes, not \"some\"\n");
}

// Each input goes through both functions, which also shows that neither touches the other's
// format. The ftp mask replaces the second of the colon-separated fields. The connect mask goes by
// the whole key name, so Password and PWD match but Passwords does not. An empty password is left
// empty.
TEST(QuayctlMask, Table) {
  struct {
    std::u16string in, ftp, connect;
  } cases[] = {
      {u"u:p:h:21:", u"u:********:h:21:", u"u:p:h:21:"},
      {u"u::h:21:", u"u::h:21:", u"u::h:21:"},
      {u"u:p", u"u:********", u"u:p"},
      {u"nocolon", u"nocolon", u"nocolon"},
      {u"Password=a;PWD=b;x=1", u"Password=a;PWD=b;x=1", u"Password=********;PWD=********;x=1"},
      {u"Password=;", u"Password=;", u"Password=;"},
      {u"Passwords=a", u"Passwords=a", u"Passwords=a"},
      // An ODBC value in braces is masked whole, ";" and "}}" inside it included.
      {u"Driver={X Y};Pwd={a;b}}c};Uid=u", u"Driver={X Y};Pwd={a;b}}c};Uid=u",
       u"Driver={X Y};Pwd=********;Uid=u"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskFtpPassword(c.in), c.ftp) << ToUtf8(c.in);
    EXPECT_EQ(MaskConnectPassword(c.in), c.connect) << ToUtf8(c.in);
  }
}

// The program itself: dispatch, exit codes and usage lines.
Result RunProgram(const std::string& arguments) {
  // The arguments reach the shell as written, so spaces separate them. Error output is merged into
  // the normal output, which is why the tests below look for usage texts in r.out.
  return RunShell(std::string(QUAYCTL_PATH) + " " + arguments + " 2>&1");
}

// The exit codes are written as plain numbers because they are what a calling script sees. Asking
// for help succeeds with 0, while a missing or unknown command ends with 2.
TEST(QuayctlProgram, DispatchAndUsage) {
  Result r = RunProgram("encipher ab");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, ToUtf8(Encipher(u"ab")) + "\n");
  r = RunProgram("schema x.shm");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out.rfind("usage: quayctl schema FILE --side source|target|both\n", 0), 0u);
  r = RunProgram("frobnicate");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out.rfind("quayctl: unknown command \"frobnicate\"\nusage:\n", 0), 0u);
  EXPECT_EQ(RunProgram("").code, 2);
  r = RunProgram("help");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("  quayctl node LOCATION [--user U] [--reveal]\n"), std::string::npos);
}

TEST(QuayctlProgram, WriteNamesTheFileItCannotWrite) {
  // The doubled backslash leaves \n for the shell's printf to turn into a line end. quayctl is the
  // last command of the pipe, so the shell returns its exit code.
  const Result r = RunShell("printf 'app=x\\n' | " + std::string(QUAYCTL_PATH) +
                            " write /nonexistent-folder/quaycfg.app 2>&1");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "/nonexistent-folder/quaycfg.app: " + std::string(std::strerror(ENOENT)) +
                       "\nerror:" + std::strerror(ENOENT) + "\n");
}

}  // namespace
}  // namespace quay::quayctl

namespace quay::quayctl {
namespace {

// `key new` writes a random printable key to the key file, readable by its owner only, and
// never replaces one without --force.
TEST(QuayctlKeyTest, NewKeyIsRandomPrivateAndNeverReplacedUnasked) {
  quay::testing::TempDir dir;
  // The key's location depends on environment variables that the whole process shares, so the old
  // values are kept here and put back at the end.
  const std::string saved_dir = quay::testing::Env("QUAY_CONFIG_DIR");
  const std::string saved_key = quay::testing::Env("QUAY_CIPHER_KEY");
  // The folder etc does not exist yet, so the command has to create it along with the key file.
  setenv("QUAY_CONFIG_DIR", (dir / "etc").c_str(), 1);
  // With this variable unset, the key that ResolveCipherKeyText returns below cannot have come
  // from it.
  unsetenv("QUAY_CIPHER_KEY");
  const auto path = dir / "etc" / "cipher-key";
  // Opens the file anew on each call, so a replaced key is noticed, and returns its first line
  // without the line end.
  auto read = [&] {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
  };

  const Result made = RunCommand(RunKey, {"new"});
  EXPECT_EQ(made.code, kExitOk) << made.err;
  const std::string first = read();
  EXPECT_EQ(first.size(), 64u);
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (char c : first) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << first;
  EXPECT_EQ(made.out.find(first), std::string::npos) << "the key is never printed";
  // Masking with perms::all drops the set-id and sticky bits, so that just the read, write and
  // execute rights are compared: owner read and write, nothing for others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(ResolveCipherKeyText(), first);

  // The refusal has to name --force and leave the file as it was, since text enciphered with a
  // lost key could not be read again.
  const Result again = RunCommand(RunKey, {"new"});
  EXPECT_EQ(again.code, kExitFailed);
  EXPECT_NE(again.err.find("--force"), std::string::npos);
  EXPECT_EQ(read(), first);
  EXPECT_EQ(RunCommand(RunKey, {"new", "--force"}).code, kExitOk);
  EXPECT_NE(read(), first);
  EXPECT_EQ(RunCommand(RunKey, {"old"}).code, kExitUsage);

  // An empty saved value counts as not set, so the variable is removed and not set to an empty
  // text.
  if (saved_dir.empty())
    unsetenv("QUAY_CONFIG_DIR");
  else
    setenv("QUAY_CONFIG_DIR", saved_dir.c_str(), 1);
  if (!saved_key.empty()) setenv("QUAY_CIPHER_KEY", saved_key.c_str(), 1);
}

}  // namespace
}  // namespace quay::quayctl
