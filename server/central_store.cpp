#include "server/central_store.h"

#include <vector>

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/session_pool.h"
#include "shared/text.h"

namespace quay {
namespace {

// Every table of the shared state. A cookie is a number of the whole site, from one sequence;
// a cookie's entry holds what InitialSchema prepared (created: its local OLE date); an owner
// is the account that opened the transfer; an upload's bytes grow in a part file beside the
// node's data file, on storage every host shares; a login failure counts against its account
// and its address at every host (times in seconds since 1970).
struct LayoutObject {
  const char* name;
  const char* create;
};
constexpr LayoutObject kLayout[] = {
    {"quay_cookie_seq",
     "CREATE SEQUENCE IF NOT EXISTS quay_cookie_seq AS integer MINVALUE 0 START 0 CYCLE"},
    {"quay_cookies",
     "CREATE TABLE IF NOT EXISTS quay_cookies (cookie integer PRIMARY KEY,"
     " created double precision NOT NULL, datafileex text NOT NULL, schemafileex text NOT NULL,"
     " ftp text NOT NULL, connect text NOT NULL, schemafile text NOT NULL,"
     " datafile text NOT NULL, error text NOT NULL, descriptor text NOT NULL,"
     " html text NOT NULL, resync text NOT NULL)"},
    {"quay_cookie_owners",
     "CREATE TABLE IF NOT EXISTS quay_cookie_owners (cookie integer PRIMARY KEY,"
     " account text NOT NULL, location text NOT NULL,"
     " opened timestamptz NOT NULL DEFAULT now(), imported boolean NOT NULL DEFAULT false)"},
    // Each opening forgets the owners of transfers long gone: by their age, not by a scan.
    {"quay_cookie_owners_opened",
     "CREATE INDEX IF NOT EXISTS quay_cookie_owners_opened ON quay_cookie_owners (opened)"},
    {"quay_uploads",
     "CREATE TABLE IF NOT EXISTS quay_uploads (id text PRIMARY KEY, account text NOT NULL,"
     " cookie integer NOT NULL, destination text NOT NULL, length bigint NOT NULL,"
     " sha256 text NOT NULL, received bigint NOT NULL DEFAULT 0,"
     " wire bigint NOT NULL DEFAULT 0, committed boolean NOT NULL DEFAULT false,"
     " touched timestamptz NOT NULL DEFAULT now())"},
    {"quay_uploads_cookie",
     "CREATE INDEX IF NOT EXISTS quay_uploads_cookie ON quay_uploads (cookie)"},
    {"quay_login_failures",
     "CREATE TABLE IF NOT EXISTS quay_login_failures (key text PRIMARY KEY,"
     " failures integer NOT NULL, last_failure double precision NOT NULL,"
     " locked_until double precision NOT NULL)"},
};

}  // namespace

CentralStore::CentralStore(std::u16string connect, size_t sessions)
    : connect_(std::move(connect)),
      pool_(SessionPool::For(connect_)),
      sessions_(sessions > 0 ? sessions : 1) {}

CentralStore::~CentralStore() = default;

Status CentralStore::Run(const std::function<void(Connection&)>& fn) {
  {
    MutexLock lock(mutex_);
    ended_.Wait(mutex_, [&]() REQUIRES(mutex_) { return running_ < sessions_; });
    ++running_;
  }
  struct Slot {
    CentralStore& store;
    ~Slot() {
      MutexLock lock(store.mutex_);
      --store.running_;
      store.ended_.NotifyOne();
    }
  } slot{*this};
  SessionPool::Lease lease;
  try {
    // The store's statements touch only its own tables and set nothing in the session.
    lease = pool_.Take(SessionPool::AfterUse::Keep);
    if (!laid_out_.load(std::memory_order_acquire)) LayOut(*lease);
    fn(*lease);
    return Status::Ok();
  } catch (const DbError& e) {
    lease.Discard();
    laid_out_.store(false, std::memory_order_release);  // what failed may be a table gone
    return Status::Error("the site's shared state: " + ToUtf8(e.text()));
  }
}

void CentralStore::LayOut(Connection& db) {
  // Only what is missing is made, each in a transaction of its own under one lock of the
  // site: a CREATE, even of something that exists, locks its table against the writers, and
  // the imports running at other hosts hold their uploads' rows until they end.
  for (const LayoutObject& object : kLayout) {
    std::unique_ptr<Cursor> found =
        db.Select("SELECT (to_regclass($1::text) IS NULL)::integer",
                  {Value::Text(FromUtf8(object.name))});
    std::vector<Value> row;
    const bool missing = !found->Next(row) || row.size() != 1 ||
                         row[0].type() != Value::Type::Int || row[0].AsInt() != 0;
    while (found->Next(row)) {
    }
    found.reset();
    if (!missing) continue;
    db.BeginTrans();
    db.Execute("SELECT pg_advisory_xact_lock(7105329641263)");
    db.Execute(object.create);
    db.CommitTrans();
  }
  laid_out_.store(true, std::memory_order_release);
}

}  // namespace quay
