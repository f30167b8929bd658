/*
 * Turns field values into the bytes of a data file and back, and frames those bytes as sections
 * and rows. EncodeFieldValue appends one value to a RowBuffer, which WriteRowFrame writes behind
 * its length. On the way in, WalkDataFile drives a DataFileReader through first word, section
 * names and frames, and its callbacks decode each row. A row names neither its fields nor their
 * types, so both sides must go through the same fields in the same order. Malformed bytes raise
 * DataFileError, which the walk turns into its error text; a value that does not fit its field
 * raises FieldValueError towards the encoder's caller.
 */
#include "shared/data_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/db/ole_date.h"
#include "shared/db/timestamp.h"
#include "shared/exact_field.h"
#include "shared/string_helpers.h"
#include "shared/text.h"

namespace quay {
namespace {

[[noreturn]] void CannotWrite(const FieldDef& field, const Value& value) {
  throw FieldValueError(u"the value " + value.MessageText() + u" of field " + field.name +
                        u" cannot be written as " + field.type);
}

// The text a char or varchar field carries for `value`; `storage` holds converted numbers.
std::u16string_view TextOf(const FieldDef& field, const Value& value, std::u16string& storage) {
  // The returned view may point into `storage`, so the caller keeps that string alive until the
  // bytes are appended. Text ends at its first zero unit because the reader stops there as well.
  switch (value.type()) {
    case Value::Type::Null: return {};
    case Value::Type::Text: return UpToZero(value.AsText());
    case Value::Type::Bytes: CannotWrite(field, value);
    default:
      storage = value.ToText();
      return storage;
  }
}

// NULL gives 0.0, which is what an unmarked number or date field writes for it. Text counts only
// in a date field and only when it parses as an ISO date: "2004-03-05" for a double field is
// refused.
double NumberOf(const FieldDef& field, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return 0.0;
    case Value::Type::Int: return value.AsInt();
    case Value::Type::Double:
    case Value::Type::Date: return value.AsDouble();
    // The exact kinds, read for a schema that names the exact types, as the old kinds were.
    case Value::Type::Int64: return static_cast<double>(value.AsInt64());
    case Value::Type::Decimal: return std::strtod(value.AsDecimal().c_str(), nullptr);
    case Value::Type::Bool: return value.AsBool() ? 1.0 : 0.0;
    case Value::Type::Timestamp: return OleDateFromTimestamp(value.AsInt64());
    case Value::Type::Text:
      if (field.type.kind() == FieldType::Date) {
        if (auto d = ParseIsoDate(ToUtf8(value.AsText()))) return *d;
      }
      CannotWrite(field, value);
    default: CannotWrite(field, value);
  }
}

// A zero unit ends a text inside its fixed width: the three units a, 0, 0 give "a". Copying with
// memcpy lets `p` have any alignment.
std::u16string UnitsUpToZero(const uint8_t* p, int32_t units) {
  std::u16string s(static_cast<size_t>(units), u'\0');
  if (units > 0) std::memcpy(s.data(), p, static_cast<size_t>(units) * 2);
  const size_t zero = s.find(u'\0');
  if (zero != std::u16string::npos) s.resize(zero);
  return s;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A value's text as the databases store it: a surrogate without its partner (an older writer
// cut a pair in two) becomes U+FFFD, so what is matched is what is stored.
std::u16string WholeCharacters(std::u16string s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
      // Steps over the low half as well; met alone in the next round, it would be replaced as
      // unpaired.
      ++i;
    } else if (IsHighSurrogate(s[i]) || IsLowSurrogate(s[i])) {
      s[i] = u'\uFFFD';
    }
  }
  return s;
}

// The first `units` units of `text`, one fewer when the last would be the first half of a
// surrogate pair: a "char" field is cut between characters, never inside one.
size_t CutAtCharacter(std::u16string_view text, size_t units) {
  if (units >= text.size()) return text.size();
  // Two emoji are D83D DE00 D83D DE00. Cut at 3 units, text[2] is a high half and text[3] its
  // partner, so 2 units stay. The early return above keeps text[units] in range.
  if (units > 0 && IsHighSurrogate(text[units - 1]) && IsLowSurrogate(text[units])) --units;
  return units;
}

