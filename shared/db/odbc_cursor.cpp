#include "shared/db/odbc_cursor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "shared/db/decimal_text.h"
#include "shared/db/ole_date.h"
#include "shared/db/timestamp.h"
#include "shared/text.h"

namespace quay {
namespace {

using Reading = OdbcCursor::Reading;

// Texts and bytes are asked for in pieces of this many bytes: most values fit one piece, and a
// large one costs a piece per call however large it is.
constexpr size_t kPieceBytes = 64 * 1024;

// `datesAsText`: the driver's date structure loses what the value holds (psqlODBC's of a
// timestamptz, its zone), so dates are read as the driver's text.
Reading ReadingOf(SQLSMALLINT sqlType, bool isUnsigned, bool datesAsText) {
  switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
      return Reading::Integer;
    // An unsigned 64-bit value may not fit a signed one: its digits are kept exactly.
    case SQL_BIGINT:
      return isUnsigned ? Reading::DecimalText : Reading::Integer;
    case SQL_BIT:
      return Reading::Bit;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return Reading::Double;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return Reading::DecimalText;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIMESTAMP:
      return datesAsText ? Reading::DateText : Reading::DateStruct;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return Reading::Bytes;
    default:
      return Reading::Text;
  }
}

Value::Type TagOf(SQLSMALLINT sqlType, Reading reading, bool exact) {
  switch (reading) {
    case Reading::Integer:
      return sqlType == SQL_BIGINT && exact ? Value::Type::Int64 : Value::Type::Int;
    case Reading::Bit:
      return exact ? Value::Type::Bool : Value::Type::Int;
    case Reading::Double:
      return Value::Type::Double;
    case Reading::DecimalText:
      if (sqlType == SQL_BIGINT) return exact ? Value::Type::Int64 : Value::Type::Double;
      return exact ? Value::Type::Decimal : Value::Type::Double;
    case Reading::DateText:
    case Reading::DateStruct:
      return exact ? Value::Type::Timestamp : Value::Type::Date;
    case Reading::Bytes:
      return Value::Type::Bytes;
    case Reading::Text:
    case Reading::Utf8Text:
      break;
  }
  return Value::Type::Text;
}

// A decimal as drivers write it, in the plain form of IsDecimalText: some leave out the 0
// before the point (".5", "-.5").
void MakePlainDecimal(std::string& text) {
  const size_t point = text.find('.');
  if (point == 0 || (point == 1 && text.front() == '-')) text.insert(point, 1, '0');
}

// The timestamp of a driver's date structure; nothing for a day the calendar lacks, a year
// outside 1 to 9999 or a fraction finer than a microsecond.
std::optional<int64_t> TimestampOf(const SQL_TIMESTAMP_STRUCT& ts) {
  if (ts.year < 1 || ts.year > 9999 || ts.month < 1 || ts.month > 12 || ts.day < 1 ||
      ts.hour > 23 || ts.minute > 59 || ts.second > 59 || ts.fraction % 1000 != 0) {
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(ts.year, ts.month, ts.day) - DaysFromCivil(1, 1, 1);
  int32_t y = 0, m = 0, d = 0;
  CivilFromDays(days + DaysFromCivil(1, 1, 1), y, m, d);
  if (d != ts.day || m != ts.month) return std::nullopt;  // 31 April
  const int64_t seconds = ((days * 24 + ts.hour) * 60 + ts.minute) * 60 + ts.second;
  return seconds * 1000000 + ts.fraction / 1000;
}


// A block holds at most this many bytes of slots, and between these many rows: enough rows
// that a fetch costs little per row, few enough that a wide row does not take much memory.
constexpr size_t kBlockBytes = 2 * 1024 * 1024;
constexpr size_t kMinBlockRows = 16;
constexpr size_t kMaxBlockRows = 1024;

// The C type a column is bound as in a block, the bytes of its slot and, for texts and bytes,
// how many of them a value may fill (0 for the types of fixed size). Texts and bytes get a
// slot that holds most values whole; a longer one is read again from its row.
struct SlotShape {
  SQLSMALLINT cType;
  size_t width;
  size_t room;
};

SlotShape ShapeOf(Reading reading) {
  switch (reading) {
    case Reading::Integer:
    case Reading::Bit:
      return {SQL_C_SBIGINT, sizeof(int64_t), 0};
    case Reading::Double:
      return {SQL_C_DOUBLE, sizeof(double), 0};
    case Reading::DateStruct:
      return {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), 0};
    case Reading::DecimalText:
      return {SQL_C_CHAR, 96, 95};
    case Reading::DateText:
      return {SQL_C_CHAR, 64, 63};
    case Reading::Bytes:
      return {SQL_C_BINARY, 256, 256};
    case Reading::Utf8Text:
      return {SQL_C_CHAR, 512, 511};
    case Reading::Text:
      break;
  }
  return {SQL_C_WCHAR, 256 * sizeof(SQLWCHAR), 255 * sizeof(SQLWCHAR)};
}

// The values as the native engines give them, from what the driver handed over.

Value IntegerValue(int64_t v, const ColumnInfo& info) {
  if (info.type == Value::Type::Bool) return Value::Bool(v != 0);
  // Within 32 bits an int, beyond a 64-bit integer (or, without the exact kinds, a double).
  if (v >= INT32_MIN && v <= INT32_MAX) return Value::Int(static_cast<int32_t>(v));
  if (info.type == Value::Type::Int64) return Value::Int64(v);
  return Value::Double(static_cast<double>(v));
}

Value DecimalValue(std::string text, const ColumnInfo& info) {
  MakePlainDecimal(text);
  if (info.type == Value::Type::Int64) {
    // An unsigned 64-bit integer: as a signed one when it fits, else its digits.
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0 && *end == 0) {
      if (v >= INT32_MIN && v <= INT32_MAX) return Value::Int(static_cast<int32_t>(v));
      return Value::Int64(v);
    }
    return Value::Decimal(text);
  }
  if (info.type == Value::Type::Decimal && IsDecimalText(text)) return Value::Decimal(text);
  if (info.type == Value::Type::Double) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str()) return Value::Double(v);
  }
  return Value::Text(FromUtf8(text));  // "NaN" and the like: the writer names it
}

