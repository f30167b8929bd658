/*
 * Runs the schema reader and writer on real files in a temporary folder and compares fields,
 * written bytes and error texts. Most tests build a text, let the fixture put the byte-order mark
 * before its UTF-16 units and save it, then load it into set_ (one half of each line) or pair_
 * (both halves). The worked example is input and expected output at once, so reading and writing
 * are held to the same text. Later tests cover lines that are skipped, input that fails, and the
 * stack of messages a failure leaves behind.
 */
#include "shared/schema_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "shared/text.h"
#include "shared/utf16_file.h"
#include "testing/test_env.h"
#include "testing/worked_example.h"

namespace quay {
namespace {

// Holds two tables, sales with four fields and stock with one. The halves differ in the second
// field's name (shop against shop_code) and in the condition on amount, so a reader that took the
// wrong half would fail the comparisons.
constexpr const char16_t* kExample = quay::testing::kWorkedExampleSchema;

// The two bytes that open a UTF-16 little-endian file. WriteText puts them first; WriteBytes does
// not, so the tests of bad encodings call that one directly.
const std::string kMark = "\xFF\xFE";

// GoogleTest builds a new fixture for each test, so the set, the pair and the error start empty
// there, but they carry over from one load to the next inside a test.
class SchemaFileTest : public ::testing::Test {
 protected:
  // Writes raw bytes to a file in the temporary folder and returns its path.
  std::u16string WriteBytes(const std::string& bytes, const char* name = "test.shm") {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a reader gets the path. Opening truncates, so a second write under the default name
    // replaces the first file.
    std::ofstream(path, std::ios::binary) << bytes;
    return FromUtf8(path.string());
  }
  std::u16string WriteText(const std::u16string& text) {
    return WriteBytes(kMark + EncodeUtf16Le(text));
  }
  // Loads one half of `text`; returns the result and leaves the error in error_.
  int Load(const std::u16string& text, SchemaSide side) {
    // With a leftover text in place, a loader that appended to the error instead of replacing it
    // would fail the exact comparisons of the message tests.
    error_ = u"previous";
    return LoadSchema(WriteText(text), side, set_, error_);
  }
  int LoadPair(const std::u16string& text) {
    error_ = u"previous";
    return LoadSchema(WriteText(text), pair_, error_);
  }

