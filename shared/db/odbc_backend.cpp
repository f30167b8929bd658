#include "shared/db/odbc_backend.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "shared/db/odbc_cursor.h"
#include "shared/db/odbc_dialect.h"
#include "shared/db/odbc_handles.h"
#include "shared/db/ole_date.h"
#include "shared/db/timestamp.h"
#include "shared/text.h"

namespace quay {
namespace {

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
    auto cursor = std::make_unique<OdbcCursor>(driver_, std::move(stmt), ReadOptions(fetch_));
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
    return std::make_unique<OdbcCursor>(driver_, std::move(stmt), ReadOptions(fetch_));
  }

  ExecResult Execute(const std::string& sql, const std::vector<Value>& params,
                     const std::vector<ColumnInfo>* returning) override {
    std::vector<BoundParameter> bound;
    OdbcHandle stmt = Run(sql, params, bound);
    ExecResult result;
    SQLLEN affected = 0;
    if (OdbcOk(SQLRowCount(stmt.get(), &affected))) result.affected = affected;
    if (returning) {
      OdbcCursor rows(driver_, std::move(stmt), ReadOptions(OdbcCursor::Fetch::Rows));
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
  // Learns the server and sets the session up; `mariaText`: the connection was made with
  // ForMariaDb's string already.
  void Configure(const OdbcConnectText& parts, bool mariaText);
  // How cursors read: psqlODBC's date structure of a timestamptz loses its zone, other
  // drivers' keep the value; texts come as UTF-8 where the connection holds to it.
  OdbcCursor::Options ReadOptions(OdbcCursor::Fetch fetch) const {
    OdbcCursor::Options options;
    options.exact = exact_;
    options.datesAsText = dialect_->server() == OdbcServer::Postgres;
    options.textAsUtf8 = utf8_;
    options.fetch = fetch;
    return options;
  }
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
  // How the rows of queries are fetched: in blocks where the driver can.
  OdbcCursor::Fetch fetch_ = OdbcCursor::Fetch::Rows;
  // The connection's narrow texts are UTF-8: MariaDB's CHARSET is utf8mb4 (set here when the
  // string names none).
  bool utf8_ = false;
  const OdbcDialect* dialect_ = &OdbcDialect::For(OdbcServer::Other);
};

// A MariaDB or MySQL driver's string: the caller's, with OPTION's FOUND_ROWS bit (2) unless it
// sets OPTION itself (an UPDATE that stores a row as it was must still say it found the row),
// and CHARSET=utf8mb4 unless it names a character set (texts then come as UTF-8).
std::u16string ForMariaDb(std::u16string text, const OdbcConnectText& parts) {
  auto add = [&text](const char16_t* field) {
    if (!text.empty() && text.back() != u';') text += u';';
    text += field;
  };
  if (!parts.foundRows) add(u"OPTION=2;");
  if (parts.charset.empty()) add(u"CHARSET=utf8mb4;");
  return text;
}

// Whether a MariaDB connection of this CHARSET gives its narrow texts in UTF-8.
bool Utf8Charset(const std::u16string& charset) {
  const std::u16string lower = LowerAscii(charset);
  return lower.empty() || lower == u"utf8mb4" || lower == u"utf8" || lower == u"utf8mb3";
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
  // MariaDB and MySQL count the rows an UPDATE changed, not the ones it found, unless told.
  const std::u16string lower = LowerAscii(parts.driverName);
  const bool maria = lower.find(u"mariadb") != std::u16string::npos ||
                     lower.find(u"mysql") != std::u16string::npos;
  Connect(maria ? ForMariaDb(parts.driverText, parts) : parts.driverText);
  try {
    Configure(parts, maria);
  } catch (...) {
    // The destructor does not run for a constructor that throws: disconnect here, or freeing
    // the connection handle fails.
    SQLDisconnect(dbc_.get());
    throw;
  }
}

void OdbcBackend::Configure(const OdbcConnectText& parts, bool mariaText) {
  dialect_ = &OdbcDialect::For(OdbcDialect::ServerNamed(InfoText(dbc_.get(), SQL_DBMS_NAME)));
  const bool maria = dialect_->server() == OdbcServer::MariaDb;
  if (maria && !mariaText) {
    // A DSN that names no driver: now that the server is known, connect again with what a
    // MariaDB driver is given, unless the string holds it already.
    if (std::u16string text = ForMariaDb(parts.driverText, parts); text != parts.driverText) {
      SQLDisconnect(dbc_.get());
      connected_ = false;
      Connect(std::move(text));
    }
  }
  utf8_ = maria && Utf8Charset(parts.charset);
  // Blocks of rows only from a driver whose blocks are known to hold whole values: MariaDB's
  // says it can, yet hands over the rest of a long value from the wrong place.
  if (InfoText(dbc_.get(), SQL_DRIVER_NAME).rfind("psqlodbc", 0) == 0 &&
      OdbcCursor::DriverFetchesBlocks(dbc_.get())) {
    fetch_ = OdbcCursor::Fetch::Blocks;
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
  OdbcCursor::Options options = ReadOptions(OdbcCursor::Fetch::Rows);
  options.exact = false;
  OdbcCursor cursor(driver_, std::move(stmt), options);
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