Value DateTextValue(const std::string& text, const ColumnInfo& info) {
  if (info.type == Value::Type::Timestamp) {
    if (auto micros = ParseTimestamp(text)) return Value::Timestamp(*micros);
  } else if (auto date = ParseIsoDate(text)) {
    return Value::Date(*date);
  }
  return Value::Text(FromUtf8(text));  // infinity, BC dates
}

Value DateStructValue(const SQL_TIMESTAMP_STRUCT& ts, const ColumnInfo& info) {
  if (std::optional<int64_t> micros = TimestampOf(ts)) {
    if (info.type == Value::Type::Timestamp) return Value::Timestamp(*micros);
    return Value::Date(OleDateFromTimestamp(*micros));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%09u", ts.year, ts.month,
                ts.day, ts.hour, ts.minute, ts.second, static_cast<unsigned>(ts.fraction));
  return Value::Text(FromUtf8(text));  // a date the timestamp cannot carry: the writer names it
}

Value WideTextValue(const unsigned char* data, size_t bytes) {
  std::u16string text(bytes / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * sizeof(char16_t));
  return Value::Text(std::move(text));
}

Value BytesValue(const unsigned char* data, size_t bytes) {
  return Value::Blob(Value::Bytes(data, data + bytes));
}

}  // namespace

OdbcCursor::OdbcCursor(std::u16string driver, OdbcHandle stmt, const Options& options)
    : fetch_(options.fetch), driver_(std::move(driver)), stmt_(std::move(stmt)) {
  SQLSMALLINT count = 0;
  if (!OdbcOk(SQLNumResultCols(stmt_.get(), &count))) Fail(u"");
  columns_.resize(static_cast<size_t>(count));
  readings_.resize(columns_.size());
  for (SQLUSMALLINT i = 0; i < static_cast<SQLUSMALLINT>(count); ++i) {
    std::array<SQLWCHAR, 512> name{};
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!OdbcOk(SQLDescribeColW(stmt_.get(), i + 1, name.data(),
                                static_cast<SQLSMALLINT>(name.size()), &nameLength, &sqlType, &size,
                                &digits, &nullable))) {
      Fail(u"");
    }
    SQLLEN isUnsigned = SQL_FALSE;
    SQLColAttributeW(stmt_.get(), i + 1, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);
    ColumnInfo& c = columns_[i];
    c.name.assign(reinterpret_cast<const char16_t*>(name.data()),
                  std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0)),
                                   name.size() - 1));
    readings_[i] = ReadingOf(sqlType, isUnsigned == SQL_TRUE, options.datesAsText);
    if (readings_[i] == Reading::Text && options.textAsUtf8) readings_[i] = Reading::Utf8Text;
    c.type = TagOf(sqlType, readings_[i], options.exact);
    c.fixedChar = sqlType == SQL_CHAR || sqlType == SQL_WCHAR;
    c.engineType = static_cast<uint32_t>(static_cast<uint16_t>(sqlType));
  }
  if (columns_.empty()) done_ = true;
}

