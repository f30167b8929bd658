// The PostgreSQL backend's conversions between what libpq hands over and Value: the tag a
// column type's values carry, a value from the text form the server sends (in results and in
// the lines of COPY ... TO STDOUT), the columns and rows of a result, parameters in libpq's
// form, and a message of the server or of libpq as DbError.
//
// Used only by the backend's cursors (postgres_cursor.h) and session (postgres_backend.cpp).
// The functions hold no state and may be called from any thread; a BoundParams borrows the
// values it was made from, which must outlive it.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/db_error.h"
#include "shared/db/value.h"

namespace quay::postgres {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// A message of the server or of libpq as callers report it: without the severity that libpq
// starts server messages with ("ERROR:  ") and without line ends.
DbError MessageError(std::string text);

// Throws the failure of `result`, or when it has no message the connection's.
[[noreturn]] void Fail(PGconn* conn, const PGresult* result = nullptr);

// The tag of a column of type `type`. `exact`: 64-bit integers, numerics, booleans and dates
// as the exact kinds.
Value::Type TagFromOid(Oid type, bool exact);

// A value from its text form as the server sends it (the output function of its type).
// `tag` is the column's tag: an exact kind asks for the exact value.
Value ValueFromText(const char* p, size_t n, Oid type, Value::Type tag);

// The columns of a result, described by their types alone (no base table or key).
std::vector<ColumnInfo> Columns(const PGresult* r, bool exact);

// Replaces `out` with row `row` of `r`, converted as `columns` say.
void ReadRow(const PGresult* r, int row, const std::vector<ColumnInfo>& columns,
             std::vector<Value>& out);

// One field of a COPY text line, its escapes undone, into `out`.
void UnescapeCopyField(const char* p, const char* end, std::string& out);

// Parameters in libpq's form: texts for numbers, dates and text, binary for bytes.
struct BoundParams {
  explicit BoundParams(const std::vector<Value>& params);

  std::vector<std::string> texts;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  size_t bytes = 0;  // of the parameters as sent
};

}  // namespace quay::postgres
