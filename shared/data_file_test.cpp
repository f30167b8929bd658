// The data file: the worked example byte for byte, round trips through both backends, the
// section rules and every malformed file the reader must stop at.
#include "shared/data_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "client/section_writer.h"
#include "server/record_writer.h"
#include "shared/db/db_error.h"
#include "shared/db/db_test_support.h"
#include "shared/db/ole_date.h"
#include "shared/db/recordset.h"
#include "shared/text.h"
#include "testing/field_builder.h"

namespace quay {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::Field;

// The worked example's table: id int, name varchar, code char(3), price double, made date.
TableDef Parts(const std::u16string& name = u"parts") {
  TableDef t;
  t.name = name;
  t.operation = u"insert";
  t.fields = {Field(u"id", u"int", 4, true), Field(u"name", u"varchar", 20),
              Field(u"code", u"char", 3), Field(u"price", u"double", 8),
              Field(u"made", u"date", 8)};
  return t;
}

// Appends the integer's bytes as they lie in memory, just as the writer hands its integers to
// fwrite.
void Put32(Bytes& b, int32_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  b.insert(b.end(), p, p + 4);
}

// Builds a section start by hand, 4 + 256 = 260 bytes, so that the expected bytes do not come from
// the writer under test. Like the writer, it cuts the name at 128 units and pads with zeros.
void PutName(Bytes& b, const std::u16string& name) {
  Put32(b, 0);
  Bytes field(256, 0);
  std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 128) * 2);
  b.insert(b.end(), field.begin(), field.end());
}

Bytes WorkedExampleBytes() {
  Bytes b;
  PutName(b, u"parts");
  // N counts the bytes behind it: 4 for id, 4 + 4 for the name's count and text, 3 * 2 for code,
  // and 8 each for price and made, which makes 34. The numbers are written with their lowest byte
  // first.
  const Bytes row = {0x22, 0, 0, 0,                                   // N = 34
                     7, 0, 0, 0,                                      // id
                     4, 0, 0, 0, 0x61, 0, 0x62, 0,                    // name "ab"
                     0x58, 0, 0x20, 0, 0x20, 0,                       // code "X  "
                     0, 0, 0, 0, 0, 0, 0xF8, 0x3F,                    // price 1.5
                     0, 0, 0, 0, 0x70, 0x94, 0xE2, 0x40};             // made 38051.5
  b.insert(b.end(), row.begin(), row.end());
  return b;
}

Bytes ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one walk over a file gave. After a failure, `sections` and `rows` still hold what was
// accepted before it.
struct Walked {
  int result = 0;
  int32_t firstWord = 0;
  std::u16string error;
  std::vector<std::u16string> sections;
  std::vector<std::vector<Value>> rows;  // decoded values, unassigned blobs as NULL
};

Walked Walk(const Bytes& bytes, const SchemaSet& schema) {
  testing::TempDir dir;
  const auto path = dir / "in.dat";
  {
    // The inner block closes the stream, so all bytes have reached the file before it is opened
    // for reading.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Walked w;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  w.result = WalkDataFile(
      f, schema,
      [&](const TableDef& t, std::u16string&) {
        w.sections.push_back(t.name);
        return 0;
      },
      [&](const TableDef& t, RowBuffer& row, std::u16string&) {
        std::vector<Value> values;
        for (const FieldDef& fd : t.fields) {
          Value v;
          // A false result means that nothing was assigned. Storing NULL keeps the value's index
          // equal to the field's index.
          if (!DecodeFieldValue(fd, row, v)) v = Value();
          values.push_back(v);
        }
        // Reached only when all fields were decoded. A DataFileError in the middle of a row leaves
        // this callback early, so a broken row is never counted.
        w.rows.push_back(values);
        return 0;
      },
      w.firstWord, w.error);
  std::fclose(f);
  return w;
}

class DataFileDbTest : public testing::DbFixture {};