void OdbcCursor::Fail(const std::u16string& what) const { throw OdbcError(driver_, what, stmt_); }

void OdbcCursor::Position(size_t index) {
  if (!OdbcOk(SQLSetPos(stmt_.get(), static_cast<SQLSETPOSIROW>(index + 1), SQL_POSITION,
                        SQL_LOCK_NO_CHANGE))) {
    Fail(u"cannot go to a row of the block");
  }
}

bool OdbcCursor::DriverFetchesBlocks(SQLHDBC dbc) {
  SQLUINTEGER extensions = 0;
  if (!OdbcOk(SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr))) {
    return false;
  }
  const SQLUINTEGER needed = SQL_GD_ANY_COLUMN | SQL_GD_BLOCK | SQL_GD_BOUND;
  return (extensions & needed) == needed;
}

void OdbcCursor::DescribeBases() {
  tables_.assign(columns_.size(), u"");
  std::vector<std::u16string>& tables = tables_;
  for (size_t i = 0; i < columns_.size(); ++i) {
    std::array<SQLWCHAR, 512> text{};
    SQLSMALLINT length = 0;
    auto attribute = [&](SQLUSMALLINT field) {
      length = 0;
      if (!OdbcOk(SQLColAttributeW(
              stmt_.get(), static_cast<SQLUSMALLINT>(i + 1), field, text.data(),
              static_cast<SQLSMALLINT>(text.size() * sizeof(SQLWCHAR)), &length, nullptr))) {
        return std::u16string();
      }
      const size_t n =
          std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) / sizeof(SQLWCHAR),
                           text.size() - 1);
      return std::u16string(reinterpret_cast<const char16_t*>(text.data()), n);
    };
    tables[i] = attribute(SQL_DESC_BASE_TABLE_NAME);
    // psqlODBC names the table only as the result's (it does not parse the statement).
    if (tables[i].empty()) tables[i] = attribute(SQL_DESC_TABLE_NAME);
    columns_[i].baseColumn = tables[i].empty() ? u"" : attribute(SQL_DESC_BASE_COLUMN_NAME);
    if (!tables[i].empty()) columns_[i].baseTable = QuoteIdentifier(tables[i]);
  }
}

void OdbcCursor::DescribeKeys(SQLHDBC dbc) {
  const std::vector<std::u16string>& tables = tables_;
  // The primary key of each base table, through the catalog function every driver has.
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (tables[i].empty() || (i > 0 && tables[i] == tables[i - 1])) continue;
    OdbcHandle keys(SQL_HANDLE_STMT, dbc);
    std::u16string table = tables[i];
    if (!OdbcOk(SQLPrimaryKeysW(keys.get(), nullptr, 0, nullptr, 0,
                                reinterpret_cast<SQLWCHAR*>(table.data()),
                                static_cast<SQLSMALLINT>(table.size())))) {
      continue;  // a driver without it: the record set then finds rows by all their values
    }
    std::vector<std::u16string> keyColumns;
    while (OdbcOk(SQLFetch(keys.get()))) {
      std::array<SQLWCHAR, 512> name{};
      SQLLEN length = 0;
      if (OdbcOk(SQLGetData(keys.get(), 4, SQL_C_WCHAR, name.data(), sizeof name, &length)) &&
          length >= 0) {
        keyColumns.emplace_back(
            reinterpret_cast<const char16_t*>(name.data()),
            std::min<size_t>(static_cast<size_t>(length) / sizeof(SQLWCHAR), name.size() - 1));
      }
    }
    for (size_t k = 0; k < columns_.size(); ++k) {
      if (tables[k] != tables[i]) continue;
      columns_[k].tableKeyColumns = static_cast<int32_t>(keyColumns.size());
      for (const std::u16string& key : keyColumns) {
        if (key == columns_[k].baseColumn) columns_[k].primaryKey = true;
      }
    }
  }
}

