// The PostgreSQL backend's cursors, one per way an answer arrives:
// - ResultCursor: the rows of one complete result (described or parameterised queries);
// - StreamCursor: rows one result each, as libpq's single-row mode hands them over;
// - CopyOutCursor: the text lines of COPY (query) TO STDOUT, one per row, with no result
//   object per row, so a large table streams at the server's own export speed.
//
// A ResultCursor owns its result. The streaming cursors borrow the session's PGconn, which
// must outlive them, and hold it busy until their answer ends: a cursor dropped before the
// end cancels the rest of its answer (CancelAndDrain). Used by the thread of their session.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <utility>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/postgres_values.h"

namespace quay::postgres {

// Ends an answer the reader no longer wants: asks the server to stop sending the rest rather
// than reading it all, then drops what already came (the lines of a COPY out, when `copy`, and
// the results), so the connection is ready for the next statement.
void CancelAndDrain(PGconn* conn, bool copy);

class ResultCursor : public Cursor {
 public:
  ResultCursor(ResultPtr result, std::vector<ColumnInfo> columns)
      : result_(std::move(result)), columns_(std::move(columns)) {}
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  bool Next(std::vector<Value>& row) override;

 private:
  ResultPtr result_;
  std::vector<ColumnInfo> columns_;
  int next_ = 0;
};

class StreamCursor : public StreamingCursor {
 public:
  // `first` is the first result of the answer: its first row, or the closing result of an
  // answer without rows.
  StreamCursor(PGconn* conn, ResultPtr first, bool exact);
  ~StreamCursor() override;
  const std::vector<ColumnInfo>& columns() const override { return columns_; }

 protected:
  bool Read(std::vector<Value>& row) override;

 private:
  void Finish();

  PGconn* conn_;
  ResultPtr pending_;
  std::vector<ColumnInfo> columns_;
  bool done_ = false;
};

class CopyOutCursor : public StreamingCursor {
 public:
  // The COPY has begun (PGRES_COPY_OUT); `columns` describe the query it copies.
  CopyOutCursor(PGconn* conn, std::vector<ColumnInfo> columns)
      : conn_(conn), columns_(std::move(columns)) {}
  ~CopyOutCursor() override;
  const std::vector<ColumnInfo>& columns() const override { return columns_; }

 protected:
  bool Read(std::vector<Value>& row) override;

 private:
  PGconn* conn_;
  std::vector<ColumnInfo> columns_;
  std::string text_;  // the field being unescaped, kept for its buffer
  bool done_ = false;
};

}  // namespace quay::postgres
