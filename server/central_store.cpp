#include "server/central_store.h"

#include "shared/db/backend.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/text.h"

namespace quay {
namespace {

// Every table of the shared state. A cookie is a number of the whole site, from one sequence;
// a cookie's entry holds what InitialSchema prepared (created: its local OLE date); an owner
// is the account that opened the transfer; an upload's bytes grow in a part file beside the
// node's data file, on storage every host shares; a login failure counts against its account
// and its address at every host (times in seconds since 1970).
constexpr const char* kLayout[] = {
    "SELECT pg_advisory_xact_lock(7105329641263)",
    "CREATE SEQUENCE IF NOT EXISTS quay_cookie_seq AS integer MINVALUE 0 START 0 CYCLE",
    "CREATE TABLE IF NOT EXISTS quay_cookies (cookie integer PRIMARY KEY,"
    " created double precision NOT NULL, datafileex text NOT NULL, schemafileex text NOT NULL,"
    " ftp text NOT NULL, connect text NOT NULL, schemafile text NOT NULL,"
    " datafile text NOT NULL, error text NOT NULL, descriptor text NOT NULL,"
    " html text NOT NULL, resync text NOT NULL)",
    "CREATE TABLE IF NOT EXISTS quay_cookie_owners (cookie integer PRIMARY KEY,"
    " account text NOT NULL, location text NOT NULL,"
    " opened timestamptz NOT NULL DEFAULT now(), imported boolean NOT NULL DEFAULT false)",
    "CREATE TABLE IF NOT EXISTS quay_uploads (id text PRIMARY KEY, account text NOT NULL,"
    " cookie integer NOT NULL, destination text NOT NULL, length bigint NOT NULL,"
    " sha256 text NOT NULL, received bigint NOT NULL DEFAULT 0,"
    " wire bigint NOT NULL DEFAULT 0, committed boolean NOT NULL DEFAULT false,"
    " touched timestamptz NOT NULL DEFAULT now())",
    "CREATE INDEX IF NOT EXISTS quay_uploads_cookie ON quay_uploads (cookie)",
    "CREATE TABLE IF NOT EXISTS quay_login_failures (key text PRIMARY KEY,"
    " failures integer NOT NULL, last_failure double precision NOT NULL,"
    " locked_until double precision NOT NULL)",
};

}  // namespace

CentralStore::CentralStore(std::u16string connect) : connect_(std::move(connect)) {}

CentralStore::~CentralStore() = default;

Status CentralStore::Run(const std::function<void(Connection&, Backend&)>& fn) {
  MutexLock hold(mutex_);
  try {
    Connection& connection = Open();
    fn(connection, connection.backend());
    return Status::Ok();
  } catch (const DbError& e) {
    connection_.reset();
    return Status::Error("the site's shared state: " + ToUtf8(e.text()));
  }
}

Connection& CentralStore::Open() {
  if (connection_) return *connection_;
  auto connection = std::make_unique<Connection>();
  connection->Open(connect_);
  connection->BeginTrans();
  for (const char* statement : kLayout) {
    connection->backend().Execute(statement, {}, nullptr);
  }
  connection->CommitTrans();
  connection_ = std::move(connection);
  return *connection_;
}

}  // namespace quay
