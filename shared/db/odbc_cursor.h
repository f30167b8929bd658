// OdbcCursor: the rows of one statement run through an ODBC driver, read into Values.
//
// Rows come a block at a time where the driver can bind a block of rows and still hand over
// the rest of a long value of any row in it (SQL_GD_BLOCK and SQL_GD_BOUND): each column is
// bound to a buffer of one slot per row, sized by its kind and never by the declared size of
// the column (which drivers misreport), and a text or binary value longer than its slot is
// read again whole, in pieces, from its row. Other drivers are read a row at a time with
// SQLGetData, every value in pieces until the driver says it ended. Either way the values are
// the same.
//
// Owns its statement handle; used by the one thread that uses its backend, which must outlive
// it.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <string>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/odbc_handles.h"

namespace quay {

class OdbcCursor : public StreamingCursor {
 public:
  // How the rows of `stmt`, which has run, are read.
  enum class Fetch {
    Rows,    // a row at a time, every value with SQLGetData
    Blocks,  // a block of rows at a time into bound buffers, when the driver can
  };

  // What the backend knows of its driver that changes how values are read.
  struct Options {
    bool exact = false;        // the exact kinds of values (see Backend::SetExactValues)
    bool datesAsText = false;  // dates as the driver's text: its date structure loses what
                               // the value holds (psqlODBC's of a timestamptz, its zone)
    bool textAsUtf8 = false;   // texts as the driver's narrow text, which the connection
                               // holds to UTF-8 (MariaDB's CHARSET=utf8mb4): its wide text
                               // costs a converter opened per value
    Fetch fetch = Fetch::Rows;
  };

  // `driver` names the connection in error texts.
  OdbcCursor(std::u16string driver, OdbcHandle stmt, const Options& options);
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  // Fills baseTable and baseColumn of the columns (a static record set's), before the rows
  // are read: the driver forgets them when the cursor closes.
  void DescribeBases();
  // Fills the key flags of the described columns through the catalog, once the rows are read.
  void DescribeKeys(SQLHDBC dbc);

  // Whether the connection's driver can fetch blocks the way Fetch::Blocks needs.
  static bool DriverFetchesBlocks(SQLHDBC dbc);

  // How a column's values are read, chosen once per column from the type the driver reports.
  enum class Reading {
    Text, Utf8Text, Bytes, Integer, Bit, Double, DecimalText, DateText, DateStruct };

 protected:
  bool Read(std::vector<Value>& row) override;

 private:
  // One column's slots in the bound block: `width` bytes for each row, and each row's length
  // or NULL mark. `room`: the bytes of a text or binary value a slot holds whole (a text's
  // terminator left out); 0 for a value of fixed size, which always fits.
  struct Slots {
    size_t width = 0;
    size_t room = 0;
    std::vector<unsigned char> bytes;
    std::vector<SQLLEN> lengths;
  };

  // Moves the statement on to its next row or block; false at the end, which closes it.
  bool FetchMore();
  // Every value of the row the statement is on, each with SQLGetData.
  void ReadEachValue(std::vector<Value>& row);
  bool ReadRow(std::vector<Value>& row);
  bool ReadFromBlock(std::vector<Value>& row);
  // Binds every column to a block of `rows` slots; false (nothing bound) when the driver
  // refuses a block, which leaves the cursor reading a row at a time.
  bool BindBlock();
  Value ReadValue(SQLUSMALLINT column, const ColumnInfo& info, Reading reading);
  // Puts the cursor on row `index` of the fetched block, for SQLGetData.
  void Position(size_t index);
  // The value of `column` in row `index` of the fetched block.
  Value SlotValue(size_t column, size_t index);
  // The whole value of `column` in the C type `cType` (SQL_C_WCHAR, SQL_C_BINARY, SQL_C_CHAR)
  // into `out`, piece by piece; false for NULL. `unit` is the size of one character (0 for
  // bytes, which have no terminator).
  bool ReadPieces(SQLUSMALLINT column, SQLSMALLINT cType, size_t unit, std::string& out);
  [[noreturn]] void Fail(const std::u16string& what) const;

  // Fetch::Blocks, once bound: the slots, and where the reader is in the fetched block. They
  // come before the statement, which is freed first: the driver holds their addresses.
  Fetch fetch_;
  bool bound_ = false;
  std::vector<Slots> slots_;
  std::vector<SQLUSMALLINT> row_status_;
  SQLULEN fetched_ = 0;
  size_t next_ = 0;

  std::u16string driver_;
  OdbcHandle stmt_;
  std::vector<ColumnInfo> columns_;
  std::vector<Reading> readings_;
  std::vector<std::u16string> tables_;  // each column's base table, unquoted (DescribeBases)
  std::string piece_;                   // the buffer values are read into, reused
  bool done_ = false;
};

}  // namespace quay