bool OdbcCursor::Read(std::vector<Value>& row) {
  if (done_) return false;
  if (fetch_ == Fetch::Blocks && !bound_ && !BindBlock()) fetch_ = Fetch::Rows;
  return fetch_ == Fetch::Blocks ? ReadFromBlock(row) : ReadRow(row);
}

bool OdbcCursor::FetchMore() {
  const SQLRETURN rc = SQLFetch(stmt_.get());
  if (rc == SQL_NO_DATA) {
    done_ = true;
    SQLCloseCursor(stmt_.get());
    return false;
  }
  if (!OdbcOk(rc)) Fail(u"");
  return true;
}

void OdbcCursor::ReadEachValue(std::vector<Value>& row) {
  row.resize(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    row[i] = ReadValue(static_cast<SQLUSMALLINT>(i + 1), columns_[i], readings_[i]);
  }
}

bool OdbcCursor::ReadRow(std::vector<Value>& row) {
  if (!FetchMore()) return false;
  ReadEachValue(row);
  return true;
}

bool OdbcCursor::BindBlock() {
  size_t rowBytes = 0;
  for (Reading reading : readings_) rowBytes += ShapeOf(reading).width + sizeof(SQLLEN);
  const size_t wanted = std::clamp(kBlockBytes / std::max<size_t>(rowBytes, 1), kMinBlockRows,
                                   kMaxBlockRows);
  SQLHSTMT stmt = stmt_.get();
  auto attribute = [&](SQLINTEGER what, SQLPOINTER value) {
    return SQLSetStmtAttr(stmt, what, value, 0) == SQL_SUCCESS;
  };
  // A driver that would change the block's size (SQL_SUCCESS_WITH_INFO) or refuses it is read
  // a row at a time.
  if (!attribute(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN)) ||
      !attribute(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(wanted))) {
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    return false;
  }
  row_status_.assign(wanted, SQL_ROW_NOROW);
  slots_.resize(columns_.size());
  bool bound = attribute(SQL_ATTR_ROW_STATUS_PTR, row_status_.data()) &&
               attribute(SQL_ATTR_ROWS_FETCHED_PTR, &fetched_);
  for (size_t i = 0; bound && i < columns_.size(); ++i) {
    const SlotShape shape = ShapeOf(readings_[i]);
    Slots& slots = slots_[i];
    slots.width = shape.width;
    slots.room = shape.room;
    slots.bytes.assign(shape.width * wanted, 0);
    slots.lengths.assign(wanted, 0);
    bound = OdbcOk(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), shape.cType,
                              slots.bytes.data(), static_cast<SQLLEN>(shape.width),
                              slots.lengths.data()));
  }
  if (!bound) {
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    slots_.clear();
    row_status_.clear();
    return false;
  }
  bound_ = true;
  next_ = fetched_ = 0;
  return true;
}

bool OdbcCursor::ReadFromBlock(std::vector<Value>& row) {
  while (next_ >= fetched_) {
    fetched_ = 0;
    next_ = 0;
    if (!FetchMore()) return false;
  }
  if (row_status_[next_] == SQL_ROW_ERROR) {
    // The driver could not put the row into the block: its values are read one by one from
    // the row, where a real fault fails with its diagnostics.
    Position(next_);
    ReadEachValue(row);
  } else {
    row.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) row[i] = SlotValue(i, next_);
  }
  ++next_;
  return true;
}