// The date part of an OLE date of any size, for messages about dates outside the range.
std::u16string DayText(double oleDate) {
  // NaN and the infinities have no calendar day, and converting them to an integer below would be
  // undefined.
  if (!std::isfinite(oleDate)) return FromUtf8(std::to_string(oleDate));
  int32_t y = 0, m = 0, d = 0;
  // 25569 is the OLE day number of 1970-01-01, so 38051.5 becomes day 12482, which is 2004-03-05.
  // Truncating toward zero also suits negative OLE dates, where the fraction is the time of day
  // added to the day's magnitude: -1.25 is six o'clock on day -1.
  CivilFromDays(static_cast<int64_t>(std::trunc(oleDate)) - 25569, y, m, d);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return FromUtf8(text);
}

// A date is written only when the reader can give it back as it is.
void CheckDateRange(const FieldDef& field, const Value& value, double d) {
  // NULL is let through first, since it travels as 0.0 and not as a date of its own. The message
  // shows a text as it was given, a timestamp by its first ten characters, and other values by the
  // day computed from their number.
  if (value.IsNull() || OleDateInRange(d)) return;
  const std::u16string shown = value.type() == Value::Type::Text ? value.AsText()
                               : value.type() == Value::Type::Timestamp
                                   ? value.ToText().substr(0, 10)
                                   : DayText(d);
  throw FieldValueError(u"the value " + shown + u" of field " + field.name +
                        u" cannot be written as date: a data file carries dates "
                        u"from 0100-01-01 to 9999-12-31");
}

[[noreturn]] void BadCount(const FieldDef& field, int32_t n) {
  throw DataFileError(DataFileFormatWrong(u"field " + field.name + u" has the " + field.type +
                                          u" count " + DecimalText(n)));
}

}  // namespace

std::u16string DataFileFormatWrong(std::u16string_view what) {
  std::u16string text = u"error:the datafile format is wrong";
  if (!what.empty()) {
    text += u": ";
    text += what;
  }
  return text + u"\n";
}

// The base class is initialised before the member, so ToUtf8 has read `text` by the time it is
// moved from.
DataFileError::DataFileError(std::u16string text)
    : std::runtime_error(ToUtf8(text)), text_(std::move(text)) {}

FieldValueError::FieldValueError(std::u16string text)
    : std::runtime_error(ToUtf8(text)), text_(std::move(text)) {}

// ---- Values --------------------------------------------------------------------------------

void EncodeFieldValue(const FieldDef& field, const Value& value, RowBuffer& row) {
  // A field that carries NULL puts a mark ahead of its value, and a NULL ends with that mark. The
  // NULL handling further down therefore serves unmarked fields only, where a NULL int and a 0
  // become the same bytes.
  if (field.CarriesNull()) {
    AppendNullMark(row, value.IsNull());
    if (value.IsNull()) return;
  }
  switch (field.type.kind()) {
    case FieldType::Int: {
      int32_t v = 0;
      if (value.type() == Value::Type::Int) {
        v = value.AsInt();
      } else if (!value.IsNull()) {
        const double d = NumberOf(field, value);
        // NaN fails the first comparison because it differs from itself, 1.5 fails it by its
        // fraction, and 3e9 fails the range. These tests must come before the cast, which is
        // undefined for a number that does not fit.
        if (std::trunc(d) != d || d < INT32_MIN || d > INT32_MAX) CannotWrite(field, value);
        v = static_cast<int32_t>(d);
      }
      row.Append(&v, 4, false);
      return;
    }
    case FieldType::Char: {
      const int32_t units = field.length > 0 ? field.length : 0;
      std::u16string storage;
      const std::u16string_view text = TextOf(field, value, storage);
      // The field always fills its full width: the text is cut to fit and zero units make up the
      // rest. Two emoji in a char of 3 give copy = 2 and one zero unit, 6 bytes in all; NULL gives
      // copy = 0.
      const int32_t copy = static_cast<int32_t>(CutAtCharacter(text, static_cast<size_t>(units)));
      row.Append(text.data(), copy * 2, false);
      row.Append(nullptr, (units - copy) * 2, false);
      return;
    }
    case FieldType::Double: {
      const double d = NumberOf(field, value);
      row.Append(&d, 8, false);
      return;
    }
    case FieldType::Date: {
      const double d = NumberOf(field, value);
      CheckDateRange(field, value, d);
      row.Append(&d, 8, false);
      return;
    }
    case FieldType::Varchar: {
      std::u16string storage;
      const std::u16string_view text = TextOf(field, value, storage);
      // The count written ahead of the bytes is in bytes, not units: "ab" becomes the count 4 and
      // then 4 bytes.
      row.Append(text.data(), static_cast<int32_t>(text.size() * 2), true);
      return;
    }
    case FieldType::Blob:
      if (value.type() == Value::Type::Bytes) {
        row.Append(value.AsBytes().data(), static_cast<int32_t>(value.AsBytes().size()), true);
      } else if (value.IsNull()) {
        row.Append(nullptr, 0, true);
      } else {
        CannotWrite(field, value);
      }
      return;
    case FieldType::Int64:
    case FieldType::Decimal:
    case FieldType::Bool:
    case FieldType::Timestamp:
      EncodeExactValue(field.type.kind(), field.name, value, row);
      return;
    case FieldType::Unknown:
      return;  // no encoding: the field takes no bytes
  }
}