  quay::testing::TempDir dir_;
  SchemaSet set_;
  SchemaPair pair_;
  std::u16string error_;
};

struct FieldExpect {
  const char16_t* name;
  const char16_t* type;
  int32_t length;
  const char16_t* keyFlag;
  const char16_t* condition;
};

// Compares by position, so the order of the fields counts. The size check has to be fatal because
// it keeps the index below inside the vector; it leaves only this helper, and the calling test
// goes on.
void ExpectFields(const TableDef& table, std::initializer_list<FieldExpect> expected) {
  ASSERT_EQ(table.fields.size(), expected.size()) << ToUtf8(table.name);
  size_t i = 0;
  for (const FieldExpect& e : expected) {
    const FieldDef& f = table.fields[i++];
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.type, e.type);
    EXPECT_EQ(f.length, e.length);
    EXPECT_EQ(f.keyFlag, e.keyFlag);
    EXPECT_EQ(f.condition, e.condition);
  }
}

TEST_F(SchemaFileTest, WorkedExampleAsSource) {
  ASSERT_EQ(Load(kExample, SchemaSide::Source), 0) << ToUtf8(error_);
  ASSERT_EQ(set_.size(), 2u);
  EXPECT_EQ(set_[0].name, u"sales");
  EXPECT_EQ(set_[0].operation, u"update_insert");
  ExpectFields(set_[0], {{u"sale_id", u"int", 4, u"key", u""},
                         {u"shop_code", u"char", 20, u"key", u""},
                         {u"amount", u"double", 8, u"", u"amount>0"},
                         {u"sold_at", u"date", 8, u"", u""}});
  EXPECT_TRUE(set_[0].fields[0].IsKey());
  EXPECT_FALSE(set_[0].fields[2].IsKey());
  EXPECT_EQ(set_[1].name, u"stock");
  EXPECT_EQ(set_[1].operation, u"insert");
  ExpectFields(set_[1], {{u"item", u"varchar", 50, u"", u""}});
}

TEST_F(SchemaFileTest, WorkedExampleAsTarget) {
  ASSERT_EQ(Load(kExample, SchemaSide::Target), 0) << ToUtf8(error_);
  ASSERT_EQ(set_.size(), 2u);
  EXPECT_EQ(set_[0].name, u"sales");
  EXPECT_EQ(set_[0].operation, u"update_insert");
  ExpectFields(set_[0], {{u"sale_id", u"int", 4, u"key", u""},
                         {u"shop", u"char", 20, u"key", u""},
                         {u"amount", u"double", 8, u"", u""},
                         {u"sold_at", u"date", 8, u"", u""}});
  ExpectFields(set_[1], {{u"item", u"varchar", 50, u"", u""}});
}

TEST_F(SchemaFileTest, EditorReadsAndWritesTheWorkedExampleByteForByte) {
  ASSERT_EQ(LoadPair(kExample), 0) << ToUtf8(error_);
  ASSERT_EQ(pair_.targets.size(), 2u);
  ASSERT_EQ(pair_.sources.size(), 2u);
  EXPECT_EQ(pair_.targets[0].fields.size(), 4u);
  EXPECT_EQ(pair_.sources[0].fields.size(), 4u);
  EXPECT_EQ(pair_.targets[1].fields.size(), 1u);
  EXPECT_EQ(pair_.targets[0].fields[1].name, u"shop");
  EXPECT_EQ(pair_.sources[0].fields[1].name, u"shop_code");
  // Checks the text in memory first, so a failure here lies in the formatting and not in the file
  // output tested below.
  EXPECT_EQ(SchemaText(pair_), kExample);

  // The editor creates the file and writes the mark, then WriteSchema the lines.
  const auto path = dir_ / "written.shm";
  {
    // The block closes the file before it is read back; until then part of the text could still
    // sit in the stdio buffer.
    UniqueFile file(std::fopen(path.c_str(), "wb"));
    ASSERT_TRUE(file);
    std::fwrite(kMark.data(), 1, 2, file.get());
    EXPECT_EQ(WriteSchema(file.get(), pair_), 0);
  }
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  // Exactly one mark is expected: if WriteSchema wrote its own as well, the file would be two
  // bytes longer than this.
  EXPECT_EQ(written, kMark + EncodeUtf16Le(kExample));
}

TEST_F(SchemaFileTest, WriteSchemaReportsAFullDisk) {
  ASSERT_EQ(LoadPair(kExample), 0) << ToUtf8(error_);
  // On Linux each write to this device fails with ENOSPC, which stands in for a full disk. Where
  // it cannot be opened the test is skipped.
  UniqueFile file(std::fopen("/dev/full", "wb"));
  if (!file) GTEST_SKIP() << "no /dev/full";
  // Without a buffer the failure shows at the write itself. With one, a short text could be
  // accepted and the error put off until a flush or the close.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  // Cleared so that the ENOSPC checked below can only come from the calls after this line.
  errno = 0;
  EXPECT_EQ(WriteSchema(file.get(), pair_), -1);
  EXPECT_EQ(errno, ENOSPC);
}

TEST_F(SchemaFileTest, FormatTableAndField) {
  TableDef table;
  table.name = u"t";
  table.operation = u"update";
  EXPECT_EQ(FormatTable(table), u"t,update");
  FieldDef field;
  field.name = u"n";
  field.type = u"int";
  field.length = -3;
  field.condition = u"n>0";
  // The empty key flag keeps its place, hence the two commas in a row, and the negative length is
  // written as it stands.
  EXPECT_EQ(FormatField(field), u"n,int,-3,,n>0");
}

TEST_F(SchemaFileTest, WriterKeepsUnevenHalvesLoadable) {
  // The editor keeps both halves aligned; a model that is not still writes every field it
  // holds and gives a file that loads again.
  ASSERT_EQ(LoadPair(kExample), 0);
  // After the two removals the field sold_at exists only in the target half and the table stock
  // only in the source half.
  pair_.sources[0].fields.pop_back();
  pair_.targets.pop_back();
  const std::u16string text = SchemaText(pair_);
  // A half with no definition is written as an empty one. The text ",,0,," still splits into five
  // items and a lone "," into two, the counts the reader asks for, so the file loads again.
  EXPECT_NE(text.find(u"field=sold_at,date,8,,:,,0,,\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"table=,:stock,insert\r\n"), std::u16string::npos);
  SchemaPair again;
  std::u16string error;
  EXPECT_EQ(LoadSchema(WriteText(text), again, error), 0) << ToUtf8(error);
  EXPECT_EQ(again.sources[1].name, u"stock");
}

TEST_F(SchemaFileTest, EncodingChecks) {
  const std::u16string wrong = u"error:the file format is wrong\nerror:when parse Schema\n";
  // The little-endian mark must come first and at least one byte must follow it: the mark alone
  // fails, while the mark with a line feed or a single odd byte loads as a schema without tables.
  // The explicit string lengths keep zero bytes that would otherwise end the literal.
  struct {
    const char* name;
    std::string bytes;
    int result;
  } cases[] = {
      {"utf8", "table=a,insert:a,insert\r\n", -1},
      {"big_endian_mark", "\xFE\xFF" + std::string("\0t", 2), -1},
      {"mark_only", kMark, -1},
      {"empty", "", -1},
      {"mark_and_line_feed", kMark + std::string("\n\0", 2), 0},
      {"mark_and_odd_byte", kMark + "x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string error = u"previous";
    SchemaSet set;
    EXPECT_EQ(LoadSchema(WriteBytes(c.bytes), SchemaSide::Source, set, error), c.result);
    if (c.result != 0) {
      EXPECT_EQ(error, wrong);
    }
    EXPECT_TRUE(set.empty());
  }
}

TEST_F(SchemaFileTest, MissingFileGivesTheSystemMessage) {
  std::u16string error;
  EXPECT_EQ(LoadSchema(FromUtf8((dir_ / "absent.shm").string()), SchemaSide::Source, set_, error),
            -1);
  // A missing file gives the system's text alone, without the "when parse Schema" line. The pair
  // reader is then called with this error still in place, so the second comparison also shows that
  // the old text is replaced.
  EXPECT_EQ(error, u"error:" + FromUtf8(std::strerror(ENOENT)) + u"\n");
  EXPECT_EQ(LoadSchema(FromUtf8((dir_ / "absent.shm").string()), pair_, error), -1);
  EXPECT_EQ(error, u"error:" + FromUtf8(std::strerror(ENOENT)) + u"\n");
}

TEST_F(SchemaFileTest, FolderInsteadOfFileFails) {
  std::u16string error;
  EXPECT_EQ(LoadSchema(FromUtf8(dir_.path().string()), SchemaSide::Source, set_, error), -1);
  // Only the prefix is compared, because the rest depends on the system's own message.
  EXPECT_EQ(error.substr(0, 6), u"error:");
}

TEST_F(SchemaFileTest, BackslashesSeparateFolders) {
  // Needed before the write, since an output stream creates a file but not its folder.
  std::filesystem::create_directory(dir_ / "sub");
  WriteBytes(kMark + EncodeUtf16Le(kExample), "sub/x.shm");
  // The path loaded below is relative, so it resolves only while the temporary folder is the
  // current one.
  quay::testing::ScopedCurrentDir here(dir_.path());
  std::u16string error;
  EXPECT_EQ(LoadSchema(u".\\sub\\x.shm", SchemaSide::Source, set_, error), 0) << ToUtf8(error);
  EXPECT_EQ(set_.size(), 2u);
}

TEST_F(SchemaFileTest, IgnoredLines) {
  // Mixes lines that are skipped without an error with one table and two fields that count. CR, LF
  // and both together, in either order, end a line, and the spaces around keywords and items are
  // dropped.
  const std::u16string text =
      u"field=early,int,4,,:early,int,4,,\r\n"  // before any table
      u"Table=Upper,insert:Upper,insert\r\n"    // keyword case differs
      u"no equals sign here\r\n"
      u"field=a,int,4,,:a,int,4,,x=1\r\n"  // two "=": the whole line vanishes
      u"other=1\r\n"
      u"\r\n   \r\n"
      u"  table = t , insert : s , update  \r\n"
      u"\n\rfield= f ,int, 4 ,key, :g,char,20 ,, a b \r"
      u"field=k,int,abc,,:k,int,20 ,,\n";
  ASSERT_EQ(Load(text, SchemaSide::Source), 0) << ToUtf8(error_);
  ASSERT_EQ(set_.size(), 1u);
  EXPECT_EQ(set_[0].name, u"s");
  EXPECT_EQ(set_[0].operation, u"update");
  // Trimming touches only the ends of an item, so the space inside "a b" stays.
  ExpectFields(set_[0], {{u"g", u"char", 20, u"", u"a b"}, {u"k", u"int", 20, u"", u""}});
  ASSERT_EQ(Load(text, SchemaSide::Target), 0) << ToUtf8(error_);
  EXPECT_EQ(set_[0].name, u"t");
  // The length "abc" holds no number and reads as 0 instead of failing the load.
  ExpectFields(set_[0], {{u"f", u"int", 4, u"key", u""}, {u"k", u"int", 0, u"", u""}});
}

// A "#" ends the whole file, not just its line. Field b keeps the condition in front of it, "b>0"
// without the trailing space, while field c and the table "more" are never seen.
TEST_F(SchemaFileTest, CommentCutsTheRestOfTheFile) {
  const std::u16string text =
      u"table=sales,insert:sales,insert\r\n"
      u"field=a,int,4,,:a,int,4,,\r\n"
      u"field=b,int,4,,:b,int,4,,b>0 # note\r\n"
      u"field=c,int,4,,:c,int,4,,\r\n"
      u"table=more,insert:more,insert\r\n";
  ASSERT_EQ(Load(text, SchemaSide::Source), 0);
  ASSERT_EQ(set_.size(), 1u);
  ExpectFields(set_[0], {{u"a", u"int", 4, u"", u""}, {u"b", u"int", 4, u"", u"b>0"}});
}

// The reader does not judge names or types: two tables t, two fields x and the type word "text"
// all load, in file order.
TEST_F(SchemaFileTest, RepeatedNamesAndUnknownTypesAreKept) {
  const std::u16string text =
      u"table=t,insert:t,insert\r\nfield=x,text,0,,:x,text,0,,\r\nfield=x,int,4,,:x,int,4,,\r\n"
      u"table=t,update:t,update\r\n";
  ASSERT_EQ(Load(text, SchemaSide::Source), 0);
  ASSERT_EQ(set_.size(), 2u);
  EXPECT_EQ(set_[0].operation, u"insert");
  EXPECT_EQ(set_[1].operation, u"update");
  ExpectFields(set_[0], {{u"x", u"text", 0, u"", u""}, {u"x", u"int", 4, u"", u""}});
}

TEST_F(SchemaFileTest, LoadEmptiesThePreviousSet) {
  ASSERT_EQ(Load(kExample, SchemaSide::Source), 0);
  // A text with only a line break is valid and holds no tables, so an empty set here means that
  // the load cleared the earlier one.
  ASSERT_EQ(Load(u"\r\n", SchemaSide::Source), 0);
  EXPECT_TRUE(set_.empty());
  ASSERT_EQ(LoadPair(kExample), 0);
  ASSERT_EQ(LoadPair(u"\r\n"), 0);
  EXPECT_TRUE(pair_.targets.empty());
  EXPECT_TRUE(pair_.sources.empty());
}

// Every message of the one-sided reader, with the lines each step adds.
struct MessageCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::u16string text;
  SchemaSide side;
  std::u16string error;
  size_t tables;  // what the set holds after the failure
};

// Inherits the file helpers and adds the parameter, so each case below runs as a test of its own
// with a new fixture.
class SchemaMessages : public SchemaFileTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(SchemaMessages, OneSided) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(Load(c.text, c.side), -1);
  EXPECT_EQ(error_, c.error);
  // The table being read when the load fails stays in the set. A bad first line therefore leaves
  // 1, and a bad third table after the example's two leaves 3.
  EXPECT_EQ(set_.size(), c.tables);
}

// The outermost message. Each level of the reader adds its line after the one from the level
// below, so this comes last.
const std::u16string kTail = u"error:when parse Schema\n";

// The expected texts run from the innermost cause outwards. A table half needs two items and a
// field half five; "a,int,4,,a in (1,2)" splits at the comma in the condition too and gives six.
INSTANTIATE_TEST_SUITE_P(
    All, SchemaMessages,
    ::testing::Values(
        MessageCase{"table_without_colon", u"table=sales\r\n", SchemaSide::Source,
                    u"error:table define format is wrong,sales\nerror:when get table define\n" +
                        kTail,
                    1},
        MessageCase{"table_two_colons", u"table=a,insert:b,insert:c\r\n", SchemaSide::Target,
                    u"error:table define format is wrong,a,insert:b,insert:c\n"
                    u"error:when get table define\n" +
                        kTail,
                    1},
        MessageCase{"empty_target_half", u"table=:sales,insert\r\n", SchemaSide::Target,
                    u"error:table Schema format is wrong,\nerror:when parse table Schema\n"
                    u"error:when get table define\n" +
                        kTail,
                    1},
        MessageCase{"source_half_three_items", u"table=a,insert:b,insert,x\r\n",
                    SchemaSide::Source,
                    u"error:table Schema format is wrong,b,insert,x\n"
                    u"error:when parse table Schema\nerror:when get table define\n" +
                        kTail,
                    1},
        MessageCase{"field_without_colon", u"table=t,insert:t,insert\r\nfield=a,int,4,,\r\n",
                    SchemaSide::Source,
                    u"error:the field define format is wrong,a,int,4,,\n"
                    u"error:when add table t's field\n" +
                        kTail,
                    1},
        MessageCase{"field_four_items",
                    u"table=t,insert:s,insert\r\nfield=a,int,4,,:a,int,4,key\r\n",
                    SchemaSide::Source,
                    u"error:field Schema format is wrong,a,int,4,key\n"
                    u"error:when parse field Schema,a,int,4,key\n"
                    u"error:when add table s's field\n" +
                        kTail,
                    1},
        MessageCase{"condition_with_comma",
                    u"table=t,insert:t,insert\r\nfield=a,int,4,,:a,int,4,,a in (1,2)\r\n",
                    SchemaSide::Source,
                    u"error:field Schema format is wrong,a,int,4,,a in (1,2)\n"
                    u"error:when parse field Schema,a,int,4,,a in (1,2)\n"
                    u"error:when add table t's field\n" +
                        kTail,
                    1},
        MessageCase{"second_table_fails_after_first",
                    std::u16string(kExample) + u"table=x:y\r\n", SchemaSide::Source,
                    u"error:table Schema format is wrong,y\nerror:when parse table Schema\n"
                    u"error:when get table define\n" +
                        kTail,
                    3}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST_F(SchemaFileTest, EachSideLooksOnlyAtItsHalf) {
  // The same text fails for the target side in the case empty_target_half above; here the empty
  // half is not looked at.
  EXPECT_EQ(Load(u"table=:sales,insert\r\n", SchemaSide::Source), 0) << ToUtf8(error_);
  ASSERT_EQ(set_.size(), 1u);
  EXPECT_EQ(set_[0].name, u"sales");
  const std::u16string text = u"table=t,insert:s,insert\r\nfield=a,int,4,,:a,int\r\n";
  EXPECT_EQ(Load(text, SchemaSide::Target), 0) << ToUtf8(error_);
  // The source half "a,int" has two items instead of five. The target load of the same file passed
  // because its own half is complete.
  EXPECT_EQ(Load(text, SchemaSide::Source), -1);
}

// The pair reader checks both halves, and its field messages say whether the target or the source
// table was being filled. A field line without a colon is reported under the target table.
TEST_F(SchemaFileTest, EditorMessages) {
  struct {
    const char* name;
    std::u16string text;
    std::u16string error;
  } cases[] = {
      {"target_field", u"table=t,insert:s,insert\r\nfield=a,int:a,int,4,,\r\n",
       u"error:field Schema format is wrong,a,int\nerror:when parse field Schema,a,int\n"
       u"error:when add target table t's field\n" +
           kTail},
      {"source_field", u"table=t,insert:s,insert\r\nfield=a,int,4,,:a,int\r\n",
       u"error:field Schema format is wrong,a,int\nerror:when parse field Schema,a,int\n"
       u"error:when add source table s's field\n" +
           kTail},
      {"field_value", u"table=t,insert:s,insert\r\nfield=a,int,4,,\r\n",
       u"error:the field define format is wrong,a,int,4,,\n"
       u"error:when add target table t's field\n" +
           kTail},
      {"target_table", u"table=t:s,insert\r\n",
       u"error:table Schema format is wrong,t\nerror:when parse table Schema\n"
       u"error:when get table define\n" +
           kTail},
      {"source_table", u"table=t,insert:s\r\n",
       u"error:table Schema format is wrong,s\nerror:when parse table Schema\n"
       u"error:when get table define\n" +
           kTail},
      {"table_value", u"table=t\r\n",
       u"error:table define format is wrong,t\nerror:when get table define\n" + kTail},
      {"format", u"", u"error:the file format is wrong\n" + kTail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty text marks the one case that needs a file without the mark, which LoadPair cannot
    // write.
    if (c.text.empty()) {
      error_ = u"previous";
      EXPECT_EQ(LoadSchema(WriteBytes("plain"), pair_, error_), -1);
    } else {
      EXPECT_EQ(LoadPair(c.text), -1);
    }
    EXPECT_EQ(error_, c.error);
  }
}

TEST_F(SchemaFileTest, OddBytesDoNotCrash) {
  std::string bytes = kMark;
  // The halves hold unpaired surrogates, which are not valid UTF-16. The name is expected back as
  // the same single unit, neither rejected nor replaced.
  bytes += EncodeUtf16Le(u"table=\xD800,insert:\xDC00,x\r\nfield=");
  bytes += std::string(1 << 20, 'a');  // a megabyte-long line of U+6161
  bytes += std::string("\0\0", 2) + "table=z";  // after a zero unit: not read
  bytes += "x";                                  // odd trailing byte
  std::u16string error;
  SchemaSet set;
  // The load fails because the long field value, 524288 units, has no colon. The table line before
  // it was read in full, so that table remains.
  EXPECT_EQ(LoadSchema(WriteBytes(bytes), SchemaSide::Source, set, error), -1);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].name, std::u16string(1, u'\xDC00'));
}

}  // namespace
}  // namespace quay
