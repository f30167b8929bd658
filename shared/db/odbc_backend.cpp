#include "shared/db/odbc_backend.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "shared/db/decimal_text.h"
#include "shared/db/odbc_dialect.h"
#include "shared/db/odbc_handles.h"
#include "shared/db/ole_date.h"
#include "shared/db/timestamp.h"
#include "shared/text.h"

namespace quay {
namespace {

// How a column's values are read, chosen once per column from the type the driver reports.
enum class Reading { Text, Bytes, Integer, Bit, Double, DecimalText, DateText, DateStruct };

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

class OdbcBackend;

// Rows of one executed statement, read with SQLGetData column by column.
class OdbcCursor : public StreamingCursor {
 public:
  OdbcCursor(const std::u16string& driver, OdbcHandle stmt, bool exact, bool datesAsText);
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  // Fills baseTable and baseColumn of the columns (a static record set's), before the rows
  // are read: the driver forgets them when the cursor closes.
  void DescribeBases();
  // Fills the key flags of the described columns through the catalog, once the rows are read.
  void DescribeKeys(SQLHDBC dbc);

 protected:
  bool Read(std::vector<Value>& row) override;

 private:
  Value ReadValue(SQLUSMALLINT column, const ColumnInfo& info, Reading reading);
  // The whole value of `column` in the C type `cType` (SQL_C_WCHAR, SQL_C_BINARY, SQL_C_CHAR)
  // into `out`, piece by piece; false for NULL. `unit` is the size of one character (0 for
  // bytes, which have no terminator).
  bool ReadPieces(SQLUSMALLINT column, SQLSMALLINT cType, size_t unit, std::string& out);
  [[noreturn]] void Fail(const std::u16string& what) const {
    throw OdbcError(driver_, what, stmt_);
  }

  std::u16string driver_;
  OdbcHandle stmt_;
  std::vector<ColumnInfo> columns_;
  std::vector<Reading> readings_;
  std::vector<std::u16string> tables_;  // each column's base table, unquoted (DescribeBases)
  std::string piece_;                   // the buffer values are read into, reused
  bool done_ = false;
};

OdbcCursor::OdbcCursor(const std::u16string& driver, OdbcHandle stmt, bool exact, bool datesAsText)
    : driver_(driver), stmt_(std::move(stmt)) {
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
    readings_[i] = ReadingOf(sqlType, isUnsigned == SQL_TRUE, datesAsText);
    c.type = TagOf(sqlType, readings_[i], exact);
    c.fixedChar = sqlType == SQL_CHAR || sqlType == SQL_WCHAR;
    c.engineType = static_cast<uint32_t>(static_cast<uint16_t>(sqlType));
  }
  if (columns_.empty()) done_ = true;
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
  const SQLRETURN rc = SQLFetch(stmt_.get());
  if (rc == SQL_NO_DATA) {
    done_ = true;
    SQLCloseCursor(stmt_.get());
    return false;
  }
  if (!OdbcOk(rc)) Fail(u"");
  row.resize(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    row[i] = ReadValue(static_cast<SQLUSMALLINT>(i + 1), columns_[i], readings_[i]);
  }
  return true;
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
      if (info.type == Value::Type::Bool) return Value::Bool(v != 0);
      // As the native engines give them: within 32 bits an int, beyond a 64-bit integer (or,
      // without the exact kinds, a double).
      if (v >= INT32_MIN && v <= INT32_MAX) return Value::Int(static_cast<int32_t>(v));
      if (info.type == Value::Type::Int64) return Value::Int64(v);
      return Value::Double(static_cast<double>(v));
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
    case Reading::DateText: {
      std::string text;
      if (!ReadPieces(column, SQL_C_CHAR, 1, text)) return Value();
      if (info.type == Value::Type::Timestamp) {
        if (auto micros = ParseTimestamp(text)) return Value::Timestamp(*micros);
      } else if (auto date = ParseIsoDate(text)) {
        return Value::Date(*date);
      }
      return Value::Text(FromUtf8(text));  // infinity, BC dates
    }
    case Reading::DateStruct: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!OdbcOk(
              SQLGetData(stmt_.get(), column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator))) {
        Fail(u"");
      }
      if (indicator == SQL_NULL_DATA) return Value();
      if (std::optional<int64_t> micros = TimestampOf(ts)) {
        if (info.type == Value::Type::Timestamp) return Value::Timestamp(*micros);
        return Value::Date(OleDateFromTimestamp(*micros));
      }
      char text[64];
      std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%09u", ts.year, ts.month,
                    ts.day, ts.hour, ts.minute, ts.second, static_cast<unsigned>(ts.fraction));
      return Value::Text(FromUtf8(text));  // a date the timestamp cannot carry: the writer names it
    }
    case Reading::Bytes: {
      std::string bytes;
      if (!ReadPieces(column, SQL_C_BINARY, 0, bytes)) return Value();
      return Value::Blob(Value::Bytes(bytes.begin(), bytes.end()));
    }
    case Reading::Text:
      break;
  }
  std::string raw;
  if (!ReadPieces(column, SQL_C_WCHAR, sizeof(SQLWCHAR), raw)) return Value();
  std::u16string text(raw.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), raw.data(), text.size() * sizeof(char16_t));
  return Value::Text(std::move(text));
}