bool DecodeFieldValue(const FieldDef& field, RowBuffer& row, Value& out) {
  const bool marked = field.CarriesNull();
  if (marked && !ReadNullMark(row, field.name)) {
    out = Value();
    return true;  // NULL, assigned as NULL
  }
  switch (field.type.kind()) {
    case FieldType::Int:
      out = Value::Int(row.ReadInt32());
      return true;
    case FieldType::Char: {
      const int32_t units = field.length > 0 ? field.length : 0;
      // Doubling a larger length would overflow int32_t before Take could compare it with the row.
      if (units > INT32_MAX / 2) BadCount(field, units);
      // The whole width is taken even when the text ends early, so the cursor lands on the next
      // field.
      out = Value::Text(WholeCharacters(UnitsUpToZero(row.Take(units * 2), units)));
      return true;
    }
    case FieldType::Double:
      out = Value::Double(row.ReadDouble());
      return true;
    case FieldType::Date:
      out = Value::Date(row.ReadDouble());
      return true;
    case FieldType::Varchar: {
      const int32_t n = row.ReadInt32();
      // The count is in bytes and every unit has two, so 3 is as impossible as -2. Both are
      // refused before Take sees them.
      if (n < 0 || n % 2 != 0) BadCount(field, n);
      out = Value::Text(WholeCharacters(UnitsUpToZero(row.Take(n), n / 2)));
      return true;
    }
    case FieldType::Blob: {
      const int32_t n = row.ReadInt32();
      if (n < 0) BadCount(field, n);
      // Unmarked, NULL and an empty blob travel alike and leave the field alone; marked,
      // NULL has its own mark and an empty blob arrives empty.
      if (n == 0 && !marked) return false;
      const uint8_t* p = row.Take(n);
      out = Value::Blob(Value::Bytes(p, p + n));
      return true;
    }
    case FieldType::Int64:
    case FieldType::Decimal:
    case FieldType::Bool:
    case FieldType::Timestamp:
      out = DecodeExactValue(field.type.kind(), field.name, row);
      return true;
    case FieldType::Unknown:
      return false;
  }
  return false;
}

// ---- Writer --------------------------------------------------------------------------------

namespace {

// The writer's message for a failed write, with the system's reason.
std::u16string WriteFailed() { return u"error:when write file\n" + SystemErrorText(); }

}  // namespace

int WriteSectionHeader(std::FILE* file, const std::u16string& name, std::u16string& error) {
  const int32_t marker = 0;
  if (std::fwrite(&marker, 1, 4, file) != 4) {
    error = WriteFailed();
    return -1;
  }
  // Zeroed first, so a short name is padded. A name of 128 units or more fills the field and has
  // no terminator.
  char16_t nameField[kTableNameUnits] = {};
  const size_t units = std::min<size_t>(name.size(), kTableNameUnits);
  std::memcpy(nameField, name.data(), units * 2);
  if (std::fwrite(nameField, 1, kTableNameBytes, file) != kTableNameBytes) {
    error = WriteFailed();
    return -1;
  }
  return 0;
}