// Follows one row from a table through the writer into a file, compares that file byte for byte,
// then sends it through the reader into a second table and queries the result.
TEST_P(DataFileDbTest, WorkedExampleIsExactly298BytesAndReadsBackIntoAnotherTable) {
  const testing::BackendKind& k = *GetParam();
  const std::u16string src = Table(u"src");
  const std::u16string dst = Table(u"dst");
  const std::u16string cols = u"id " + std::u16string(k.intType) + u", name " + k.varcharType +
                              u", code " + (IsPostgres() ? u"char(3)" : u"CHAR(3)") +
                              u", price " + k.doubleType + u", made " + k.dateType +
                              u", pic " + k.blobType;
  Create(src, cols);
  Create(dst, cols);
  // No value is given for pic, so it is NULL in the source; the section's schema does not name
  // that column either.
  conn_->Execute(u"INSERT INTO " + src + u" (id,name,code,price,made) VALUES "
                 u"(7, 'ab', 'X  ', 1.5, '2004-03-05 12:00:00')");

  testing::TempDir dir;
  const auto path = dir / "out.dat";
  TableDef table = Parts(src);
  {
    Recordset rs;
    rs.Open(table.BuildSelect(), *conn_, Recordset::CursorType::ForwardOnly);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::u16string error;
    ASSERT_EQ(WriteSection(table, f, rs, error), 0) << ToUtf8(error);
    std::fclose(f);
  }
  Bytes want = WorkedExampleBytes();
  // The section carries this test's table name in place of "parts".
  Bytes name(256, 0);
  std::memcpy(name.data(), src.data(), src.size() * 2);
  // Starts behind the 4-byte marker and replaces all 256 bytes of the name field, so nothing of
  // "parts" is left when the table's name is shorter.
  std::copy(name.begin(), name.end(), want.begin() + 4);
  const Bytes got = ReadFileBytes(path);
  // 260 bytes of section start, 4 of row length and 34 of row.
  ASSERT_EQ(got.size(), 298u);
  EXPECT_EQ(got, want);

  // Read it back the way the import does: AddNew, StoreFieldValue per field, Update.
  table.name = src;
  Recordset target;
  TableDef dstTable = Parts(dst);
  // The target is opened with one column more than the file carries. The loop below stores only
  // the fields of the file's schema, so pic gets no value from it.
  dstTable.fields.push_back(Field(u"pic", u"blob", 0));
  target.Open(dstTable.BuildSelect(), *conn_, Recordset::CursorType::Static);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  int32_t first = -1;
  std::u16string error;
  SchemaSet schema{table};
  ASSERT_EQ(WalkDataFile(f, schema, nullptr,
                         [&](const TableDef& t, RowBuffer& row, std::u16string&) {
                           // The key filter is built from the row before its fields are stored.
                           // The loop after it starts at the first field again, so the filter has
                           // to leave the row's cursor at the beginning.
                           EXPECT_EQ(t.BuildKeyFilter(row), u"id=7");
                           target.AddNew();
                           for (const FieldDef& fd : t.fields) StoreFieldValue(fd, row, target);
                           target.Update();
                           return 0;
                         },
                         first, error),
            0)
      << ToUtf8(error);
  std::fclose(f);
  target.Close();
  Recordset check;
  check.Open(u"SELECT id,name,code,price,made FROM " + dst, *conn_);
  ASSERT_FALSE(check.IsEOF());
  EXPECT_EQ(check.Fields().Item(u"id").Value(), Value::Int(7));
  EXPECT_EQ(check.Fields().Item(u"name").Value(), Value::Text(u"ab"));
  EXPECT_EQ(check.Fields().Item(u"code").Value(), Value::Text(u"X  "));
  EXPECT_EQ(check.Fields().Item(u"price").Value(), Value::Double(1.5));
  // The half is noon: day 38051 is 2004-03-05, and the inserted time was 12:00:00.
  EXPECT_EQ(check.Fields().Item(u"made").Value(), Value::Date(38051.5));
}