// A cursor over rows read already, so that its statement is closed before the catalog is asked
// about its columns.
class ReadCursor : public Cursor {
 public:
  ReadCursor(std::vector<ColumnInfo> columns, std::vector<std::vector<Value>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  bool Next(std::vector<Value>& row) override {
    if (next_ >= rows_.size()) return false;
    row = std::move(rows_[next_++]);
    return true;
  }

 private:
  std::vector<ColumnInfo> columns_;
  std::vector<std::vector<Value>> rows_;
  size_t next_ = 0;
};

// The buffers of a statement's bound parameters, which must stay where they are until the
// statement has run.
struct BoundParameter {
  int64_t integer = 0;
  double number = 0;
  unsigned char bit = 0;
  std::string text;
  SQLLEN indicator = 0;
};

class OdbcBackend : public Backend {
 public:
  explicit OdbcBackend(const ConnectionString& connect);
  ~OdbcBackend() override {
    if (!connected_) return;
    if (in_transaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    SQLDisconnect(dbc_.get());
  }

  std::unique_ptr<Cursor> Query(const std::string& sql, bool describe) override {
    OdbcHandle stmt = NewStatement();
    std::u16string text = FromUtf8(sql);
    const SQLRETURN rc = SQLExecDirectW(stmt.get(), reinterpret_cast<SQLWCHAR*>(text.data()),
                                        static_cast<SQLINTEGER>(text.size()));
    if (!OdbcOk(rc) && rc != SQL_NO_DATA) throw OdbcError(driver_, u"", stmt);
    auto cursor = std::make_unique<OdbcCursor>(driver_, std::move(stmt), exact_, DatesAsText());
    if (!describe) return cursor;
    cursor->DescribeBases();
    std::vector<std::vector<Value>> rows;
    for (std::vector<Value> row; cursor->Next(row);) rows.push_back(std::move(row));
    cursor->DescribeKeys(dbc_.get());
    return std::make_unique<ReadCursor>(cursor->columns(), std::move(rows));
  }

  std::unique_ptr<Cursor> Select(const std::string& sql,
                                 const std::vector<Value>& params) override {
    std::vector<BoundParameter> bound;
    OdbcHandle stmt = Run(sql, params, bound);
    return std::make_unique<OdbcCursor>(driver_, std::move(stmt), exact_, DatesAsText());
  }

  ExecResult Execute(const std::string& sql, const std::vector<Value>& params,
                     const std::vector<ColumnInfo>* returning) override {
    std::vector<BoundParameter> bound;
    OdbcHandle stmt = Run(sql, params, bound);
    ExecResult result;
    SQLLEN affected = 0;
    if (OdbcOk(SQLRowCount(stmt.get(), &affected))) result.affected = affected;
    if (returning) {
      OdbcCursor rows(driver_, std::move(stmt), exact_, DatesAsText());
      std::vector<Value> row;
      if (rows.Next(row)) result.returned = std::move(row);
    }
    return result;
  }

  std::u16string TransactionsMissing() const override {
    if (transactions_) return {};
    return u"ODBC (" + driver_ +
           u"): the driver cannot hold a transaction, which storing rows needs";
  }
  void Begin() override {
    if (!transactions_) throw DbError(DbError::kNotSupported, TransactionsMissing());
    SetAutocommit(false);
    in_transaction_ = true;
  }
  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override { End(SQL_ROLLBACK); }
  bool TransactionOpen() const noexcept override { return in_transaction_; }

  std::unique_ptr<Cursor> CatalogColumns() override;

  const Dialect& dialect() const override { return *dialect_; }

 private:
  // All rows of a catalog call already run on `stmt`.
  std::vector<std::vector<Value>> CatalogRows(OdbcHandle stmt);
  // Connects dbc_ with the driver's connection string `text`.
  void Connect(std::u16string text);
  // Learns the server and sets the session up; `foundRowsAsked`: `text` asks MariaDB for
  // FOUND_ROWS already, or the caller chose.
  void Configure(bool foundRowsAsked, const std::u16string& text);
  // psqlODBC's date structure of a timestamptz loses its zone; other drivers' keep the value.
  bool DatesAsText() const { return dialect_->server() == OdbcServer::Postgres; }
  OdbcHandle NewStatement() { return OdbcHandle(SQL_HANDLE_STMT, dbc_.get()); }

  // Prepares `sql`, binds `params` (their buffers in `bound`) and runs it.
  OdbcHandle Run(const std::string& sql, const std::vector<Value>& params,
                 std::vector<BoundParameter>& bound);
  void Bind(const OdbcHandle& stmt, SQLUSMALLINT index, const Value& value, BoundParameter& slot);

  void SetAutocommit(bool on) {
    const auto value = reinterpret_cast<SQLPOINTER>(
        static_cast<uintptr_t>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF));
    if (!OdbcOk(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT, value, SQL_IS_UINTEGER))) {
      throw OdbcError(driver_, u"cannot switch autocommit", dbc_);
    }
  }
  void End(SQLSMALLINT completion) {
    const bool commit = completion == SQL_COMMIT;
    in_transaction_ = false;
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), completion);
    if (!OdbcOk(rc)) {
      DbError error =
          OdbcError(driver_, commit ? u"the commit failed" : u"the rollback failed", dbc_);
      SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
      SetAutocommit(true);
      throw error;
    }
    SetAutocommit(true);
  }

  std::u16string driver_;
  OdbcHandle env_;
  OdbcHandle dbc_;
  bool connected_ = false;
  bool transactions_ = true;
  bool in_transaction_ = false;
  const OdbcDialect* dialect_ = &OdbcDialect::For(OdbcServer::Other);
};