int WriteRowFrame(std::FILE* file, const RowBuffer& row, std::u16string& error) {
  // A row needs at least one byte: the reader takes a length of 0 for the marker of the next
  // section.
  const int32_t n = row.length();
  // One writer owns the file: the stream's lock, taken twice per row, is pure cost here.
  if (fwrite_unlocked(&n, 1, 4, file) != 4 ||
      (n > 0 && fwrite_unlocked(row.data(), 1, static_cast<size_t>(n), file) !=
                    static_cast<size_t>(n))) {
    error = WriteFailed();
    return -1;
  }
  return 0;
}

// ---- Reader --------------------------------------------------------------------------------

DataFileReader::DataFileReader(std::FILE* file, bool changesFile)
    : file_(file), changes_file_(changesFile) {
  // The stream is put back where it was, and counting starts from there, so a reader made in the
  // middle of a file still knows how many bytes are left. When ftell or the seek fails, `size_`
  // stays -1 and ReadNext skips its check against the file's end.
  const long here = std::ftell(file_);
  if (here >= 0 && std::fseek(file_, 0, SEEK_END) == 0) {
    size_ = std::ftell(file_);
    std::fseek(file_, here, SEEK_SET);
    position_ = here;
  }
}

int WriteChangesHeader(std::FILE* file, const uint8_t (&id)[kChangesIdBytes],
                       std::u16string& error) {
  const int32_t words[2] = {kChangesHeaderWord, kChangesHeaderVersion};
  if (std::fwrite(words, 1, sizeof words, file) != sizeof words ||
      std::fwrite(id, 1, kChangesIdBytes, file) != kChangesIdBytes) {
    error = WriteFailed();
    return -1;
  }
  return 0;
}

int WriteDeletedKeyFrame(std::FILE* file, std::string_view key, std::u16string& error) {
  // An empty key would be written as length 0, which reads as a section marker. The upper limit
  // keeps the cast and the negation within int32_t: a key of 4 bytes is written as -4.
  if (key.empty() || key.size() > static_cast<size_t>(INT32_MAX)) {
    error = u"error:a deleted key carries no bytes or too many\n";
    return -1;
  }
  const int32_t length = -static_cast<int32_t>(key.size());
  if (std::fwrite(&length, 1, 4, file) != 4 ||
      std::fwrite(key.data(), 1, key.size(), file) != key.size()) {
    error = WriteFailed();
    return -1;
  }
  return 0;
}

int DataFileReader::ReadFirstWord(int32_t& word, std::u16string& error) {
  word = 0;
  size_t got = std::fread(&word, 1, 4, file_);
  if (got == 4 && word == kChangesHeaderWord) {
    // The header's version and id; sections follow as in any data file.
    uint8_t rest[4 + kChangesIdBytes];
    const size_t header = std::fread(rest, 1, sizeof rest, file_);
    position_ += static_cast<int64_t>(got + header);
    if (header != sizeof rest) {
      error = std::ferror(file_) ? SystemErrorText()
                                 : DataFileFormatWrong(u"the file ends inside its changes header");
      return -1;
    }
    int32_t version = 0;
    std::memcpy(&version, rest, 4);
    if (version != kChangesHeaderVersion) {
      error = DataFileFormatWrong(u"changes header version " + DecimalText(version) +
                                  u" (this program reads version 1)");
      return -1;
    }
    // Set only once the version is accepted; from here on ReadNext takes negative lengths as
    // deleted keys. The word read next is the marker of the first section, in the place where an
    // ordinary file begins.
    changes_file_ = true;
    word = 0;
    got = std::fread(&word, 1, 4, file_);
  }
  position_ += static_cast<int64_t>(got);
  if (got == 4) return 0;
  if (std::ferror(file_)) {
    error = SystemErrorText();
    return -1;
  }
  // A changes file that stops right after its header arrives here too.
  if (got == 0) {
    word = 0;  // an empty file: the section loop answers it
    return 0;
  }
  error = DataFileFormatWrong(u"the file ends inside its first word");
  return -1;
}

