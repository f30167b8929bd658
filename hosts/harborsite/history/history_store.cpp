/*
 * Keeps the transfer history in two SQL tables behind one connection that is opened on first use.
 * The work on the database runs as a lambda inside Guarded, which turns a DbError into an error
 * Status and drops the connection. The lambda gets its connection from Open, which also brings the
 * schema up to date, then builds SQL with the engine's placeholders. A transfer is written either
 * by Begin and a later Finish, or at once by Add; a null end marks it as running in between. Whole
 * rows come back through RecordOf, which relies on the column order of Columns.
 */
#include "hosts/harborsite/history/history_store.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_map>

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/dialect.h"
#include "shared/text.h"

namespace quay {
namespace {

// The order is a contract with RecordOf, which reads by position: "failure" is row[6],
// "wire_bytes" row[11]. A new column goes at the end here and gets its own index there. The cookie
// is left out; FindOpen fills it in from its argument.
constexpr const char* kColumnNames[] = {"id",       "location",   "account",        "started",
                                         "ended",    "outcome",    "failure",        "rows_moved",
                                         "import_seconds", "source", "transport", "wire_bytes"};

// The columns of RecordOf, each after `prefix` ("h."), comma-separated.
std::string Columns(const std::string& prefix = "") {
  std::string columns;
  for (const char* c : kColumnNames) columns += (columns.empty() ? "" : ", ") + prefix + c;
  return columns;
}

// An unset count is bound as null. 7 travels as an Int, while 3000000000 is beyond 32 bits and
// travels as the text "3000000000"; Int64Of reads both forms back.
Value Int64Value(std::optional<int64_t> v) {
  if (!v) return Value();
  if (*v >= INT32_MIN && *v <= INT32_MAX) return Value::Int(static_cast<int32_t>(*v));
  // Both engines take a bigint from its decimal text.
  return Value::Text(FromUtf8(std::to_string(*v)));
}

// Describes the single column of "RETURNING id", so that Begin and Add can have the new id handed
// back by Execute.
ColumnInfo IdColumn() {
  ColumnInfo id;
  id.name = u"id";
  id.type = Value::Type::Int;
  return id;
}

Value OptionalDouble(std::optional<double> v) { return v ? Value::Double(*v) : Value(); }

// Reads a whole number from whichever form the engine returned it in. Null and other types give
// nullopt, which lets the caller choose between "unknown" and a default such as 0.
std::optional<int64_t> Int64Of(const Value& v) {
  switch (v.type()) {
    case Value::Type::Int: return v.AsInt();
    // Rounded rather than cut off, so a sum that arrives as 6.9999999 reads as 7.
    case Value::Type::Double: return static_cast<int64_t>(std::llround(v.AsDouble()));
    case Value::Type::Text: {
      const std::string text = ToUtf8(v.AsText());
      char* end = nullptr;
      const long long n = std::strtoll(text.c_str(), &end, 10);
      // The text must be a number to its last character: "12x" leaves end at the x and gives
      // nullopt, as does an empty text.
      if (text.empty() || *end) return std::nullopt;
      return n;
    }
    default: return std::nullopt;
  }
}

// Takes an Int as well, which widens without loss. Text is not parsed here, unlike in Int64Of, and
// gives nullopt.
std::optional<double> DoubleOf(const Value& v) {
  if (v.type() == Value::Type::Double) return v.AsDouble();
  if (v.type() == Value::Type::Int) return v.AsInt();
  return std::nullopt;
}

// Null and the empty string both come back as "", so a caller cannot tell them apart.
std::string TextOf(const Value& v) {
  return v.type() == Value::Type::Text ? ToUtf8(v.AsText()) : std::string();
}

// Columns added after the first histories were written: what ran each transfer (they were all
// harborsite's), how its data file travelled and its bytes on the wire (not known for them),
// and the cookie of a transfer begun by a host that shares its state with others, under
// which any of them ends it. They are added when the store opens.
struct AddedColumn {
  // Used to probe for the column; the definition repeats the name for the SQL that creates it.
  const char* name;
  // Starts with a space because it is pasted straight after "ADD COLUMN" or a comma. A NOT NULL
  // column needs a default here, or it could not be added to a table that already has rows.
  const char* definition;
};
// Open names these entries by index when it creates a fresh table, so their order and number are
// tied to that statement.
constexpr AddedColumn kAddedColumns[] = {
    {"source", " source TEXT NOT NULL DEFAULT 'harborsite'"},
    {"transport", " transport TEXT NOT NULL DEFAULT ''"},
    {"wire_bytes", " wire_bytes BIGINT"},
    {"cookie", " cookie INTEGER"},
};

// Finds out by selecting the column, which needs no engine-specific catalogue query. A DbError of
// whatever cause counts as "missing". The name is pasted into the SQL, so it must be a constant
// such as those of kAddedColumns.
bool HasColumn(Connection& connection, const char* name) {
  try {
    std::vector<Value> row;
    const std::unique_ptr<Cursor> cursor =
        connection.Select(std::string("SELECT ") + name + " FROM quay_history WHERE 1 = 0", {});
    // The condition matches no row; stepping to the end also catches an error that an engine
    // reports only on fetching.
    while (cursor->Next(row)) {
    }
    return true;
  } catch (const DbError&) {
    return false;
  }
}

void AddColumnsIfMissing(Connection& connection) {
  for (const AddedColumn& column : kAddedColumns) {
    // SQLite has no ADD COLUMN IF NOT EXISTS, so the test is made here; on a current table the
    // whole function changes nothing.
    if (HasColumn(connection, column.name)) continue;
    try {
      connection.Execute(
          FromUtf8(std::string("ALTER TABLE quay_history ADD COLUMN") + column.definition));
    } catch (const DbError&) {
      // Another host may have added it first; anything else fails here.
      if (!HasColumn(connection, column.name)) throw;
    }
  }
}

// Expects a row selected with Columns(). The tables and the cookie are not part of that row and
// stay as a new record has them.
TransferRecord RecordOf(const std::vector<Value>& row) {
  TransferRecord r;
  r.id = Int64Of(row[0]).value_or(0);
  r.location = TextOf(row[1]);
  r.account = TextOf(row[2]);
  r.started = DoubleOf(row[3]).value_or(0);
  // A null end stays unset, which is how a running transfer is told from an ended one.
  r.ended = DoubleOf(row[4]);
  r.outcome = TextOf(row[5]);
  // A kind this build does not know still counts as a failure.
  r.failure = FailureKindFromName(TextOf(row[6])).value_or(FailureKind::Import);
  r.rows_moved = Int64Of(row[7]);
  r.import_seconds = DoubleOf(row[8]);
  // A source this build does not know is shown as the site's own.
  r.source = TransferSourceFromName(TextOf(row[9])).value_or(TransferSource::Site);
  r.transport = TextOf(row[10]);
  r.wire_bytes = Int64Of(row[11]);
  return r;
}

}  // namespace

HistoryStore::HistoryStore(std::u16string connect) : connect_(std::move(connect)) {}

HistoryStore::~HistoryStore() = default;

// Only DbError is caught; other exceptions pass through to the caller. Cursors held by the lambda
// are destroyed while the stack unwinds, before the handler drops the connection they came from.
template <typename Fn>
Status HistoryStore::Guarded(Fn&& fn) {
  try {
    fn();
    return Status::Ok();
  } catch (const DbError& e) {
    connection_.reset();  // rolls back what was begun; the next call opens afresh
    return Status::Error("transfer history: " + ToUtf8(e.text()));
  }
}

// Returns the open connection, or opens one and prepares the schema. The member is set last, so a
// failure on the way leaves it empty and the next call starts over from the first step.
Connection& HistoryStore::Open() {
  if (connection_) return *connection_;
  auto connection = std::make_unique<Connection>();
  connection->Open(connect_);
  // The clause for a self-numbering key differs between engines, so the dialect supplies it.
  const std::string id = connection->dialect().AutoIncrementKey("id");
  // The order counts: the indexes on quay_history need that table to exist. IF NOT EXISTS makes
  // the list harmless to repeat, both at the next opening and in the retry below.
  const std::u16string statements[] = {
      FromUtf8("CREATE TABLE IF NOT EXISTS quay_history (" + id +
               ", location TEXT NOT NULL, account TEXT NOT NULL,"
               " started DOUBLE PRECISION NOT NULL, ended DOUBLE PRECISION,"
               " outcome TEXT NOT NULL DEFAULT '', failure TEXT NOT NULL DEFAULT '',"
               " rows_moved BIGINT, import_seconds DOUBLE PRECISION," +
               kAddedColumns[0].definition + "," + kAddedColumns[1].definition + "," +
               kAddedColumns[2].definition + "," + kAddedColumns[3].definition + ")"),
      u"CREATE INDEX IF NOT EXISTS quay_history_location ON quay_history (location, started)",
      u"CREATE INDEX IF NOT EXISTS quay_history_started ON quay_history (started)",
      // The running transfers, which are few, for AbandonOpen.
      std::u16string(u"CREATE INDEX IF NOT EXISTS quay_history_open ON quay_history (started)"
                     u" WHERE ended IS NULL"),
      std::u16string(
          u"CREATE TABLE IF NOT EXISTS quay_history_table (transfer_id BIGINT NOT NULL,"
          u" seq INTEGER NOT NULL, table_name TEXT NOT NULL, rows_read BIGINT,"
          u" rows_inserted BIGINT, rows_updated BIGINT, PRIMARY KEY (transfer_id, seq))"),
  };
  for (const std::u16string& sql : statements) {
    try {
      connection->Execute(sql);
    } catch (const DbError&) {
      // Two hosts creating the same table at once: one of them loses the race, and the
      // table is there all the same. Anything else fails again here.
      connection->Execute(sql);
    }
  }
  // Runs after the statements above because it alters the table they ensure. CREATE TABLE IF NOT
  // EXISTS leaves an older table as it was, so its missing columns are added here.
  AddColumnsIfMissing(*connection);
  connection_ = std::move(connection);
  return *connection_;
}

// Needs an open connection and a record.id that is already set. Finish and Add call it inside
// their transaction, so the transfer's row and its table rows are kept or lost together.
void HistoryStore::InsertTables(const TransferRecord& record) {
  Connection& db = *connection_;
  const std::string sql =
      "INSERT INTO quay_history_table (transfer_id, seq, table_name, rows_read, rows_inserted,"
      " rows_updated) VALUES (" + db.Placeholder(1) + ", " + db.Placeholder(2) + ", " +
      db.Placeholder(3) + ", " + db.Placeholder(4) + ", " + db.Placeholder(5) + ", " +
      db.Placeholder(6) + ")";
  // Numbers the tables from 0 in the record's order. It completes the primary key, so a table name
  // may occur twice in one transfer, and List sorts by it to restore the order.
  int32_t seq = 0;
  for (const TableRows& t : record.tables) {
    db.Execute(sql,
               {Int64Value(record.id), Value::Int(seq++), Value::Text(FromUtf8(t.table)),
                Int64Value(t.read), Int64Value(t.inserted), Int64Value(t.updated)},
               nullptr);
  }
}

// Writes the row with no end and with the default outcome and failure, both ''. A record without a
// cookie stores null there, which keeps it out of reach of FindOpen and AbandonOpen. One
// statement, so no explicit transaction.
Status HistoryStore::Begin(TransferRecord& record) {
  return Guarded(
      [&] {
        Connection& c = Open();
        Connection& db = c;
        const std::string sql =
            "INSERT INTO quay_history (location, account, started, source, cookie) VALUES (" +
            db.Placeholder(1) + ", " + db.Placeholder(2) + ", " + db.Placeholder(3) + ", " +
            db.Placeholder(4) + ", " + db.Placeholder(5) + ") RETURNING id";
        const std::vector<ColumnInfo> returning(1, IdColumn());
        const ExecResult result = db.Execute(
            sql,
            {Value::Text(FromUtf8(record.location)), Value::Text(FromUtf8(record.account)),
             Value::Double(record.started),
             Value::Text(FromUtf8(TransferSourceName(record.source))),
             record.cookie ? Value::Int(*record.cookie) : Value()},
            &returning);
        // Thrown as a DbError so that Guarded reports it like a failure of the database itself.
        if (result.returned.empty()) throw DbError(DbError::kFail, u"no id for the new transfer");
        record.id = Int64Of(result.returned[0]).value_or(0);
      });
}

// One UPDATE for all hosts' leftovers; matching none is still Ok. The comparison is strict, so a
// transfer started exactly at `before` stays running. A late Finish for an abandoned transfer
// changes nothing, since its end is set.
Status HistoryStore::AbandonOpen(double before, double ended) {
  return Guarded([&] {
    Connection& c = Open();
    Connection& db = c;
    db.Execute(
        "UPDATE quay_history SET ended = " + db.Placeholder(1) +
            ", failure = " + db.Placeholder(2) +
            " WHERE ended IS NULL AND cookie IS NOT NULL AND started < " + db.Placeholder(3),
        {Value::Double(ended), Value::Text(FromUtf8(FailureKindName(FailureKind::Abandoned))),
         Value::Double(before)},
        nullptr);
  });
}

Status HistoryStore::FindOpen(int32_t cookie, std::optional<TransferRecord>* out) {
  // Cleared before the query, so an earlier result does not survive an error or an empty answer.
  out->reset();
  return Guarded([&] {
    Connection& c = Open();
    Connection& db = c;
    std::unique_ptr<Cursor> query =
        db.Select("SELECT " + Columns() + " FROM quay_history WHERE cookie = " +
                      db.Placeholder(1) + " AND ended IS NULL ORDER BY id DESC LIMIT 1",
                  {Value::Int(cookie)});
    std::vector<Value> row;
    if (query->Next(row)) {
      *out = RecordOf(row);
      (*out)->cookie = cookie;
    }
  });
}

// Sets the end and writes the table rows in one transaction, so no reader sees an ended transfer
// with part of its tables.
Status HistoryStore::Finish(const TransferRecord& record) {
  return Guarded(
      [&] {
        Connection& c = Open();
        Connection& db = c;
        c.BeginTrans();
        const std::string sql =
            "UPDATE quay_history SET ended = " + db.Placeholder(1) + ", outcome = " +
            db.Placeholder(2) + ", failure = " + db.Placeholder(3) + ", rows_moved = " +
            db.Placeholder(4) + ", import_seconds = " + db.Placeholder(5) + ", transport = " +
            db.Placeholder(6) + ", wire_bytes = " + db.Placeholder(7) + " WHERE id = " +
            db.Placeholder(8) + " AND ended IS NULL";
        // A record without an end is closed at its start time. Binding null instead would leave
        // the row running, and a retry would match it again.
        const ExecResult result = db.Execute(
            sql,
            {Value::Double(record.ended.value_or(record.started)),
             Value::Text(FromUtf8(record.outcome)),
             Value::Text(FromUtf8(FailureKindName(record.failure))),
             Int64Value(record.rows_moved), OptionalDouble(record.import_seconds),
             Value::Text(FromUtf8(record.transport)), Int64Value(record.wire_bytes),
             Int64Value(record.id)},
            nullptr);
        // The UPDATE matches only a row that is still running. On a retry it affects 0 rows, and
        // inserting the tables again would break the primary key (transfer_id, seq).
        if (result.affected == 1) InsertTables(record);
        c.CommitTrans();
      });
}

// The parent row goes first because its generated id is what the table rows refer to.
Status HistoryStore::Add(TransferRecord& record) {
  return Guarded(
      [&] {
        Connection& c = Open();
        Connection& db = c;
        c.BeginTrans();
        std::string sql =
            "INSERT INTO quay_history (location, account, started, ended, outcome, failure,"
            " rows_moved, import_seconds, source, transport, wire_bytes) VALUES (";
        // Eleven placeholders, matching the column list above and the values below in number and
        // order; the last one closes the parenthesis.
        for (int i = 1; i <= 11; ++i) sql += db.Placeholder(i) + (i < 11 ? ", " : ")");
        sql += " RETURNING id";
        const std::vector<ColumnInfo> returning(1, IdColumn());
        const ExecResult result = db.Execute(
            sql,
            {Value::Text(FromUtf8(record.location)), Value::Text(FromUtf8(record.account)),
             Value::Double(record.started),
             OptionalDouble(record.ended),
             Value::Text(FromUtf8(record.outcome)),
             Value::Text(FromUtf8(FailureKindName(record.failure))),
             Int64Value(record.rows_moved), OptionalDouble(record.import_seconds),
             Value::Text(FromUtf8(TransferSourceName(record.source))),
             Value::Text(FromUtf8(record.transport)), Int64Value(record.wire_bytes)},
            &returning);
        if (result.returned.empty()) throw DbError(DbError::kFail, u"no id for the new transfer");
        record.id = Int64Of(result.returned[0]).value_or(0);
        InsertTables(record);
        c.CommitTrans();
      });
}

Status HistoryStore::List(const Filter& filter, std::vector<TransferRecord>* out) {
  out->clear();
  // A set that is given but empty allows no location, unlike an unset one. It is answered here
  // without a connection, as "IN ()" is not valid SQL in PostgreSQL.
  if (filter.locations && filter.locations->empty()) return Status::Ok();
  return Guarded(
      [&] {
        Connection& c = Open();
        Connection& db = c;
        std::string where;
        std::vector<Value> params;
        auto term = [&](const std::string& text) {
          where += (where.empty() ? " WHERE " : " AND ") + text;
        };
        // Stores the value and returns the placeholder with its number, so text and parameters
        // cannot drift apart. With a location and a since, they become 1 and 2.
        auto param = [&](Value v) {
          params.push_back(std::move(v));
          return db.Placeholder(static_cast<int>(params.size()));
        };
        if (filter.location) term("location = " + param(Value::Text(FromUtf8(*filter.location))));
        if (filter.locations) {
          std::string in;
          for (const std::string& l : *filter.locations) {
            in += (in.empty() ? "" : ", ") + param(Value::Text(FromUtf8(l)));
          }
          term("location IN (" + in + ")");
        }
        if (filter.since) term("started >= " + param(Value::Double(*filter.since)));
        // Newest first, so that LIMIT keeps the latest transfers; the id settles equal start
        // times. The list is reversed afterwards to run oldest first.
        std::string sql = "SELECT " + Columns() + " FROM quay_history" + where +
                          " ORDER BY started DESC, id DESC";
        // A negative limit becomes 0, because SQLite reads a negative LIMIT as no limit at all.
        if (filter.limit) sql += " LIMIT " + std::to_string(std::max(0, *filter.limit));

        std::vector<Value> row;
        std::unique_ptr<Cursor> cursor = db.Select(sql, params);
        while (cursor->Next(row)) out->push_back(RecordOf(row));
        // Closed by hand: the assignment further down would open the second cursor before
        // destroying the first.
        cursor.reset();
        std::reverse(out->begin(), out->end());
        if (out->empty()) return;

        // The tables of exactly the listed transfers: those of the same filter from the
        // oldest listed one on.
        std::unordered_map<int64_t, TransferRecord*> by_id;
        // The pointers stay valid because the vector is neither grown nor reordered after this
        // point.
        for (TransferRecord& r : *out) by_id[r.id] = &r;
        const std::string oldest = param(Int64Value(out->front().id));
        // The filter's text and values are used a second time, so its placeholders keep their
        // numbers and the id is bound after them.
        cursor = db.Select(
            "SELECT transfer_id, table_name, rows_read, rows_inserted, rows_updated"
            " FROM quay_history_table WHERE transfer_id IN (SELECT id FROM quay_history" +
                where + (where.empty() ? " WHERE " : " AND ") + "id >= " + oldest +
                ") ORDER BY transfer_id, seq",
            params);
        while (cursor->Next(row)) {
          const auto it = by_id.find(Int64Of(row[0]).value_or(0));
          // This query has no LIMIT and runs after the first, so it may return rows of a transfer
          // that was not listed.
          if (it == by_id.end()) continue;
          it->second->tables.push_back(
              TableRows{TextOf(row[1]), Int64Of(row[2]), Int64Of(row[3]), Int64Of(row[4])});
        }
      });
}

// Runs one query per part: the highest id of each location under the part's condition, joined back
// to its full row. "Latest" therefore means recorded last, not started last.
Status HistoryStore::Summaries(std::map<std::string, NodeSummary>* out) {
  out->clear();
  return Guarded(
      [&] {
        Connection& db = Open();
        struct Part {
          const char* condition;
          // Says which field of the summary the rows of this query fill.
          std::optional<TransferRecord> NodeSummary::*member;
        };
        // A running transfer has failure '' too, so the success condition must also ask for an
        // end. A location without a match for a part leaves that field unset.
        const Part parts[] = {
            {"", &NodeSummary::last},
            {" WHERE ended IS NOT NULL AND failure = ''", &NodeSummary::last_success},
            {" WHERE failure <> ''", &NodeSummary::last_failure},
        };
        std::vector<Value> row;
        for (const Part& part : parts) {
          const std::unique_ptr<Cursor> cursor = db.Select(
              "SELECT " + Columns("h.") + " FROM quay_history h JOIN (SELECT MAX(id) AS latest FROM"
              " quay_history" + part.condition + " GROUP BY location) m ON h.id = m.latest",
              {});
          while (cursor->Next(row)) {
            // std::move is only a cast, so the map key is copied from r.location before the
            // assignment empties r.
            TransferRecord r = RecordOf(row);
            (*out)[r.location].*part.member = std::move(r);
          }
        }
      });
}

// Columns 0 to 5 are the fixed ones of the SELECT, and the buckets follow from column 6 in the
// order of kImportBuckets.
Status HistoryStore::CountTotals(std::vector<Totals>* out) {
  out->clear();
  return Guarded(
      [&] {
        Connection& db = Open();
        // COUNT(import_seconds) skips nulls, so it counts the transfers whose import time is
        // known. SUM over nothing but nulls is null, which is read as 0 below.
        std::string sql =
            "SELECT location, failure, COUNT(*), SUM(rows_moved), COUNT(import_seconds),"
            " SUM(import_seconds)";
        // The buckets are cumulative: 2 seconds counts at bound 5 and at each higher one. A null
        // duration fails the comparison and adds 0.
        for (double bound : kImportBuckets) {
          // The bounds are this program's constants, never outside input.
          sql += ", SUM(CASE WHEN import_seconds <= " + ShortestDouble(bound) +
                 " THEN 1 ELSE 0 END)";
        }
        // Without the condition on the end, running transfers would be counted as successes, since
        // their failure is '' as well.
        sql += " FROM quay_history WHERE ended IS NOT NULL GROUP BY location, failure"
               " ORDER BY location, failure";
        std::vector<Value> row;
        const std::unique_ptr<Cursor> cursor = db.Select(sql, {});
        while (cursor->Next(row)) {
          Totals t;
          t.location = TextOf(row[0]);
          t.failure = FailureKindFromName(TextOf(row[1])).value_or(FailureKind::Import);
          t.transfers = Int64Of(row[2]).value_or(0);
          t.rows_moved = Int64Of(row[3]).value_or(0);
          t.imports = Int64Of(row[4]).value_or(0);
          t.import_seconds = DoubleOf(row[5]).value_or(0);
          for (size_t i = 0; i < kImportBucketCount; ++i) {
            t.buckets.push_back(Int64Of(row[6 + i]).value_or(0));
          }
          out->push_back(std::move(t));
        }
      });
}

}  // namespace quay