std::u16string WithFoundRows(std::u16string text) {
  if (!text.empty() && text.back() != u';') text += u';';
  return text + u"OPTION=2;";  // the FOUND_ROWS flag
}

std::string InfoText(SQLHDBC dbc, SQLUSMALLINT what) {
  std::array<SQLCHAR, 256> text{};
  SQLSMALLINT length = 0;
  if (!OdbcOk(SQLGetInfo(dbc, what, text.data(), static_cast<SQLSMALLINT>(text.size()), &length))) {
    return {};
  }
  return std::string(
      reinterpret_cast<const char*>(text.data()),
      std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), text.size() - 1));
}

OdbcBackend::OdbcBackend(const ConnectionString& connect) {
  OdbcConnectText parts = SplitOdbcConnectText(connect.text);
  driver_ = parts.driverName;
  env_ = OdbcHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  dbc_ = OdbcHandle(SQL_HANDLE_DBC, env_.get());
  // A server that is down fails the connect in seconds, not at the network's timeout.
  SQLSetConnectAttr(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10),
                    SQL_IS_UINTEGER);
  // MariaDB and MySQL count the rows an UPDATE changed, not the ones it found, unless told
  // (OPTION's FOUND_ROWS bit, 2): an update that stores a row as it was must still say it
  // found the row.
  std::u16string text = parts.driverText;
  const std::u16string lower = LowerAscii(parts.driverName);
  const bool maria = lower.find(u"mariadb") != std::u16string::npos ||
                     lower.find(u"mysql") != std::u16string::npos;
  if (maria && !parts.foundRows) text = WithFoundRows(text);
  Connect(text);
  try {
    Configure(maria || parts.foundRows, text);
  } catch (...) {
    // The destructor does not run for a constructor that throws: disconnect here, or freeing
    // the connection handle fails.
    SQLDisconnect(dbc_.get());
    throw;
  }
}