int DataFileReader::ReadSectionName(const TableDef& table, std::u16string& error) {
  char16_t field[kTableNameUnits];
  const size_t got = std::fread(field, 1, kTableNameBytes, file_);
  position_ += static_cast<int64_t>(got);
  if (got != kTableNameBytes) {
    error = std::ferror(file_)
                ? SystemErrorText()
                : DataFileFormatWrong(u"a table name is cut short");
    return -1;
  }
  name_ = UnitsUpToZero(reinterpret_cast<const uint8_t*>(field), kTableNameUnits);
  if (name_ != table.name) {
    error = u"error:different table \n source is " + name_ + u"\n target is" + table.name + u"\n";
    return -1;
  }
  return 0;
}

DataFileReader::Next DataFileReader::ReadNext(RowBuffer& row, std::u16string& error) {
  int32_t n = 0;
  const size_t got = std::fread(&n, 1, 4, file_);
  position_ += static_cast<int64_t>(got);
  if (got != 4) {
    if (std::ferror(file_)) {
      error = SystemErrorText();
      return Next::Failed;
    }
    // The data may end only between frames; one to three bytes of a length are an error.
    if (got == 0) return Next::End;
    error = DataFileFormatWrong(u"the file ends inside a row length");
    return Next::Failed;
  }
  if (n == 0) return Next::Section;
  Next found = Next::Row;
  if (n < 0) {
    // INT32_MIN is refused even in a changes file, because it has no positive counterpart and
    // negating it would overflow.
    if (n == INT32_MIN || !changes_file_) {
      error = DataFileFormatWrong(u"a row length is negative");
      return Next::Failed;
    }
    n = -n;
    found = Next::Deleted;
  }
  row.Reset();
  // A length beyond the end of the file is a short read; it is not allocated first.
  if (size_ >= 0 && n > size_ - position_) {
    error += u"error:when read data from file\n";
    return Next::Failed;
  }
  position_ += n;
  if (!row.Fill(file_, n)) {
    error += u"error:when read data from file\n";
    return Next::Failed;
  }
  row.Rewind();
  return found;
}

int WalkDataFile(std::FILE* file, const SchemaSet& schema, const SectionCallback& onSection,
                 const RowCallback& onRow, int32_t& firstWord, std::u16string& error,
                 const RowCallback& onDeleted) {
  DataFileReader reader(file);
  if (reader.ReadFirstWord(firstWord, error) != 0) return -1;
  // The caller gets the word and decides what it means; no section is looked for.
  if (firstWord != 0) return 0;
  RowBuffer row;
  try {
    for (size_t index = 0;; ++index) {
      // Section i must belong to table i. Checking at the top refuses a marker after the last
      // table, and an empty schema at once, while a file with fewer sections than tables simply
      // ends in the row loop.
      if (index >= schema.size()) {
        error = DataFileFormatWrong();
        return -1;
      }
      const TableDef& table = schema[index];
      if (reader.ReadSectionName(table, error) != 0) return -1;
      if (onSection && onSection(table, error) != 0) return -1;
      for (;;) {
        const DataFileReader::Next next = reader.ReadNext(row, error);
        if (next == DataFileReader::Next::Failed) return -1;
        if (next == DataFileReader::Next::End) return 0;
        // The marker has been consumed already, so the next round starts directly with the
        // section's name.
        if (next == DataFileReader::Next::Section) break;
        if (next == DataFileReader::Next::Deleted) {
          if (onDeleted && onDeleted(table, row, error) != 0) return -1;
          continue;
        }
        // Unlike the other two callbacks, `onRow` is called without a test, so it must not be
        // empty.
        if (onRow(table, row, error) != 0) return -1;
      }
    }
  } catch (const DataFileError& e) {
    // Covers what the callbacks throw while decoding, not only the reader. Other exception types
    // pass through to the caller.
    error = e.text();
    return -1;
  }
}

}  // namespace quay
