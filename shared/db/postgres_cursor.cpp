/*
 * Turns libpq answers into rows of Values, either from a result already held in memory or while
 * the server is still sending, in single-row mode or as COPY text. A streaming cursor occupies its
 * connection until the answer is read to its end, which done_ records. Dropped earlier, it cancels
 * the statement and discards the rest, so that the session can take the next command.
 */
#include "shared/db/postgres_cursor.h"

#include <cstring>
#include <memory>
#include <utility>

#include "shared/db/db_error.h"

namespace quay::postgres {

void CancelAndDrain(PGconn* conn, bool copy) {
  if (PGcancel* cancel = PQgetCancel(conn)) {
    char buf[256];
    PQcancel(cancel, buf, sizeof buf);
    PQfreeCancel(cancel);
  }
  // The cancel is only a request, so the answer is still read to its end; COPY rows must be taken
  // before PQgetResult can give the closing status.
  char* line = nullptr;
  while (copy && PQgetCopyData(conn, &line, 0) >= 0) PQfreemem(line);
  while (PGresult* r = PQgetResult(conn)) PQclear(r);
}

// ---- ResultCursor --------------------------------------------------------------------------

bool ResultCursor::Next(std::vector<Value>& row) {
  if (next_ >= PQntuples(result_.get())) return false;
  ReadRow(result_.get(), next_++, columns_, row);
  return true;
}

// ---- StreamCursor --------------------------------------------------------------------------

StreamCursor::StreamCursor(PGconn* conn, ResultPtr first, bool exact)
    : conn_(conn), pending_(std::move(first)) {
  // Even an answer without rows describes its columns, so they are read before the result is
  // released.
  columns_ = Columns(pending_.get(), exact);
  if (PQresultStatus(pending_.get()) != PGRES_SINGLE_TUPLE) {
    pending_.reset();  // the closing result of an empty answer: no row
    Finish();
  }
}

StreamCursor::~StreamCursor() {
  if (!done_) CancelAndDrain(conn_, /*copy=*/false);
}

bool StreamCursor::Read(std::vector<Value>& row) {
  // The row fetched before construction goes out first, ahead of the done_ test.
  if (pending_) {
    ReadRow(pending_.get(), 0, columns_, row);
    pending_.reset();
    return true;
  }
  if (done_) return false;
  ResultPtr r(PQgetResult(conn_));
  if (!r) {
    done_ = true;
    return false;
  }
  switch (PQresultStatus(r.get())) {
    case PGRES_SINGLE_TUPLE:
      ReadRow(r.get(), 0, columns_, row);
      return true;
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
      Finish();
      return false;
    default: {
      // The session is drained before the throw, so the destructor has nothing left to cancel.
      DbError error = MessageError(PQresultErrorMessage(r.get()));
      Finish();
      throw error;
    }
  }
}

void StreamCursor::Finish() {
  // The first row (if any) stays pending; later results are drained.
  while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  done_ = true;
}

// ---- CopyOutCursor -------------------------------------------------------------------------

CopyOutCursor::~CopyOutCursor() {
  if (!done_) CancelAndDrain(conn_, /*copy=*/true);
}

bool CopyOutCursor::Read(std::vector<Value>& row) {
  if (done_) return false;
  char* raw = nullptr;
  const int n = PQgetCopyData(conn_, &raw, 0);
  // -1 ends the copy and -2 is a failure, but a server error may also follow -1, hence the check
  // of the final status. done_ is set first because Fail throws.
  if (n < 0) {
    done_ = true;
    ResultPtr r(PQgetResult(conn_));
    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
    if (n == -2 || !r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail(conn_, r.get());
    return false;
  }
  std::unique_ptr<char, decltype(&PQfreemem)> line(raw, &PQfreemem);
  const char* p = raw;
  const char* end = raw + n;
  if (end > p && end[-1] == '\n') --end;
  row.resize(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    const char* stop = static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
    if (!stop) stop = end;
    // NULL is recognised before unescaping: a text value \N arrives with its backslash doubled, as
    // three characters.
    if (stop - p == 2 && p[0] == '\\' && p[1] == 'N') {
      row[i] = Value();
    } else {
      UnescapeCopyField(p, stop, text_);
      row[i] = ValueFromText(text_.data(), text_.size(), columns_[i].engineType, columns_[i].type);
    }
    p = stop < end ? stop + 1 : end;
  }
  return true;
}

}  // namespace quay::postgres