TEST_P(DataFileDbTest, NullsAndBlobsFollowTheWritersRules) {
  const testing::BackendKind& k = *GetParam();
  const std::u16string t = Table(u"t");
  Create(t, u"i " + std::u16string(k.intType) + u", v " + k.varcharType + u", c " + k.charType +
                u", b " + k.blobType + u", d " + k.dateType);
  conn_->Execute(u"INSERT INTO " + t + u" VALUES (NULL, NULL, NULL, NULL, NULL)");
  TableDef table;
  table.name = t;
  // The last field has a type the format does not know. It borrows the existing column i, so the
  // test shows that the type alone keeps it from adding bytes.
  table.fields = {Field(u"i", u"int", 4), Field(u"v", u"varchar", 50), Field(u"c", u"char", 2),
                  Field(u"b", u"blob", 0), Field(u"d", u"date", 8), Field(u"i", u"text", 0)};
  Recordset rs;
  rs.Open(u"SELECT i,v,c,b,d FROM " + t, *conn_);
  RowBuffer row;
  for (const FieldDef& f : table.fields) ExtractFieldValue(f, row, rs);
  // int 0 | varchar n=0 | char 2 zero units | blob n=0 | date 0.0 | "text": nothing.
  EXPECT_EQ(row.length(), 4 + 4 + 4 + 4 + 8);
  // With no NULL marks in this schema, a row of NULLs is 24 zero bytes, the same as a row of zeros
  // and empty texts.
  EXPECT_TRUE(std::all_of(row.data(), row.data() + row.length(), [](uint8_t b) { return b == 0; }));
}

// Runs each DataFileDbTest once per database, so both must give the same bytes and the same
// values.
INSTANTIATE_TEST_SUITE_P(Backends, DataFileDbTest,
                         ::testing::Values(&testing::SqliteKind(), &testing::PostgresKind()),
                         testing::BackendName);

// Sends each value through the encoder and back. `bytes` fixes the size on the way, which catches
// a wrong width or count even when the decoder would make the same mistake.
TEST(DataFileTest, ValuesEncodeAndDecodeByType) {
  struct Case {
    FieldDef field;
    Value in;
    Value out;           // NULL: nothing assigned
    int32_t bytes;
  };
  // A char of 3 takes 6 bytes whatever its text. Varchar and blob add a 4-byte count, so the blob
  // of three bytes takes 7 and the text cut at its zero unit takes 4 + 4 = 8. NULL comes back as
  // empty text from char and varchar, but as no assignment from a blob.
  const Case cases[] = {
      {Field(u"a", u"int", 4), Value::Int(-5), Value::Int(-5), 4},
      {Field(u"a", u"int", 4), Value::Double(42.0), Value::Int(42), 4},
      {Field(u"a", u"char", 3), Value::Text(u"abcdef"), Value::Text(u"abc"), 6},
      {Field(u"a", u"char", 3), Value::Text(u"a"), Value::Text(u"a"), 6},
      {Field(u"a", u"char", 3), Value(), Value::Text(u""), 6},
      {Field(u"a", u"varchar", 9), Value::Text(u"東京"), Value::Text(u"東京"), 8},
      {Field(u"a", u"varchar", 9), Value::Text(std::u16string(u"ab\0cd", 5)), Value::Text(u"ab"), 8},
      {Field(u"a", u"varchar", 9), Value(), Value::Text(u""), 4},
      {Field(u"a", u"double", 8), Value::Double(-0.1), Value::Double(-0.1), 8},
      {Field(u"a", u"date", 8), Value::Date(38051.5), Value::Date(38051.5), 8},
      {Field(u"a", u"blob", 0), Value::Blob({1, 0, 2}), Value::Blob({1, 0, 2}), 7},
      {Field(u"a", u"blob", 0), Value::Blob({}), Value(), 4},
      {Field(u"a", u"blob", 0), Value(), Value(), 4},
      {Field(u"a", u"Int", 4), Value::Int(1), Value(), 0},  // types compare exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.field.type + u" " + c.in.ToText()));
    RowBuffer row;
    EncodeFieldValue(c.field, c.in, row);
    EXPECT_EQ(row.length(), c.bytes);
    row.Rewind();
    Value v;
    const bool assigned = DecodeFieldValue(c.field, row, v);
    EXPECT_EQ(assigned, !c.out.IsNull());
    if (assigned) {
      EXPECT_EQ(v, c.out);
    }
    // The decoder must consume exactly what the encoder wrote; a byte left over would shift every
    // later field of a real row.
    EXPECT_EQ(row.remaining(), 0);
  }
}