void OdbcBackend::Configure(bool foundRowsAsked, const std::u16string& text) {
  dialect_ = &OdbcDialect::For(OdbcDialect::ServerNamed(InfoText(dbc_.get(), SQL_DBMS_NAME)));
  if (dialect_->server() == OdbcServer::MariaDb && !foundRowsAsked) {
    // A DSN that names no driver: now that the server is known, connect again with the flag.
    SQLDisconnect(dbc_.get());
    connected_ = false;
    Connect(WithFoundRows(text));
  }
  SQLUSMALLINT txn = SQL_TC_NONE;
  if (OdbcOk(SQLGetInfo(dbc_.get(), SQL_TXN_CAPABLE, &txn, sizeof txn, nullptr))) {
    transactions_ = txn != SQL_TC_NONE;
  }
  if (dialect_->server() == OdbcServer::MariaDb) {
    // The statements quote names with double quotes, as standard SQL does.
    Execute("SET SESSION sql_mode=CONCAT(@@sql_mode, ',ANSI_QUOTES')", {}, nullptr);
  }
}

void OdbcBackend::Connect(std::u16string text) {
  std::array<SQLWCHAR, 1024> completed{};
  SQLSMALLINT completedLength = 0;
  const SQLRETURN rc = SQLDriverConnectW(
      dbc_.get(), nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
      static_cast<SQLSMALLINT>(text.size()), completed.data(),
      static_cast<SQLSMALLINT>(completed.size()), &completedLength, SQL_DRIVER_NOPROMPT);
  if (!OdbcOk(rc)) throw OdbcError(driver_, u"cannot connect", dbc_);
  connected_ = true;
}

OdbcHandle OdbcBackend::Run(const std::string& sql, const std::vector<Value>& params,
                            std::vector<BoundParameter>& bound) {
  OdbcHandle stmt = NewStatement();
  std::u16string text = FromUtf8(sql);
  if (!OdbcOk(SQLPrepareW(stmt.get(), reinterpret_cast<SQLWCHAR*>(text.data()),
                          static_cast<SQLINTEGER>(text.size())))) {
    throw OdbcError(driver_, u"", stmt);
  }
  bound.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    Bind(stmt, static_cast<SQLUSMALLINT>(i + 1), params[i], bound[i]);
  }
  const SQLRETURN rc = SQLExecute(stmt.get());
  if (!OdbcOk(rc) && rc != SQL_NO_DATA) throw OdbcError(driver_, u"", stmt);
  return stmt;
}

