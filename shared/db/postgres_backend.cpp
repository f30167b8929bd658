#include "shared/db/postgres_backend.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "shared/db/db_error.h"
#include "shared/db/postgres_cursor.h"
#include "shared/db/postgres_dialect.h"
#include "shared/db/postgres_values.h"
#include "shared/text.h"

namespace quay {
namespace postgres {
namespace {

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnDeleter>;

bool IsSelect(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\n' || sql[i] == '\r')) ++i;
  if (sql.size() - i < 7) return false;
  for (size_t k = 0; k < 6; ++k) {
    if (std::toupper(static_cast<unsigned char>(sql[i + k])) != "SELECT"[k]) return false;
  }
  return sql[i + 6] == ' ' || sql[i + 6] == '\t' || sql[i + 6] == '\n' || sql[i + 6] == '\r';
}

class PostgresBackend : public Backend {
 public:
  explicit PostgresBackend(ConnPtr conn) : conn_(std::move(conn)) {}
  ~PostgresBackend() override {
    CopyAbort();
    try {
      Drain();
    } catch (const DbError&) {
      // Nobody is left to hear of a refused statement; the transaction dies with the session.
    }
  }

  std::unique_ptr<Cursor> Query(const std::string& sql, bool describe) override {
    Drain();
    const std::string& text = sql;
    if (describe) {
      ResultPtr r(PQexecParams(conn_.get(), text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
      const ExecStatusType st = PQresultStatus(r.get());
      if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) Fail(conn_.get(), r.get());
      std::vector<ColumnInfo> columns = Columns(r.get(), exact_);
      Describe(r.get(), columns);
      return std::make_unique<ResultCursor>(std::move(r), std::move(columns));
    }
    // Outside a transaction a plain SELECT streams through COPY. It is prepared first, so a
    // mistake in it is reported exactly as running it reports it, and its column types are
    // known.
    if (PQtransactionStatus(conn_.get()) == PQTRANS_IDLE && IsSelect(text) &&
        text.find(';') == std::string::npos) {
      ResultPtr prepared(PQprepare(conn_.get(), "", text.c_str(), 0, nullptr));
      if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) Fail(conn_.get(), prepared.get());
      ResultPtr described(PQdescribePrepared(conn_.get(), ""));
      if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) Fail(conn_.get(), described.get());
      std::vector<ColumnInfo> columns = Columns(described.get(), exact_);
      const std::string copy = "COPY (" + text + ") TO STDOUT";
      ResultPtr r(PQexec(conn_.get(), copy.c_str()));
      if (PQresultStatus(r.get()) != PGRES_COPY_OUT) Fail(conn_.get(), r.get());
      return std::make_unique<CopyOutCursor>(conn_.get(), std::move(columns));
    }
    if (!PQsendQueryParams(conn_.get(), text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
      Fail(conn_.get());
    }
    PQsetSingleRowMode(conn_.get());
    ResultPtr first(PQgetResult(conn_.get()));
    const ExecStatusType st = PQresultStatus(first.get());
    if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      DbError error =
          MessageError(first ? PQresultErrorMessage(first.get()) : PQerrorMessage(conn_.get()));
      while (PGresult* r = PQgetResult(conn_.get())) PQclear(r);
      throw error;
    }
    return std::make_unique<StreamCursor>(conn_.get(), std::move(first), exact_);
  }

  std::unique_ptr<Cursor> Select(const std::string& sql,
                                 const std::vector<Value>& params) override {
    Drain();
    const BoundParams bound(params);
    ResultPtr r(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), nullptr,
                             bound.values.data(), bound.lengths.data(), bound.formats.data(), 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail(conn_.get(), r.get());
    std::vector<ColumnInfo> columns = Columns(r.get(), exact_);
    return std::make_unique<ResultCursor>(std::move(r), std::move(columns));
  }

