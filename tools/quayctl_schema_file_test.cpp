// quayctl schema write and schema check on real files in a temporary folder.
#include "tools/quayctl_schema_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "shared/schema_file.h"
#include "shared/text.h"
#include "shared/utf16_file.h"
#include "testing/test_env.h"
#include "tools/quayctl_commands.h"
#include "tools/quayctl_test_support.h"
#include "tools/schema_lines.h"

namespace quay::quayctl {
namespace {

using namespace std::string_literals;

// The worked example as the editor writes it, and as the text form gives it.
constexpr char kExample[] =
    "table=sales,update_insert:sales,update_insert\n"
    "field=sale_id,int,4,key,:sale_id,int,4,key,\n"
    "field=shop,char,20,key,:shop_code,char,20,key,\n"
    "field=amount,double,8,,:amount,double,8,,amount>0\n"
    "field=sold_at,date,8,,:sold_at,date,8,,\n"
    "table=stock,insert:stock,insert\n"
    "field=item,varchar,50,,:item,varchar,50,,\n";

// FF FE and the UTF-16LE units of `text`, every line feed written as CR LF.
std::string SchemaBytes(const std::string& text) {
  // The text is decoded before the loop, so a carriage return goes in as one 16-bit unit: "a\n"
  // becomes the units a, CR, LF and then the bytes 61 00 0D 00 0A 00 after the mark. The input
  // must hold bare line feeds, since a CR already there would be doubled.
  std::u16string units;
  for (char16_t c : FromUtf8(text)) {
    if (c == u'\n') units += u'\r';
    units += c;
  }
  return "\xFF\xFE" + EncodeUtf16Le(units);
}

// Gives each test a folder of its own as the current one. The commands get relative names such as
// "s.shm", while Bytes and Put go through dir_, and both must mean the same file.
class SchemaFileTest : public ::testing::Test {
 protected:
  SchemaFileTest() : here_(dir_.path()) {}

