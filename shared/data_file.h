// The data file (*.dat): table sections of rows that travel from a node to the central site.
//
// Layout (doc/data-file-format.md has the byte-level grammar): per table a 4-byte 0 marker and
// a 256-byte UTF-16LE name, then rows of a 4-byte length N and N bytes of field values in
// schema order. Writing: WriteSectionHeader, then per row EncodeFieldValue for each field and
// WriteRowFrame. Reading: DataFileReader (sections and rows) with DecodeFieldValue (one value).
// A reader never reads past a row's N bytes and stops at the first malformed part with an
// "error:" text. The format knows no database: moving values between a row and a record set
// is the extraction's (client/section_writer.h) and the import's (server/record_writer.h).
//
// A DataFileReader borrows its FILE; one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shared/db/value.h"
#include "shared/field_def.h"
#include "shared/row_buffer.h"
#include "shared/schema_set.h"
#include "shared/table_def.h"

namespace quay {

// A malformed row: its text is the complete "error:...\n" line to report.
// "error:the datafile format is wrong\n", or with ": " and what is wrong before the line end:
// the one spelling of the refusal of a malformed data file.
std::u16string DataFileFormatWrong(std::u16string_view what = {});

class DataFileError : public std::runtime_error {
 public:
  explicit DataFileError(std::u16string text);
  const std::u16string& text() const { return text_; }

 private:
  std::u16string text_;
};

// A value its field's type cannot carry (text in an int field, a date outside the range): its
// text names the value, the field and the type, without "error:" and line end.
class FieldValueError : public std::runtime_error {
 public:
  explicit FieldValueError(std::u16string text);
  const std::u16string& text() const { return text_; }

 private:
  std::u16string text_;
};

// Size of a section's name field in bytes, and in UTF-16 units.
inline constexpr int32_t kTableNameBytes = 256;
inline constexpr int32_t kTableNameUnits = 128;

// Decodes the value of `field` at the row's cursor. Returns false when nothing is assigned:
// a blob with n = 0, or a type without an encoding (nothing is read then). Throws
// DataFileError when the row is too short or a count is impossible.
bool DecodeFieldValue(const FieldDef& field, RowBuffer& row, Value& out);

// Appends the encoding of `value` for `field` (the writer's rules: NULL int, double and date
// as 0, NULL char as zero units, NULL varchar and blob as count 0). Throws FieldValueError
// when the value cannot take the field's type (text in an int field, a fraction in an int
// field).
void EncodeFieldValue(const FieldDef& field, const Value& value, RowBuffer& row);

// A section's start: the 0 marker and the 256-byte name (cut at 128 units). Returns 0, or -1
// with `error` replaced by "error:when write file\n" and the system's reason.
int WriteSectionHeader(std::FILE* file, const std::u16string& name, std::u16string& error);
// One row: its length and its bytes. Returns 0, or -1 with `error` replaced as above.
int WriteRowFrame(std::FILE* file, const RowBuffer& row, std::u16string& error);

// A changes file (written by a node that sends changed rows only) begins with a header before
// its first section: i32 -1, i32 version 1 and 16 bytes unique to the file. The node's sends
// may repeat their rows byte for byte (a value changed and changed back); the header keeps
// each file distinct, so the import ledger, which stores a file once, stores each of them.
// Readers before the header refuse the file ("the datafile format is wrong").
inline constexpr int32_t kChangesHeaderWord = -1;
inline constexpr int32_t kChangesHeaderVersion = 1;
inline constexpr int kChangesIdBytes = 16;
// Writes the header. Returns 0, or -1 with `error` replaced as WriteSectionHeader does.
int WriteChangesHeader(std::FILE* file, const uint8_t (&id)[kChangesIdBytes],
                       std::u16string& error);

// A key a node no longer has, in a "mirror" table's section after its rows: i32 -N and the N
// bytes of the key fields' values (N > 0). Returns 0, or -1 with `error` replaced as above.
int WriteDeletedKeyFrame(std::FILE* file, std::string_view key, std::u16string& error);

class DataFileReader {
 public:
  // What ReadNext found.
  enum class Next { Row, Deleted, Section, End, Failed };

  // `changesFile`: the file's changes header was read already (a reader made again to read
  // a section a second time).
  explicit DataFileReader(std::FILE* file, bool changesFile = false);

  // The file's first 4 bytes, after a changes header when there is one. Returns 0 and
  // `word` = 0 when sections follow (a 0 marker, or an empty file); 0 and the word when it is
  // not 0 (the file holds no sections); -1 with `error` replaced when the file cannot be read
  // or ends inside the word.
  int ReadFirstWord(int32_t& word, std::u16string& error);
  // Whether the file began with a changes header; only such a file carries deleted keys.
  bool changes_file() const { return changes_file_; }

  // Reads the section's 256-byte name and compares it with `table`'s name. Returns 0, or -1
  // with `error` replaced by the different-table message or the cut-short message.
  int ReadSectionName(const TableDef& table, std::u16string& error);
  // The name read by the last ReadSectionName (at most 128 units, up to the first 0 unit).
  const std::u16string& SectionName() const { return name_; }

  // Reads what follows a name or a row: Row (`row` holds the row's N bytes, rewound),
  // Deleted (in a changes file, a mirror table's deleted key: `row` holds its key fields'
  // bytes, rewound; elsewhere a negative length is Failed, as it always was),
  // Section (a 0 marker: the next section's name follows), End (the file ends here) or
  // Failed (`error` replaced, or for a short row appended to).
  Next ReadNext(RowBuffer& row, std::u16string& error);

 private:
  std::FILE* file_;
  int64_t size_ = -1;     // bytes in the file, -1 when it cannot be told (a pipe)
  int64_t position_ = 0;  // bytes read so far, counted rather than asked for per row
  bool changes_file_ = false;
  std::u16string name_;
};

// Reads a whole data file as the server does: the first word, then section i against table i
// of `schema` (by position, names compared), handing each row to `onRow` (the row rewound).
// `onSection`, when given, runs after each section's name was accepted. Returns 0 at the end
// of the data and -1 with `error` set on the first failure, including more sections than
// tables ("error:the datafile format is wrong\n"), a callback's -1 and a DataFileError thrown
// while decoding. `firstWord` receives the first word; when it is not 0 nothing else is read
// and the result is 0. `onDeleted`, when given, takes a changes file's deleted keys (the key
// fields' bytes, rewound); without it they are passed over.
using SectionCallback = std::function<int(const TableDef&, std::u16string&)>;
using RowCallback = std::function<int(const TableDef&, RowBuffer&, std::u16string&)>;
int WalkDataFile(std::FILE* file, const SchemaSet& schema, const SectionCallback& onSection,
                 const RowCallback& onRow, int32_t& firstWord, std::u16string& error,
                 const RowCallback& onDeleted = nullptr);

}  // namespace quay