void OdbcBackend::Bind(const OdbcHandle& stmt, SQLUSMALLINT index, const Value& value,
                       BoundParameter& slot) {
  SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR, digits = 0;
  SQLULEN size = 1;
  SQLPOINTER data = nullptr;
  SQLLEN length = 0;
  static char empty = 0;
  switch (value.type()) {
    case Value::Type::Null:
      slot.indicator = SQL_NULL_DATA;
      data = &empty;
      break;
    case Value::Type::Int:
    case Value::Type::Int64:
      slot.integer = value.type() == Value::Type::Int ? value.AsInt() : value.AsInt64();
      cType = SQL_C_SBIGINT;
      sqlType = SQL_BIGINT;
      size = 19;
      data = &slot.integer;
      break;
    case Value::Type::Double:
      slot.number = value.AsDouble();
      cType = SQL_C_DOUBLE;
      sqlType = SQL_DOUBLE;
      size = 15;
      data = &slot.number;
      break;
    case Value::Type::Bool:
      slot.bit = value.AsBool() ? 1 : 0;
      cType = SQL_C_BIT;
      sqlType = SQL_BIT;
      data = &slot.bit;
      break;
    case Value::Type::Decimal: {
      slot.text = value.AsDecimal();
      const size_t point = slot.text.find('.');
      const size_t sign = !slot.text.empty() && slot.text[0] == '-' ? 1 : 0;
      digits =
          static_cast<SQLSMALLINT>(point == std::string::npos ? 0 : slot.text.size() - point - 1);
      size = std::max<SQLULEN>(1, slot.text.size() - sign - (point == std::string::npos ? 0 : 1));
      cType = SQL_C_CHAR;
      sqlType = SQL_DECIMAL;
      data = slot.text.data();
      slot.indicator = static_cast<SQLLEN>(slot.text.size());
      length = slot.indicator;
      break;
    }
    case Value::Type::Date:
    case Value::Type::Timestamp: {
      std::optional<int64_t> micros = value.type() == Value::Type::Timestamp
                                          ? std::optional<int64_t>(value.AsInt64())
                                          : TimestampFromOleDate(value.AsDouble());
      if (!micros) {
        throw DbError(DbError::kFail, u"ODBC (" + driver_ + u"): the date " + value.MessageText() +
                                          u" is outside the years 1 to 9999");
      }
      slot.text = FormatTimestamp(*micros);
      cType = SQL_C_CHAR;
      sqlType = SQL_TYPE_TIMESTAMP;
      size = 26;
      digits = 6;
      data = slot.text.data();
      slot.indicator = static_cast<SQLLEN>(slot.text.size());
      length = slot.indicator;
      break;
    }
    case Value::Type::Text: {
      const std::u16string& text = value.AsText();
      cType = SQL_C_WCHAR;
      sqlType = text.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      size = std::max<size_t>(1, text.size());
      data = text.empty() ? static_cast<SQLPOINTER>(&empty)
                          : const_cast<char16_t*>(text.data());  // NOLINT: ODBC's API is not const
      slot.indicator = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
      length = slot.indicator;
      break;
    }
    case Value::Type::Bytes: {
      const Value::Bytes& bytes = value.AsBytes();
      cType = SQL_C_BINARY;
      sqlType = bytes.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
      size = std::max<size_t>(1, bytes.size());
      data = bytes.empty() ? static_cast<SQLPOINTER>(&empty)
                           : const_cast<uint8_t*>(bytes.data());  // NOLINT: ODBC's API is not const
      slot.indicator = static_cast<SQLLEN>(bytes.size());
      length = slot.indicator;
      break;
    }
  }
  if (!OdbcOk(SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, cType, sqlType, size, digits,
                               data, length, &slot.indicator))) {
    throw OdbcError(driver_, u"cannot bind parameter " + FromUtf8(std::to_string(index)), stmt);
  }
}

std::u16string CatalogText(const Value& v) {
  if (v.type() == Value::Type::Text) return v.AsText();
  return v.IsNull() ? u"" : v.ToText();
}

int64_t CatalogNumber(const Value& v) {
  if (v.type() == Value::Type::Int) return v.AsInt();
  if (v.type() == Value::Type::Double) return static_cast<int64_t>(v.AsDouble());
  return 0;
}

// A column's type in the SQL standard's spelling, from the ODBC type the driver maps it to:
// the one form discovery proposes fields from, whatever the server calls its types.
std::u16string StandardType(int64_t sqlType, int64_t size, int64_t digits) {
  const std::u16string n = FromUtf8(std::to_string(size));
  switch (sqlType) {
    case SQL_BIT:
      return u"BOOLEAN";
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
      return u"INTEGER";
    case SQL_BIGINT:
      return u"BIGINT";
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return u"DECIMAL(" + n + u"," + FromUtf8(std::to_string(digits)) + u")";
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return u"DOUBLE PRECISION";
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return u"DATE";
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return u"TIMESTAMP";
    case SQL_CHAR:
    case SQL_WCHAR:
      return u"CHAR(" + n + u")";
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
      return u"VARCHAR(" + n + u")";
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return u"BLOB";
    default:
      return u"TEXT";
  }
}

std::vector<std::vector<Value>> OdbcBackend::CatalogRows(OdbcHandle stmt) {
  OdbcCursor cursor(driver_, std::move(stmt), false, DatesAsText());
  std::vector<std::vector<Value>> rows;
  for (std::vector<Value> row; cursor.Next(row);) rows.push_back(std::move(row));
  return rows;
}