  // Calls SchemaWriteFrom directly because the command itself reads std::cin. That function has no
  // stream for standard output, so the output in the result is a fixed empty string.
  Result Write(const std::string& text, const std::string& path = "s.shm") {
    std::istringstream in(text);
    std::ostringstream err;
    const int code = SchemaWriteFrom(in, path, err);
    return {code, "", err.str()};
  }
  // Binary mode keeps CR LF and zero bytes as they are on disk. A missing file reads as an empty
  // string, so a comparison with non-empty bytes also shows that the file exists.
  std::string Bytes(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the caller's next step reads it.
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  // The order of these two members matters: dir_ is constructed first because here_ takes its
  // path, and here_ is destroyed first, while the folder still exists.
  quay::testing::TempDir dir_;
  quay::testing::ScopedCurrentDir here_;
};

TEST_F(SchemaFileTest, WriteGivesTheEditorsBytesAndReadsBackTheSameLines) {
  const Result written = Write(kExample);
  ASSERT_EQ(written.code, kExitOk) << written.err;
  EXPECT_EQ(Bytes("s.shm"), SchemaBytes(kExample));
  // The mask leaves just the read bit for others, the part of mode 0644 that lets another account,
  // such as the FTP server's, open the file.
  EXPECT_EQ(
      std::filesystem::status(dir_ / "s.shm").permissions() & std::filesystem::perms::others_read,
      std::filesystem::perms::others_read);

  // What `schema --side both` prints is what `schema write` reads.
  const Result both = RunCommand(RunSchema, {"s.shm", "--side", "both"});
  EXPECT_EQ(both.code, kExitOk) << both.err;
  EXPECT_EQ(both.out, kExample);
  // The second field is named shop in the target half and shop_code in the source half, so finding
  // shop_code shows that the right half was printed. The cut before "field=amount" leaves the
  // first table line and its two key fields.
  const Result source = RunCommand(RunSchema, {"s.shm", "--side", "source"});
  EXPECT_EQ(source.out.substr(0, source.out.find("field=amount")),
            "table=sales,update_insert\nfield=sale_id,int,4,key,\nfield=shop_code,char,20,key,\n");
  // The check accepts the example although shop and shop_code differ: field names may differ
  // between the halves, while different table names are reported as a problem.
  EXPECT_EQ(RunCommand(RunSchema, {"check", "s.shm"}).code, kExitOk);

  // Comments, blank lines, CR LF and spaces around items belong to the text form only.
  ASSERT_EQ(Write("# central tables\n\n  table = stock , insert : stock , insert \r\n"
                  "field= item ,varchar, 50 ,,: item ,varchar,50,,\n",
                  "t.shm")
                .code,
            kExitOk);
  // The comment and blank line are gone, the items are trimmed, and the CR that ended one input
  // line is not doubled: the bytes equal those of the tidy form.
  EXPECT_EQ(Bytes("t.shm"), SchemaBytes("table=stock,insert:stock,insert\n"
                                        "field=item,varchar,50,,:item,varchar,50,,\n"));
  // Empty input has no problems, so it is written as the two bytes of the mark and nothing else.
  ASSERT_EQ(Write("", "empty.shm").code, kExitOk);
  EXPECT_EQ(Bytes("empty.shm"), "\xFF\xFE");
}

TEST_F(SchemaFileTest, WriteRefusesWhatTheFormatCannotCarryAndKeepsTheOldFile) {
  // This content stands in for an earlier schema; each refused write below must leave these three
  // bytes untouched.
  Put("s.shm", "old");
  const std::string table = "table=t,insert:t,insert\n";
  // Line numbers count blank and comment lines too: in the case with "# note" the blank line is 1,
  // the note 2, the table 3 and the faulty field 4. The text with a zero byte is built with an
  // explicit length of 27, since a plain C string would end at the zero. The length 99999999999 is
  // all digits but lies above the limit of 2147483647.
  struct {
    std::string text;
    std::string error;  // the first line written to standard error
  } cases[] = {
      {"table=sales\n", "line 1: expected TARGET:SOURCE, two halves with one \":\""},
      {"table=a,insert:b,insert:c,insert\n", "line 1: expected TARGET:SOURCE"},
      {"table=t,insert,x:t,insert\n", "line 1: the target half needs NAME,OPERATION"},
      {"table=t,insert:t\n", "line 1: the source half needs NAME,OPERATION"},
      {"field=a,int,4,,:a,int,4,,\n", "line 1: a field line before the first table line"},
      {"Table=t,insert:t,insert\n", "line 1: expected a table=… or field=… line"},
      {"tables\n", "line 1: expected a table=… or field=… line"},
      {"\n# note\n" + table + "field=a,int,4,,a=1:a,int,4,,\n", "line 4: \"=\" cannot be carried"},
      {table + "field=a,int,4,,a>0 # positive:a,int,4,,\n", "line 2: \"#\" cannot be carried"},
      {table + "field=a,int,4,,b,c:a,int,4,,\n", "line 2: the target half needs NAME,TYPE,LENGTH"},
      {table + "field=a,int,4,,:a,int,4,\n", "line 2: the source half needs NAME,TYPE,LENGTH"},
      {table + "field=a,int,abc,,:a,int,4,,\n", "line 2: the target length \"abc\" is not"},
      {table + "field=a,int,-4,,:a,int,4,,\n", "line 2: the target length \"-4\" is not"},
      {table + "field=a,char,,,:a,char,4,,\n", "line 2: the target length \"\" is not"},
      {table + "field=a,char,4,,:a,char,99999999999,,\n", "line 2: the source length"},
      {table + "field=a\xFF,int,4,,:a,int,4,,\n", "line 2: the line is not UTF-8 text"},
      {table + std::string("field=a\0,int,4,,:a,int,4,,\n", 27), "line 2: a zero or carriage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result r = Write(c.text);
    EXPECT_EQ(r.code, kExitFailed);
    // Takes the first line of the errors and uses rfind with position 0 as a test for a prefix, so
    // a case may give just the start of its message.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')).rfind("quayctl schema write: " + c.error, 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find("quayctl schema write: s.shm not written\n"), std::string::npos);
    EXPECT_EQ(Bytes("s.shm"), "old");
  }
  // Every problem is listed, not only the first.
  const Result r = Write("field=a,int,4,,:a,int,4,,\n" + table + "field=b,int,x,,:b,int,4,,\n");
  EXPECT_EQ(r.err,
            "quayctl schema write: line 1: a field line before the first table line\n"
            "quayctl schema write: line 3: the target length \"x\" is not a decimal number from 0 "
            "to 2147483647\n"
            "quayctl schema write: s.shm not written\n");
  // A folder that does not exist is named with the reason.
  const Result missing = Write(table, "no/such/folder/s.shm");
  // A table without fields is accepted as text, so the failure here comes from creating the file.
  // The reason is the system's own wording, and therefore only the path before it is compared.
  EXPECT_EQ(missing.code, kExitFailed);
  EXPECT_EQ(missing.err.rfind("no/such/folder/s.shm: ", 0), 0u) << missing.err;
}

TEST_F(SchemaFileTest, CheckFindsWhatWouldFailLaterWithLineNumbers) {
  // An update_insert table needs a key field on the target side, so the cases that start with this
  // line give id as a key. Otherwise the missing key would be reported beside the problem under
  // test.
  const std::string sales = "table=sales,update_insert:sales,update_insert\n";
  struct {
    const char* name;
    std::string bytes;
    // An entry starts with a line number for a problem on a line, or with a space for one of the
    // whole file, matching the two forms that the command prints. Where both halves have the same
    // fault, as with the type "text", the same text is expected twice. In the "#" case the broken
    // field after the sign is not listed, because nothing beyond it is read.
    std::vector<std::string> problems;  // each line of standard error after "FILE:"
  } cases[] = {
      {"worked example", SchemaBytes(kExample), {}},
      {"empty schema", "\xFF\xFE\n\0"s, {}},
      {"different table names",
       SchemaBytes("table=sales,insert:sales_local,insert\nfield=a,int,4,,:a,int,4,,\n"),
       {"1: the halves carry different table names (target \"sales\", source \"sales_local\")"}},
      {"different types and char lengths",
       SchemaBytes(sales + "field=id,int,4,key,:id,double,8,key,\n"
                           "field=shop,char,20,,:shop,char,10,,\n"),
       {"2: the halves carry different types (target id int, source id double)",
        "3: the char lengths differ (target 20, source 10)"}},
      {"no key on the target side of an update",
       SchemaBytes(
           "table=prices,update:prices,update\nfield=item,varchar,50,,:item,varchar,50,key,\n"),
       {"1: table prices (update) has no key field on the target side"}},
      {"unknown type and operation",
       SchemaBytes("table=t,upsert:t,upsert\nfield=a,text,0,,:a,text,0,,\n"),
       {"1: the target operation \"upsert\" is none of insert, update, update_insert, mirror",
        "2: field a: the type \"text\" is none of", "2: field a: the type \"text\" is none of"}},
      {"a condition with = vanishes",
       SchemaBytes(sales + "field=id,int,4,key,:id,int,4,key,\nfield=n,int,4,,:n,int,4,,n=1\n"),
       {"3: more than one \"=\": the readers skip the whole line"}},
      {"a # cuts the file",
       SchemaBytes(sales + "field=id,int,4,key,:id,int,4,key, # the id\nfield=x,int,4,,:x\n"),
       {"2: \"#\": the readers ignore everything from here to the end of the file"}},
      {"broken halves",
       SchemaBytes("table=sales\nfield=a,int,4,:a,int,4,,\nTable=x,insert:x,insert\n"),
       {"1: target half: error:table define format is wrong,sales",
        "1: source half: error:table define format is wrong,sales",
        "2: target half: error:field Schema format is wrong,a,int,4,",
        "3: the key \"Table\" is neither table nor field: the readers skip the line"}},
      {"field before table",
       SchemaBytes("field=a,int,4,,:a,int,4,,\n"),
       {"1: a field line before the first table line: the readers skip it"}},
      {"UTF-8",
       std::string(kExample),
       {" error:the file format is wrong: the file is UTF-8 or ASCII text, not UTF-16LE"}},
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF" + std::string(kExample),
       {" error:the file format is wrong: the file is UTF-8 (it begins with EF BB BF)"}},
      {"UTF-16BE", "\xFE\xFF\0t"s, {" error:the file format is wrong: the file is UTF-16 big"}},
      {"UTF-16LE without the mark",
       EncodeUtf16Le(u"table=t,insert:t,insert\r\n"),
       {" error:the file format is wrong: the file looks like UTF-16LE without the byte order"}},
      {"only the mark", "\xFF\xFE", {" error:the file format is wrong: the file holds only the"}},
      {"empty file", "", {" error:the file format is wrong: the file is empty"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("c.shm", c.bytes);
    const Result r = RunCommand(RunSchema, {"check", "c.shm"});
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    // The counts must match before the loop indexes both lists, and this also catches a problem
    // that is reported without being expected.
    ASSERT_EQ(lines.size(), c.problems.size()) << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
      // The file name and colon are put before the expected text, so "1: the halves" is compared
      // as "c.shm:1: the halves".
      EXPECT_EQ(lines[i].rfind("c.shm:" + c.problems[i], 0), 0u) << lines[i];
    }
    // One problem of any kind is enough for the failing exit code, and the line on standard output
    // appears just for a file with none.
    EXPECT_EQ(r.code, c.problems.empty() ? kExitOk : kExitFailed);
    EXPECT_EQ(r.out, c.problems.empty() ? "c.shm: no problems found\n" : "");
  }
  // What the readers read but a transfer would refuse is told apart from what they cannot read.
  const auto mixed = CheckSchemaBytes(
      SchemaBytes("table=a,insert:b,insert\nfield=x,int,4,,:x,int,4,,\nField=y\n"));
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_TRUE(mixed[0].readable);   // line 1: different table names
  EXPECT_FALSE(mixed[1].readable);  // line 3: the readers skip it
  // With no such file the command stops at opening it and names the path, before any check of the
  // content.
  const Result absent = RunCommand(RunSchema, {"check", "absent.shm"});
  EXPECT_EQ(absent.code, kExitFailed);
  EXPECT_EQ(absent.err.rfind("absent.shm: ", 0), 0u);
  // The argument count is tested before anything is read, so the write with two names returns at
  // once instead of waiting on standard input.
  EXPECT_EQ(RunCommand(RunSchema, {"check"}).code, kExitUsage);
  EXPECT_EQ(RunCommand(RunSchema, {"write", "a", "b"}).code, kExitUsage);
}

}  // namespace
}  // namespace quay::quayctl
