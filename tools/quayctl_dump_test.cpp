/*
 * Builds schema and data files byte by byte in a temporary folder, runs the dump command on them
 * and compares its output, error text and exit code. The fixture writes the schema; a test joins a
 * section header and row bytes, stores them as d.dat and dumps that file. Because the bytes are
 * written by hand, the tests pin down the file format itself as well as the printed form. The
 * length word at the start of a row must match the bytes after it, so a changed field means a new
 * count.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shared/text.h"
#include "shared/utf16_file.h"
#include "testing/test_env.h"
#include "tools/quayctl_commands.h"
#include "tools/quayctl_test_support.h"

namespace quay::quayctl {
namespace {

// The constructor body writes s.shm once here_ has made the folder current, so tests can use bare
// file names. here_ is built from dir_ and must stay declared after it.
class DumpTest : public ::testing::Test {
 protected:
  DumpTest() : here_(dir_.path()) {
    // Target half: parts (id int key, name varchar, code char 3, price double, made date, pic
    // blob); the source half names its table "src" so --side source reads other sections.
    std::ofstream(dir_ / "s.shm", std::ios::binary)
        << "\xFF\xFE"
        << EncodeUtf16Le(u"table=parts,insert:src,insert\r\n"
                         u"field=id,int,4,key,:id,int,4,key,\r\n"
                         u"field=name,varchar,20,,:name,varchar,20,,\r\n"
                         u"field=code,char,3,,:code,char,3,,\r\n"
                         u"field=price,double,8,,:price,double,8,,\r\n"
                         u"field=made,date,8,,:made,date,8,,\r\n"
                         u"field=note,text,0,,:note,text,0,,\r\n"
                         u"field=pic,blob,0,,:pic,blob,0,,\r\n");
  }

  // Binary mode keeps the bytes as given. The temporary stream closes at the end of the statement,
  // so the file is complete before Dump reads it, and a second call replaces the first content.
  void WriteData(const std::string& bytes) {
    std::ofstream(dir_ / "d.dat", std::ios::binary) << bytes;
  }

  // A section starts with a zero word where a row has its length, then the table name in a
  // zero-filled field of 256 bytes, two bytes per unit. Only the low byte of a unit is stored, so
  // names must stay within units below 256.
  static std::string Section(const std::u16string& name) {
    std::string s(4, '\0');
    std::string field(256, '\0');
    for (size_t i = 0; i < name.size(); ++i) field[2 * i] = static_cast<char>(name[i]);
    return s + field;
  }

  Result Dump(Args args) { return RunCommand(RunDump, std::move(args)); }

  quay::testing::TempDir dir_;
  quay::testing::ScopedCurrentDir here_;
};

// N counts the bytes after itself: 4 for id, 4 + 4 for name, 6 for code, 8 for price, 8 for made
// and 4 + 4 for pic make 42. The counts before name and pic are in bytes, not characters. The note
// field has no bytes at all. The explicit size 46 is needed because the literal holds zero bytes,
// at which a plain conversion would stop.
const std::string kRow(
    "\x2A\x00\x00\x00"                   // N = 42
    "\x07\x00\x00\x00"                   // id 7
    "\x04\x00\x00\x00\x61\x00\x62\x00"   // name "ab"
    "\x58\x00\x20\x00\x00\x00"           // code "X "
    "\x9A\x99\x99\x99\x99\x99\xB9\x3F"   // price 0.1
    "\x00\x00\x00\x00\x70\x94\xE2\x40"   // made 2004-03-05 12:00
    "\x04\x00\x00\x00\x00\xFF\x10\xab",  // pic 00 ff 10 ab
    46);

TEST_F(DumpTest, PrintsEachSectionAndRowAsTheServerReadsIt) {
  // id 8, empty name, code of zero units, price 0, made 0, blob count 0.
  const std::string empty = std::string("\x22\x00\x00\x00\x08\x00\x00\x00", 8) +
                            std::string(4 + 6 + 8 + 8 + 4, '\0');
  WriteData(Section(u"parts") + kRow + empty);
  const Result r = Dump({"d.dat", "--schema", "s.shm"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The note field yields no column, while the empty blob still gets its tab, which is why the
  // last line ends in one. The code keeps its trailing space, and a date of 0 is the base day
  // 1899-12-30.
  EXPECT_EQ(r.out,
            "table=parts\n"
            "7\tab\tX \t0.1\t2004-03-05 12:00:00\t00ff10ab\n"
            "8\t\t\t0\t1899-12-30 00:00:00\t\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(DumpTest, AChangesFileShowsItsDeletedKeys) {
  // The changes header (-1, version 1, 16 id bytes), a row, and the deleted key id 9.
  const std::string header = std::string("\xFF\xFF\xFF\xFF\x01\x00\x00\x00", 8) +
                             std::string(16, 'i');
  // The word FC FF FF FF reads as -4, where a row would have a positive length. The key fields
  // alone follow, here id 9 in four bytes.
  const std::string deleted("\xFC\xFF\xFF\xFF\x09\x00\x00\x00", 8);
  WriteData(header + Section(u"parts") + kRow + deleted);
  const Result r = Dump({"d.dat", "--schema", "s.shm"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "table=parts\n"
            "7\tab\tX \t0.1\t2004-03-05 12:00:00\t00ff10ab\n"
            "deleted=9\n");
}

TEST_F(DumpTest, TheExactTypesAndTheNullMark) {
  std::ofstream(dir_ / "x.shm", std::ios::binary)
      << "\xFF\xFE"
      << EncodeUtf16Le(u"table=x,insert:x,insert\r\n"
                       u"field=big,int64,8,,:big,int64,8,,\r\n"
                       u"field=dec,decimal?,38,,:dec,decimal?,38,,\r\n"
                       u"field=s,varchar?,9,,:s,varchar?,9,,\r\n");
  // 8 bytes for big, 1 + 4 + 4 for dec and 1 + 4 + 2 for s make 24. The decimal travels as
  // one-byte characters, the varchar as two-byte units. The literal is split before "1.10" because
  // the hex escape would otherwise take in the digit 1.
  const std::string row(
      "\x18\x00\x00\x00"                           // N = 24
      "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"           // big 2^63 - 1
      "\x01\x04\x00\x00\x00" "1.10"                // dec: marked, "1.10"
      "\x01\x02\x00\x00\x00\x61\x00",              // s: marked, "a"
      28);
  // A NULL is its zero mark alone, with no count after it, so N is 8 + 1 + 1 = 10.
  const std::string nulls(
      "\x0A\x00\x00\x00"                           // N = 10
      "\x00\x00\x00\x00\x00\x00\x00\x80"           // big -2^63
      "\x00\x00",                                   // dec NULL, s NULL
      14);
  WriteData(Section(u"x") + row + nulls);
  const Result r = Dump({"d.dat", "--schema", "x.shm"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The largest and smallest 64-bit values would lose digits if they passed through a double, and
  // 1.10 must keep its last zero.
  EXPECT_EQ(r.out,
            "table=x\n"
            "9223372036854775807\t1.10\ta\n"
            "-9223372036854775808\t\\N\t\\N\n");
}

// The name in the data file is checked against the chosen half, so "parts" fails with the source
// side and "src" passes. The two runs also cover --schema= in one word and options placed before
// the file.
TEST_F(DumpTest, SideSourceComparesTheSourceNames) {
  WriteData(Section(u"parts") + kRow);
  Result r = Dump({"d.dat", "--schema=s.shm", "--side", "source"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "d.dat:\nerror:different table \n source is parts\n target issrc\n");
  WriteData(Section(u"src") + kRow);
  r = Dump({"--side", "source", "d.dat", "--schema", "s.shm"});
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(DumpTest, MalformedFilesPrintTheErrorAndExit1) {
  // N promises 42 bytes but 16 follow. The heading is printed before the row is read, so it is in
  // the output despite the failure.
  WriteData(Section(u"parts") + kRow.substr(0, 20));
  Result r = Dump({"d.dat", "--schema", "s.shm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "table=parts\n");
  EXPECT_EQ(r.err, "d.dat:\nerror:when read data from file\n");
  WriteData("");
  r = Dump({"d.dat", "--schema", "s.shm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "d.dat:\nerror:the datafile format is wrong: a table name is cut short\n");
  // A file that cannot be opened is named with the system's reason, the schema file as well.
  const std::string reason = std::strerror(ENOENT);
  // The wording comes from strerror because it can differ between C libraries.
  const std::string absent = ": " + reason + "\n";
  r = Dump({"absent.dat", "--schema", "s.shm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "absent.dat" + absent + "error:" + reason + "\n");
  // d.dat exists here; the schema is loaded first, so its error is the one shown. Only the start
  // of the message is compared.
  r = Dump({"d.dat", "--schema", "absent.shm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("absent.shm" + absent, 0), 0u) << r.err;
}

// No d.dat is written, so getting the usage code also shows that the arguments are checked before
// a file is opened.
TEST_F(DumpTest, UsageErrors) {
  for (const Args& a : {Args{"d.dat"}, Args{"d.dat", "--schema"}, Args{"--schema", "s.shm"},
                        Args{"d.dat", "--schema", "s.shm", "--side", "both"},
                        Args{"d.dat", "--schema", "s.shm", "--all"}}) {
    EXPECT_EQ(Dump(a).code, kExitUsage);
  }
}

}  // namespace
}  // namespace quay::quayctl