TEST(DataFileTest, ValuesThatCannotTakeTheFieldsTypeAreRefused) {
  RowBuffer row;
  EXPECT_THROW(EncodeFieldValue(Field(u"a", u"int", 4), Value::Double(1.5), row), FieldValueError);
  // A whole number this time, but beyond INT32_MAX, so it is the range check that refuses it.
  EXPECT_THROW(EncodeFieldValue(Field(u"a", u"int", 4), Value::Double(3e9), row), FieldValueError);
  EXPECT_THROW(EncodeFieldValue(Field(u"a", u"double", 8), Value::Text(u"x"), row), FieldValueError);
  EXPECT_THROW(EncodeFieldValue(Field(u"a", u"blob", 0), Value::Int(1), row), FieldValueError);
  // The same row served all four attempts: a refusal comes before anything is appended, so no
  // half-written field is left behind.
  EXPECT_EQ(row.length(), 0);
}

TEST(DataFileTest, TextIsCutAndReadBetweenCharactersNeverInsideOne) {
  // These are the units D83D DE00; the next line names the two halves so that they can be used
  // apart.
  const std::u16string face = u"\U0001F600";  // two units
  const char16_t high = 0xD83D, low = 0xDE00;
  struct Case {
    const char* name;
    FieldDef field;
    std::u16string in;
    std::u16string out;
  };
  // In the first case the cut at 3 units falls inside the second emoji, so 2 units are written and
  // a zero unit follows. In the third, the last unit kept is x and not a high half, so the cut
  // stays at 1.
  const Case cases[] = {
      {"two emoji in three units keep one", Field(u"a", u"char", 3), face + face, face},
      {"a pair that fits stays", Field(u"a", u"char", 4), face + face, face + face},
      {"the cut before a pair", Field(u"a", u"char", 1), u"x" + face, u"x"},
      {"a lone high half is replaced", Field(u"a", u"varchar", 9),
       std::u16string{u'x', high}, u"x\uFFFD"},
      {"a lone low half is replaced", Field(u"a", u"char", 3), std::u16string{low, u'y'},
       u"\uFFFDy"},
      {"a pair in the wrong order is two replacements", Field(u"a", u"varchar", 9),
       std::u16string{low, high}, u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowBuffer row;
    EncodeFieldValue(c.field, Value::Text(c.in), row);
    row.Rewind();
    Value v;
    // Lone halves are replaced here, in the decoder; the encoder writes them as they are.
    ASSERT_TRUE(DecodeFieldValue(c.field, row, v));
    EXPECT_EQ(v, Value::Text(c.out));
  }
}

// Dates outside the range must be refused while writing, with a message that still shows the day
// that was meant.
TEST(DataFileTest, DatesOutsideWhatTheFileCarriesAreRefusedWithFieldAndReason) {
  struct Case {
    Value in;
    const char16_t* shown;
  };
  // The text is shown as given, while the dates are turned back from their OLE numbers. The case
  // at 23:00 checks that a negative number with a fraction still names its own day, and the last
  // one that a year may take five digits.
  const Case cases[] = {
      {Value::Text(u"0001-01-01"), u"0001-01-01"},
      {Value::Date(OleDateFromParts({1, 1, 1, 0, 0, 0, 0})), u"0001-01-01"},
      {Value::Date(OleDateFromParts({99, 12, 31, 23, 0, 0, 0})), u"0099-12-31"},
      {Value::Date(OleDateFromParts({10000, 1, 1, 0, 0, 0, 0})), u"10000-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.shown));
    RowBuffer row;
    try {
      EncodeFieldValue(Field(u"made", u"date", 8), c.in, row);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "written";
    } catch (const FieldValueError& e) {
      // The extraction reports it as "error:" + the text + a line end.
      EXPECT_EQ(u"error:" + e.text() + u"\n", u"error:the value " + std::u16string(c.shown) +
                                u" of field made cannot be written as date: a data file "
                                u"carries dates from 0100-01-01 to 9999-12-31\n");
    }
  }
  // The ends themselves travel.
  for (const DateParts& end : {DateParts{100, 1, 1, 0, 0, 0, 0},
                               DateParts{9999, 12, 31, 23, 59, 59, 999000}}) {
    RowBuffer row;
    // The last day is tried late in the evening, so the range must include the whole of it and not
    // just its midnight.
    EXPECT_NO_THROW(EncodeFieldValue(Field(u"made", u"date", 8),
                                     Value::Date(OleDateFromParts(end)), row));
  }
}

// Checks how sections are matched with tables by position, and how the first word and a changes
// header steer the walk.
TEST(DataFileTest, SectionRules) {
  const TableDef parts = Parts();
  TableDef empty;
  empty.name = u"empty";
  empty.fields = {Field(u"x", u"int", 4)};
  Bytes two = WorkedExampleBytes();
  PutName(two, u"empty");  // a last table without rows ends right after its name

  struct Case {
    const char* what;
    Bytes bytes;
    SchemaSet schema;
    int result;
    std::u16string error;
    size_t rows;
  };
  Bytes three = two;
  PutName(three, u"extra");
  // The first section is correct, so the name is refused only at the second table, after one row
  // was handed over.
  Bytes wrongName = WorkedExampleBytes();
  PutName(wrongName, u"other");
  Bytes emptyFirst;
  PutName(emptyFirst, u"parts");
  PutName(emptyFirst, u"empty");
  Bytes notZero;
  Put32(notZero, 5);
  // A changes file: the header (i32 -1, version 1, 16 id bytes) before the sections, and a
  // deleted key (i32 -N, N bytes) after a section's rows, which is no row.
  const auto header = [](int32_t version) {
    Bytes bytes;
    Put32(bytes, -1);
    Put32(bytes, version);
    // The walk checks the header's version but not its id, so any 16 bytes will do.
    bytes.insert(bytes.end(), 16, 0x5A);
    return bytes;
  };
  Bytes changes = header(1);
  const Bytes example = WorkedExampleBytes();
  changes.insert(changes.end(), example.begin(), example.end());
  Bytes withDeleted = changes;
  // The key is one int field holding 7, hence the length -4. Walk passes no callback for deleted
  // keys, so the walk reads over it and the row count stays 1.
  Put32(withDeleted, -4);
  Put32(withDeleted, 7);
  Bytes newerHeader = header(2);
  newerHeader.insert(newerHeader.end(), example.begin(), example.end());
  Bytes cutHeader = header(1);
  // 10 bytes are the first word and 6 of the 20 that should follow it, so the file ends before the
  // id is complete.
  cutHeader.resize(10);
  // `rows` counts what was handed over before the walk stopped, so a failing file can still show
  // 1. The empty file comes with an empty schema, which fails before any name is read; with a
  // table to match, the error would be a name cut short.
  const std::vector<Case> cases = {
      {"changes header", changes, {parts}, 0, u"", 1},
      {"a deleted key after the rows", withDeleted, {parts}, 0, u"", 1},
      {"a newer changes header", newerHeader, {parts}, -1,
       u"error:the datafile format is wrong: changes header version 2 (this program reads "
       u"version 1)\n", 0},
      {"a cut changes header", cutHeader, {parts}, -1,
       u"error:the datafile format is wrong: the file ends inside its changes header\n", 0},
      {"worked example", WorkedExampleBytes(), {parts}, 0, u"", 1},
      {"last table empty", two, {parts, empty}, 0, u"", 1},
      {"fewer sections than tables", WorkedExampleBytes(), {parts, empty}, 0, u"", 1},
      {"empty table then another", emptyFirst, {parts, empty}, 0, u"", 0},
      {"more sections than tables", three, {parts, empty}, -1,
       u"error:the datafile format is wrong\n", 1},
      {"empty file", {}, {}, -1, u"error:the datafile format is wrong\n", 0},
      {"different table", wrongName, {parts, empty}, -1,
       u"error:different table \n source is other\n target isempty\n", 1},
      {"first word not 0", notZero, {parts}, 0, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked w = Walk(c.bytes, c.schema);
    EXPECT_EQ(w.result, c.result);
    EXPECT_EQ(w.error, c.error);
    EXPECT_EQ(w.rows.size(), c.rows);
  }
  // A first word other than 0 is no failure: the result is 0 and the caller receives the word
  // itself.
  EXPECT_EQ(Walk(notZero, {parts}).firstWord, 5);
  const Walked w = Walk(WorkedExampleBytes(), {parts});
  ASSERT_EQ(w.rows.size(), 1u);
  EXPECT_EQ(w.rows[0][1], Value::Text(u"ab"));
  EXPECT_EQ(w.rows[0][2], Value::Text(u"X  "));
}

TEST(DataFileTest, ANameOfMoreThan128UnitsIsCutAndOneOfExactly128HasNoTerminator) {
  const std::u16string longName(130, u'n');
  TableDef t;
  t.name = std::u16string(128, u'n');
  Bytes b;
  PutName(b, longName);
  // 4 bytes of marker and 128 * 2 of name; the last 2 of the 130 units are dropped.
  EXPECT_EQ(b.size(), 260u);
  EXPECT_EQ(b[259], 'n' >> 8);
  // The reader must stop at 128 units by itself, as no zero unit ends the name, and then match it
  // with the table's 128.
  const Walked w = Walk(b, {t});
  EXPECT_EQ(w.result, 0) << ToUtf8(w.error);
}

TEST(DataFileTest, MalformedFilesStopWithAClearError) {
  const TableDef parts = Parts();
  auto with = [](Bytes b, std::initializer_list<uint8_t> tail) {
    b.insert(b.end(), tail);
    return b;
  };
  Bytes shortName;
  Put32(shortName, 0);
  // 100 of the name's 256 bytes.
  shortName.resize(4 + 100);
  Bytes header;
  PutName(header, u"parts");
  Bytes cutRow = header;
  // The frame is complete: N = 10 and 10 bytes follow. The fault lies inside, where the name
  // claims 4 bytes after its count and only 2 are left.
  Put32(cutRow, 10);
  cutRow.insert(cutRow.end(), {7, 0, 0, 0, 4, 0, 0, 0, 0x61, 0});
  // A second frame that announces 34 bytes and has 4, so the reader fails before any field is
  // decoded.
  const Bytes trailing = with(WorkedExampleBytes(), {0x22, 0, 0, 0, 7, 0, 0, 0});
  Bytes oddVarchar = header;
  // The row has its full 34 bytes, 8 written out and 26 zeros, so the odd count is the only thing
  // wrong with it.
  Put32(oddVarchar, 34);
  oddVarchar.insert(oddVarchar.end(), {7, 0, 0, 0, 3, 0, 0, 0});
  oddVarchar.resize(oddVarchar.size() + 26);
  Bytes negativeVarchar = header;
  Put32(negativeVarchar, 34);
  // FE FF FF FF, lowest byte first, is -2: an even number, so it is the sign that gets it refused.
  negativeVarchar.insert(negativeVarchar.end(), {7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF});
  negativeVarchar.resize(negativeVarchar.size() + 26);
  Bytes negativeN = header;
  Put32(negativeN, -4);
  // In a changes file a negative length is a mirror table's deleted key of that many bytes.
  Bytes changesNegativeN;
  Put32(changesNegativeN, -1);
  Put32(changesNegativeN, 1);
  changesNegativeN.resize(changesNegativeN.size() + 16);
  // The section from `negativeN` behind a changes header. The length -4 is now allowed, and the
  // error comes from the 4 key bytes that never follow.
  changesNegativeN.insert(changesNegativeN.end(), negativeN.begin(), negativeN.end());
  Bytes lowestN = header;
  // The one negative length that could not be negated; it is refused whatever kind of file it
  // stands in.
  Put32(lowestN, INT32_MIN);
  Bytes hugeN = header;
  // Claims 2147483647 bytes with 8 present. The size check refuses it before a buffer of that
  // length is filled.
  Put32(hugeN, 0x7FFFFFFF);
  hugeN.resize(hugeN.size() + 8);
  Bytes tornN = with(WorkedExampleBytes(), {0x22, 0});

  struct Case {
    const char* what;
    Bytes bytes;
    std::u16string error;
  };
  // The texts are compared whole, line end included, so a change of wording in the reader has to
  // be made here too.
  const Case cases[] = {
      {"name cut short", shortName, u"error:the datafile format is wrong: a table name is cut short\n"},
      {"row shorter than its fields", cutRow,
       u"error:the datafile format is wrong: a row is shorter than its fields\n"},
      {"row length beyond the file", trailing, u"error:when read data from file\n"},
      {"odd varchar count", oddVarchar,
       u"error:the datafile format is wrong: field name has the varchar count 3\n"},
      {"negative varchar count", negativeVarchar,
       u"error:the datafile format is wrong: field name has the varchar count -2\n"},
      {"negative row length", negativeN,
       u"error:the datafile format is wrong: a row length is negative\n"},
      {"deleted key cut short", changesNegativeN, u"error:when read data from file\n"},
      {"the lowest row length", lowestN,
       u"error:the datafile format is wrong: a row length is negative\n"},
      {"huge row length", hugeN, u"error:when read data from file\n"},
      {"torn row length", tornN,
       u"error:the datafile format is wrong: the file ends inside a row length\n"},
      {"torn first word", Bytes{0, 0},
       u"error:the datafile format is wrong: the file ends inside its first word\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked w = Walk(c.bytes, {parts});
    EXPECT_EQ(w.result, -1);
    EXPECT_EQ(w.error, c.error);
  }
}

TEST(DataFileTest, ARowIsNeverReadPastItsLength) {
  // Row 1 claims a varchar of 8 bytes but its N ends after 2 of them; row 2 is intact. The
  // reader must fail on row 1 instead of taking row 2's bytes.
  TableDef t;
  t.name = u"t";
  t.fields = {Field(u"v", u"varchar", 10)};
  Bytes b;
  PutName(b, u"t");
  // N = 6 covers the 4-byte count and 2 bytes of text, while the count itself says 8.
  Put32(b, 6);
  b.insert(b.end(), {8, 0, 0, 0, 0x61, 0});
  Put32(b, 8);
  b.insert(b.end(), {4, 0, 0, 0, 0x62, 0, 0x63, 0});
  const Walked w = Walk(b, {t});
  EXPECT_EQ(w.result, -1);
  // Row 2 is not delivered either: the walk ends at the first broken row and does not look for the
  // next frame.
  EXPECT_TRUE(w.rows.empty());
}

}  // namespace
}  // namespace quay
