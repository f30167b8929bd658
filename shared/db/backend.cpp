/*
 * Supplies what an engine's backend or cursor need not write itself: a read error that sticks,
 * immediate execution in place of a queue, refusal of bulk load, and identifier quoting.
 */
#include "shared/db/backend.h"

#include "shared/db/db_error.h"
#include "shared/db/dialect.h"
#include "shared/text.h"

namespace quay {

bool StreamingCursor::Next(std::vector<Value>& row) {
  if (failed_) throw *failed_;
  try {
    return Read(row);
  } catch (const DbError& e) {
    // Only a DbError is remembered; after an exception of another type the next call reads again.
    failed_ = e;
    throw;
  }
}

void Backend::ExecuteLater(const std::string& sql, const std::vector<Value>& params,
                           const std::vector<ColumnInfo>* returning,
                           const std::function<void(ExecResult&)>& done) {
  ExecResult result = Execute(sql, params, returning);
  done(result);
}

namespace {
[[noreturn]] void NoCopy() {
  throw DbError(DbError::kNotSupported, u"this database has no bulk load (COPY)");
}
}  // namespace

void Backend::CopyIn(const std::string&) { NoCopy(); }
void Backend::CopyData(const char*, size_t) { NoCopy(); }
void Backend::CopyEnd() { NoCopy(); }

std::string Backend::Placeholder(int index) const { return dialect().Placeholder(index); }

std::string QuoteIdentifier(const std::u16string& name) { return QuoteIdentifier(ToUtf8(name)); }

// Doubles each inner quote and wraps the result: a"b becomes "a""b", and an empty name becomes a
// bare pair of quotes.
std::string QuoteIdentifier(std::string_view utf8Name) {
  std::string out = "\"";
  for (char c : utf8Name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace quay