std::unique_ptr<Cursor> OdbcBackend::CatalogColumns() {
  auto wide = [](const std::u16string& s) {
    return s.empty() ? nullptr
                     : reinterpret_cast<SQLWCHAR*>(
                           const_cast<char16_t*>(s.c_str()));  // NOLINT: ODBC's API is not const
  };
  const std::u16string all = u"%", kinds = u"TABLE,VIEW";
  OdbcHandle tablesStmt = NewStatement();
  if (!OdbcOk(SQLTablesW(tablesStmt.get(), nullptr, 0, nullptr, 0, wide(all), SQL_NTS, wide(kinds),
                         SQL_NTS))) {
    throw OdbcError(driver_, u"cannot list the tables", tablesStmt);
  }
  struct Table {
    std::u16string catalog, schema, name;
    bool view = false;
  };
  std::vector<Table> tables;
  for (const std::vector<Value>& row : CatalogRows(std::move(tablesStmt))) {
    if (row.size() < 4) continue;
    Table t{CatalogText(row[0]), CatalogText(row[1]), CatalogText(row[2]),
            EqualsIgnoreCase(CatalogText(row[3]), u"VIEW")};
    // The servers' own catalogs are not the data's.
    if (t.schema == u"pg_catalog" || t.schema == u"information_schema") continue;
    if (t.name.rfind(u"sqlite_", 0) == 0) continue;
    tables.push_back(std::move(t));
  }
  std::vector<ColumnInfo> columns(7);
  const char16_t* names[] = {u"table", u"kind",    u"column",  u"declared",
                             u"pk",    u"notnull", u"standard"};
  for (size_t i = 0; i < columns.size(); ++i) columns[i].name = names[i];
  std::vector<std::vector<Value>> out;
  for (const Table& t : tables) {
    OdbcHandle keysStmt = NewStatement();
    std::vector<std::u16string> keys;
    if (OdbcOk(SQLPrimaryKeysW(keysStmt.get(), wide(t.catalog), SQL_NTS, wide(t.schema), SQL_NTS,
                               wide(t.name), SQL_NTS))) {
      for (const std::vector<Value>& row : CatalogRows(std::move(keysStmt))) {
        if (row.size() >= 4) keys.push_back(CatalogText(row[3]));
      }
    }
    OdbcHandle columnsStmt = NewStatement();
    if (!OdbcOk(SQLColumnsW(columnsStmt.get(), wide(t.catalog), SQL_NTS, wide(t.schema), SQL_NTS,
                            wide(t.name), SQL_NTS, wide(all), SQL_NTS))) {
      throw OdbcError(driver_, u"cannot list the columns of " + t.name, columnsStmt);
    }
    for (const std::vector<Value>& row : CatalogRows(std::move(columnsStmt))) {
      if (row.size() < 11) continue;
      const std::u16string column = CatalogText(row[3]);
      const int64_t sqlType = CatalogNumber(row[4]);
      const int64_t size = CatalogNumber(row[6]);
      const int64_t digits = CatalogNumber(row[8]);
      std::u16string declared = CatalogText(row[5]);
      const bool sized = sqlType == SQL_CHAR || sqlType == SQL_WCHAR || sqlType == SQL_VARCHAR ||
                         sqlType == SQL_WVARCHAR || sqlType == SQL_DECIMAL ||
                         sqlType == SQL_NUMERIC;
      if (sized && declared.find(u'(') == std::u16string::npos) {
        declared += u"(" + FromUtf8(std::to_string(size));
        if (sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC)
          declared += u"," + FromUtf8(std::to_string(digits));
        declared += u")";
      }
      const bool key = std::find(keys.begin(), keys.end(), column) != keys.end();
      out.push_back({Value::Text(t.name), Value::Text(t.view ? u"view" : u"table"),
                     Value::Text(column), Value::Text(declared), Value::Int(key ? 1 : 0),
                     Value::Int(CatalogNumber(row[10]) == SQL_NO_NULLS ? 1 : 0),
                     Value::Text(StandardType(sqlType, size, digits))});
    }
  }
  return std::make_unique<ReadCursor>(std::move(columns), std::move(out));
}

}  // namespace

std::unique_ptr<Backend> OpenOdbcBackend(const ConnectionString& connect) {
  return std::make_unique<OdbcBackend>(connect);
}

}  // namespace quay