  ExecResult Execute(const std::string& sql, const std::vector<Value>& params,
                     const std::vector<ColumnInfo>* returning) override {
    Drain();
    const size_t n = params.size();
    // Generated statements repeat per row: they are parsed and planned once per session.
    // Their parameter types are left to the server, which takes them from the columns.
    ResultPtr r;
    if (n == 0) {
      r.reset(PQexecParams(conn_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    } else {
      const std::string& name = Prepared(sql, static_cast<int>(n));
      const BoundParams bound(params);
      r.reset(PQexecPrepared(conn_.get(), name.c_str(), static_cast<int>(n),
                             bound.values.data(), bound.lengths.data(), bound.formats.data(), 0));
    }
    return TakeResult(r.get(), returning);
  }

  // Inside a transaction, statements are sent in libpq's pipeline mode and answered in
  // batches: one round trip per batch instead of per row. Outside one each statement must
  // stand alone (a pipeline would make one implicit transaction of the batch), so it runs
  // at once.
  void ExecuteLater(const std::string& sql, const std::vector<Value>& params,
                    const std::vector<ColumnInfo>* returning,
                    const std::function<void(ExecResult&)>& done) override {
    if (params.empty() || (queued_.empty() && PQtransactionStatus(conn_.get()) != PQTRANS_INTRANS)) {
      Backend::ExecuteLater(sql, params, returning, done);
      return;
    }
    // Preparing is a round trip of its own and not allowed in a pipeline: a new statement
    // shape answers the batch first.
    auto known = prepared_.find(sql);
    if (known == prepared_.end() && !queued_.empty()) Drain();
    const std::string& name = known != prepared_.end()
                                  ? known->second
                                  : Prepared(sql, static_cast<int>(params.size()));
    if (queued_.empty() && !PQenterPipelineMode(conn_.get())) Fail(conn_.get());
    const BoundParams bound(params);
    if (!PQsendQueryPrepared(conn_.get(), name.c_str(), static_cast<int>(params.size()),
                             bound.values.data(), bound.lengths.data(), bound.formats.data(),
                             0)) {
      DbError error = MessageError(PQerrorMessage(conn_.get()));
      Drain();  // the queued statements' own failure, when there is one, comes first
      throw error;
    }
    queued_.push_back(Queued{returning != nullptr, done});
    // The server answers while we send; answers nobody reads fill the socket's buffers and
    // then stall the server and us. A batch is kept well below what those buffers hold.
    queued_bytes_ += kAnswerOverhead + bound.bytes;
    if (queued_.size() >= kMaxQueued || queued_bytes_ >= kMaxQueuedBytes) Drain();
  }

  void Drain() override {
    if (queued_.empty()) return;
    std::vector<Queued> queued;
    queued.swap(queued_);
    queued_bytes_ = 0;
    PGconn* conn = conn_.get();
    if (!PQpipelineSync(conn)) throw MessageError(PQerrorMessage(conn));
    // Every answer is read, up to the sync point, so that the session is usable again; the
    // first refusal is reported and the statements after it (aborted by the server) are not.
    std::optional<DbError> refused;
    for (Queued& q : queued) {
      ResultPtr r(PQgetResult(conn));
      if (!r) {
        if (!refused) refused = ConnectionLost(conn);
        break;
      }
      while (PGresult* extra = PQgetResult(conn)) PQclear(extra);  // up to the NULL that ends it
      if (refused) continue;
      try {
        if (PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED) throw ConnectionLost(conn);
        ExecResult result = TakeResult(r.get(), q.returning ? &kAnyColumns : nullptr);
        q.done(result);
      } catch (const DbError& e) {
        refused = e;
      }
    }
    // Up to the sync point; two NULLs in a row mean nothing more will come (a lost session).
    for (int nulls = 0; nulls < 2;) {
      ResultPtr r(PQgetResult(conn));
      if (!r) {
        ++nulls;
        continue;
      }
      nulls = 0;
      if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
    }
    PQexitPipelineMode(conn);
    if (refused) throw *refused;
  }

  void Begin() override { Run("BEGIN"); }
  void Commit() override {
    try {
      Drain();
    } catch (const DbError&) {
      // A refused statement fails the commit; the session leaves the dead transaction.
      PQclear(PQexec(conn_.get(), "ROLLBACK"));
      throw;
    }
    ResultPtr r = Run("COMMIT");
    // A transaction that met an error ends in ROLLBACK even when asked to commit: that must
    // not pass for a commit.
    if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0) {
      throw DbError(DbError::kFail,
                    u"the transaction was rolled back: a statement inside it had failed");
    }
  }
  void Rollback() override {
    try {
      Drain();
    } catch (const DbError&) {
      // Rolled back anyway.
    }
    Run("ROLLBACK");
  }

  bool TransactionOpen() const noexcept override {
    const PGTransactionStatusType status = PQtransactionStatus(conn_.get());
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  }

  bool Reusable() noexcept override {
    if (copying_ || !queued_.empty() || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
      return false;
    }
    // A server that ended the session (a restart, an administrator, an idle timeout) has
    // said so on the socket: reading what waits there turns the status bad.
    PQconsumeInput(conn_.get());
    return PQstatus(conn_.get()) == CONNECTION_OK && !PQisBusy(conn_.get());
  }

  // What a pool runs between two users: DISCARD ALL ends every setting, prepared statement,
  // temporary table and session lock the last one left, so a statement prepared before a
  // table changed is never met again.
  bool ResetForReuse() noexcept override {
    if (!Reusable()) return false;
    ResultPtr r(PQexec(conn_.get(), "DISCARD ALL"));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return false;
    prepared_.clear();
    exact_ = false;  // the zone is the server's own again
    return true;
  }

  bool SupportsCopy() const override { return true; }

  void CopyIn(const std::string& sql) override {
    Drain();
    ResultPtr r(PQexec(conn_.get(), sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COPY_IN) Fail(conn_.get(), r.get());
    copying_ = true;
  }

  void CopyData(const char* data, size_t size) override {
    // libpq buffers the bytes and sends them as its buffer fills; the server's refusal of a
    // row comes with CopyEnd.
    if (PQputCopyData(conn_.get(), data, static_cast<int>(size)) != 1) {
      DbError error = MessageError(PQerrorMessage(conn_.get()));
      CopyAbort();
      throw error;
    }
  }

  void CopyEnd() override {
    copying_ = false;
    if (PQputCopyEnd(conn_.get(), nullptr) != 1) Fail(conn_.get());
    ResultPtr r(PQgetResult(conn_.get()));
    while (PGresult* extra = PQgetResult(conn_.get())) PQclear(extra);
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail(conn_.get(), r.get());
  }

  void CopyAbort() noexcept override {
    if (!copying_) return;
    copying_ = false;
    PQputCopyEnd(conn_.get(), "the import stopped");
    while (PGresult* r = PQgetResult(conn_.get())) PQclear(r);
  }

  const Dialect& dialect() const override { return PostgresDialect::Instance(); }

  // Exact times are UTC: the session shows a timestamptz in UTC, so an instant near the ends
  // of the range is not pushed out of it by a local offset.
  // Turned off again, the session shows the server's own zone: a session kept for reuse
  // must not read or store another user's times in UTC.
  void SetExactValues(bool on) override {
    if (on && !exact_) Run("SET TimeZone TO 'UTC'");
    if (!on && exact_) Run("RESET TimeZone");
    exact_ = on;
  }

 private:
  const std::string& Prepared(const std::string& sql, int params) {
    auto it = prepared_.find(sql);
    if (it != prepared_.end()) return it->second;
    if (prepared_.size() >= 64) {
      Run("DEALLOCATE ALL");
      prepared_.clear();
    }
    std::string name = "quay_" + std::to_string(++prepared_count_);
    ResultPtr r(PQprepare(conn_.get(), name.c_str(), sql.c_str(), params, nullptr));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail(conn_.get(), r.get());
    return prepared_.emplace(sql, std::move(name)).first->second;
  }

  struct Queued {
    bool returning;
    std::function<void(ExecResult&)> done;
  };

  // At most this many statements, or this many bytes of parameters (answers repeat them
  // through RETURNING) plus a per-answer allowance, wait for their answers.
  static constexpr size_t kMaxQueued = 256;
  static constexpr size_t kMaxQueuedBytes = 64 * 1024;
  static constexpr size_t kAnswerOverhead = 192;

  // A statement's result, or its failure as DbError. RETURNING values are converted by the
  // result's own column types.
  ExecResult TakeResult(const PGresult* r, const std::vector<ColumnInfo>* returning) {
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) Fail(conn_.get(), r);
    ExecResult result;
    result.affected = std::atoll(PQcmdTuples(const_cast<PGresult*>(r)));
    if (returning && PQntuples(r) > 0) ReadRow(r, 0, Columns(r, exact_), result.returned);
    return result;
  }

  static DbError ConnectionLost(PGconn* conn) {
    std::string text = PQerrorMessage(conn);
    if (text.find_first_not_of("\r\n") == std::string::npos) {
      text = "the statement was not carried out: the batch it was sent in failed";
    }
    return MessageError(std::move(text));
  }

  ResultPtr Run(const char* sql) {
    Drain();
    ResultPtr r(PQexec(conn_.get(), sql));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail(conn_.get(), r.get());
    return r;
  }

  // Base table, column name and key flags of each column, from the catalog.
  void Describe(const PGresult* r, std::vector<ColumnInfo>& columns) {
    std::string oids;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Oid t = PQftable(r, static_cast<int>(i));
      if (t == InvalidOid) continue;
      oids += (oids.empty() ? "{" : ",") + std::to_string(t);
    }
    if (oids.empty()) return;
    oids += "}";
    const char* sql =
        "SELECT c.oid::int8, n.nspname, c.relname, a.attnum::int4, a.attname, "
        "COALESCE(a.attnum = ANY (i.indkey::int2[]), false), COALESCE(i.indnkeyatts, 0)::int4 "
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
        "LEFT JOIN pg_index i ON i.indrelid = c.oid AND i.indisprimary "
        "WHERE c.oid = ANY ($1::oid[])";
    const char* values[1] = {oids.c_str()};
    ResultPtr m(PQexecParams(conn_.get(), sql, 1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(m.get()) != PGRES_TUPLES_OK) Fail(conn_.get(), m.get());
    struct Attr {
      std::string table, name;
      bool key;
      int32_t keys;
    };
    std::map<std::pair<long long, int>, Attr> attrs;
    for (int k = 0; k < PQntuples(m.get()); ++k) {
      Attr a;
      a.table = QuoteIdentifier(std::string_view(PQgetvalue(m.get(), k, 1))) + "." +
                QuoteIdentifier(std::string_view(PQgetvalue(m.get(), k, 2)));
      a.name = PQgetvalue(m.get(), k, 4);
      a.key = PQgetvalue(m.get(), k, 5)[0] == 't';
      a.keys = std::atoi(PQgetvalue(m.get(), k, 6));
      attrs[{std::atoll(PQgetvalue(m.get(), k, 0)), std::atoi(PQgetvalue(m.get(), k, 3))}] = a;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      const Oid t = PQftable(r, static_cast<int>(i));
      const int col = PQftablecol(r, static_cast<int>(i));
      auto it = attrs.find({static_cast<long long>(t), col});
      if (t == InvalidOid || it == attrs.end()) continue;
      columns[i].baseTable = it->second.table;
      columns[i].baseColumn = FromUtf8(it->second.name);
      columns[i].primaryKey = it->second.key;
      columns[i].tableKeyColumns = it->second.keys;
    }
  }

  static inline const std::vector<ColumnInfo> kAnyColumns;

  ConnPtr conn_;
  bool copying_ = false;  // a COPY FROM STDIN is open
  std::vector<Queued> queued_;  // sent in the open pipeline, unanswered, in order
  size_t queued_bytes_ = 0;
  std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
  uint64_t prepared_count_ = 0;
};

}  // namespace
}  // namespace postgres

std::unique_ptr<Backend> OpenPostgresBackend(const ConnectionString& cs) {
  using postgres::ConnPtr;
  using postgres::Fail;
  const auto [host, port] = SplitDataSource(cs.dataSource);
  const std::string dbname = ToUtf8(cs.initialCatalog);
  const std::string user = ToUtf8(cs.userId);
  const std::string password = ToUtf8(cs.password);

  std::vector<const char*> keys;
  std::vector<const char*> values;
  auto add = [&](const char* k, const std::string& v) {
    if (v.empty()) return;
    keys.push_back(k);
    values.push_back(v.c_str());
  };
  add("host", host);
  add("port", port);
  add("dbname", dbname);
  add("user", user);
  add("password", password);
  static const std::string kEncoding = "UTF8";
  static const std::string kOptions = "-c DateStyle=ISO,YMD";
  static const std::string kTimeout = "10";
  static const std::string kApp = "quay";
  add("client_encoding", kEncoding);
  add("options", kOptions);
  add("connect_timeout", kTimeout);
  add("fallback_application_name", kApp);
  keys.push_back(nullptr);
  values.push_back(nullptr);

  ConnPtr conn(PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/0));
  if (!conn) throw DbError(DbError::kFail, u"out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) Fail(conn.get());
  // Server notices ("table does not exist, skipping") are not errors and belong to no caller.
  PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  return std::make_unique<postgres::PostgresBackend>(std::move(conn));
}

}  // namespace quay