Value OdbcCursor::SlotValue(size_t column, size_t index) {
  const Slots& slots = slots_[column];
  const SQLLEN length = slots.lengths[index];
  if (length == SQL_NULL_DATA) return Value();
  const unsigned char* data = slots.bytes.data() + index * slots.width;
  const ColumnInfo& info = columns_[column];
  const Reading reading = readings_[column];
  if (slots.room > 0 &&
      (length == SQL_NO_TOTAL || length < 0 || static_cast<size_t>(length) > slots.room)) {
    // Longer than its slot: the whole value again, from its row.
    Position(index);
    return ReadValue(static_cast<SQLUSMALLINT>(column + 1), info, reading);
  }
  switch (reading) {
    case Reading::Integer:
    case Reading::Bit: {
      int64_t v = 0;
      std::memcpy(&v, data, sizeof v);
      return IntegerValue(v, info);
    }
    case Reading::Double: {
      double v = 0;
      std::memcpy(&v, data, sizeof v);
      return Value::Double(v);
    }
    case Reading::DateStruct: {
      SQL_TIMESTAMP_STRUCT ts{};
      std::memcpy(&ts, data, sizeof ts);
      return DateStructValue(ts, info);
    }
    case Reading::DecimalText:
      return DecimalValue(std::string(reinterpret_cast<const char*>(data),
                                      static_cast<size_t>(length)),
                          info);
    case Reading::DateText:
      return DateTextValue(std::string(reinterpret_cast<const char*>(data),
                                       static_cast<size_t>(length)),
                           info);
    case Reading::Bytes:
      return BytesValue(data, static_cast<size_t>(length));
    case Reading::Utf8Text:
      return Value::Text(FromUtf8(std::string_view(reinterpret_cast<const char*>(data),
                                                   static_cast<size_t>(length))));
    case Reading::Text:
      break;
  }
  return WideTextValue(data, static_cast<size_t>(length));
}

bool OdbcCursor::ReadPieces(SQLUSMALLINT column, SQLSMALLINT cType, size_t unit, std::string& out) {
  out.clear();
  piece_.resize(kPieceBytes);
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt_.get(), column, cType, piece_.data(),
                                    static_cast<SQLLEN>(piece_.size()), &indicator);
    if (rc == SQL_NO_DATA) return true;  // the last piece was read whole
    if (!OdbcOk(rc)) Fail(u"");
    if (indicator == SQL_NULL_DATA) return false;
    // The room the piece had, less the terminator a text gets.
    const size_t room = piece_.size() - unit;
    const bool more = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > room;
    if (!more) {
      out.append(piece_.data(), static_cast<size_t>(indicator));
      return true;
    }
    out.append(piece_.data(), room);
  }
}

Value OdbcCursor::ReadValue(SQLUSMALLINT column, const ColumnInfo& info, Reading reading) {
  SQLLEN indicator = 0;
  switch (reading) {
    case Reading::Integer:
    case Reading::Bit: {
      int64_t v = 0;
      if (!OdbcOk(SQLGetData(stmt_.get(), column, SQL_C_SBIGINT, &v, sizeof v, &indicator))) {
        Fail(u"");
      }
      if (indicator == SQL_NULL_DATA) return Value();
      return IntegerValue(v, info);
    }
    case Reading::Double: {
      double v = 0;
      if (!OdbcOk(SQLGetData(stmt_.get(), column, SQL_C_DOUBLE, &v, sizeof v, &indicator))) {
        Fail(u"");
      }
      if (indicator == SQL_NULL_DATA) return Value();
      return Value::Double(v);
    }
    case Reading::DecimalText: {
      std::string text;
      if (!ReadPieces(column, SQL_C_CHAR, 1, text)) return Value();
      return DecimalValue(std::move(text), info);
    }
    case Reading::DateText: {
      std::string text;
      if (!ReadPieces(column, SQL_C_CHAR, 1, text)) return Value();
      return DateTextValue(text, info);
    }
    case Reading::DateStruct: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!OdbcOk(
              SQLGetData(stmt_.get(), column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator))) {
        Fail(u"");
      }
      if (indicator == SQL_NULL_DATA) return Value();
      return DateStructValue(ts, info);
    }
    case Reading::Bytes: {
      std::string bytes;
      if (!ReadPieces(column, SQL_C_BINARY, 0, bytes)) return Value();
      return BytesValue(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    case Reading::Utf8Text: {
      std::string text;
      if (!ReadPieces(column, SQL_C_CHAR, 1, text)) return Value();
      return Value::Text(FromUtf8(text));
    }
    case Reading::Text:
      break;
  }
  std::string raw;
  if (!ReadPieces(column, SQL_C_WCHAR, sizeof(SQLWCHAR), raw)) return Value();
  return WideTextValue(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

}  // namespace quay
