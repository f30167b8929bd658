// The node's side of a transfer of many rows, next to the obvious peers run in the same
// process run:
//   - extraction into the data file from SQLite        vs  sqlite3 -csv of the same SELECT
//   - extraction into the data file from PostgreSQL    vs  psql COPY (SELECT ...) TO STDOUT
//   - upload of the data file to the loopback server   vs  curl -T of the same file (best of 3)
//   - the whole ToTransferData (SQLite)                vs  sqlite3 -csv + curl -T
// Ratios above 1 mean Quay is slower. Needs the servers of scripts/with-test-servers
// (QUAY_TEST_FTP, QUAY_TEST_FTP_ROOT; QUAY_TEST_PG for the PostgreSQL line).
//
//   client_transfer_bench [--rows N]      (default 1000000)
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "bench/bench_support.h"
#include "client/extraction.h"
#include "client/ferrylink_ctrl.h"
#include "client/ftp_connection.h"
#include "shared/db/connection.h"
#include "shared/db/connection_string.h"
#include "shared/schema_file.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"

namespace fs = std::filesystem;
using quay::FromUtf8;
using quay::ToUtf8;

namespace {

using quay::bench::Check;
using quay::bench::Env;
using quay::bench::Quote;
using quay::bench::Seconds;
using quay::bench::Shell;

// The first run comes before the loop, so a `runs` of 0 still gives a time. `work` must be
// repeatable, since each run does all of it again.
double Best(int runs, const std::function<void()>& work) {
  double best = Seconds(work);
  for (int i = 1; i < runs; ++i) best = std::min(best, Seconds(work));
  return best;
}

// Must list the same columns in the same order as the field lines below: the peers' SELECT is
// built from this list, while Quay's extraction goes by the schema.
const char kColumns[] = "id, name, code, price, made";
const char kSchemaLines[] =
    "table=bench_rows,insert:bench_rows,insert\r\n"
    "field=id,int,4,key,:id,int,4,key,\r\n"
    "field=name,varchar,40,,:name,varchar,40,,\r\n"
    "field=code,char,8,,:code,char,8,,\r\n"
    "field=price,double,8,,:price,double,8,,\r\n"
    "field=made,date,8,,:made,date,8,,\r\n";

// main calls this twice: for the copy Extract loads from disk, and for the copy in the FTP folder
// that the whole transfer fetches.
void WriteSchemaFile(const fs::path& path) {
  quay::bench::WriteSchemaFile(path.c_str(), kSchemaLines);
}

// Expects a new file, since CREATE TABLE fails on an existing bench_rows. The recursive query
// counts from 1 to `rows`, and its first SELECT gives one row even when `rows` is 0. Row 1001
// becomes 'customer name 1001', 'C1', 250.25 and 12:16:41.
void FillSqlite(const fs::path& path, long rows) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
  std::string sql =
      "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
      "CREATE TABLE bench_rows (id INTEGER, name VARCHAR(40), code CHAR(8), price DOUBLE,"
      " made DATETIME);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO bench_rows SELECT i, 'customer name ' || i, 'C' || (i % 1000),"
      " i * 0.25, datetime('2004-03-05 12:00:00', '+' || (i % 100000) || ' seconds') FROM n;";
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite fill");
  sqlite3_close(db);
}

// The parts of a Quay PostgreSQL connection string.
std::map<std::string, std::string> ConnectParts(const std::string& connect) {
  // Keys are kept exactly as spelled, a repeated key takes its last value, and a piece without '='
  // is dropped. Only the first '=' splits, so "User Id=a;Password=b=c" gives a and b=c, but a
  // value cannot hold ';'.
  std::map<std::string, std::string> parts;
  size_t start = 0;
  while (start < connect.size()) {
    size_t end = connect.find(';', start);
    if (end == std::string::npos) end = connect.size();
    std::string pair = connect.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq != std::string::npos) parts[pair.substr(0, eq)] = pair.substr(eq + 1);
    start = end + 1;
  }
  return parts;
}

// The schema is loaded again on each call, so that cost is part of what main times. Check ends the
// process on failure, so a returned value is always 0.
int Extract(const std::u16string& connect, const fs::path& schema, const fs::path& out) {
  quay::Extraction extraction;
  extraction.connectString = connect;
  std::u16string error;
  Check(quay::LoadSchema(FromUtf8(schema.string()), quay::SchemaSide::Source, extraction.schema,
                         error) == 0,
        "schema: " + ToUtf8(error));
  std::FILE* file = std::fopen(out.c_str(), "wb");
  int result = extraction.Extract(file, error);
  // Closing flushes what stdio still buffers, which keeps those writes inside the timed work.
  std::fclose(file);
  Check(result == 0, "extract: " + ToUtf8(error));
  return result;
}

// Divides time by time, the inverse of Report in the data file benchmark: 3 s against 2 s prints
// 1.50.
void Line(const char* what, double ours, const char* peer, double theirs) {
  std::printf("%-28s %8.2f s   %-30s %8.2f s   ratio %5.2f\n", what, ours, peer, theirs,
              ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 1000000;
  // Stops one short of the end so that argv[i + 1] exists; a trailing --rows without a number is
  // ignored and the default stays.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atol(argv[i + 1]);
  }
  const std::string ftp = Env("QUAY_TEST_FTP");
  const fs::path ftpRoot = Env("QUAY_TEST_FTP_ROOT");
  Check(!ftp.empty() && !ftpRoot.empty(), "run under scripts/with-test-servers");

  fs::path dir = fs::temp_directory_path() / ("quay-client-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Written straight to disk, so the FTP root has to be on this machine; the FTP paths below reach
  // the same folder as \bench.
  fs::create_directories(ftpRoot / "bench");
  fs::path schema = dir / "bench.shm";
  WriteSchemaFile(schema);
  WriteSchemaFile(ftpRoot / "bench" / "bench.shm");
  fs::path sqliteFile = dir / "local.db";
  FillSqlite(sqliteFile, rows);
  const std::u16string sqliteConnect =
      FromUtf8("Provider=SQLite;Data Source=" + sqliteFile.string() + ";");
  const std::string select = std::string("SELECT ") + kColumns + " FROM bench_rows";

  std::printf("client side of a transfer, %ld rows\n", rows);

  // Extraction from SQLite.
  fs::path data = dir / "sqlite.dat";
  double ours = Seconds([&] { Extract(sqliteConnect, schema, data); });
  double theirs = Seconds([&] {
    Shell("sqlite3 -csv " + Quote(sqliteFile.string()) + " " + Quote(select) + " > " +
          Quote((dir / "sqlite.csv").string()));
  });
  std::printf("data file %.1f MB, sqlite3 CSV %.1f MB\n", fs::file_size(data) / 1e6,
              fs::file_size(dir / "sqlite.csv") / 1e6);
  Line("extract (SQLite)", ours, "sqlite3 -csv", theirs);
  double sqliteCsv = theirs;

  // Extraction from PostgreSQL.
  const std::string pg = Env("QUAY_TEST_PG");
  if (!pg.empty()) {
    auto parts = ConnectParts(pg);
    auto [host, port] = quay::SplitDataSource(FromUtf8(parts["Data Source"]));
    if (port.empty()) port = "5432";
    // psql takes the password from PGPASSWORD, where a prompt would stall the run. -X skips the
    // user's startup file, whose settings could change the output.
    std::string psql = "PGPASSWORD=" + Quote(parts["Password"]) + " psql -X -q -h " +
                       Quote(host) + " -p " + port + " -U " + Quote(parts["User Id"]) + " -d " +
                       Quote(parts["Initial Catalog"]);
    // The table is built, and this connection closed, before the clock starts. Dropping first lets
    // CREATE TABLE succeed after a run that stopped halfway.
    quay::Connection setup;
    setup.Open(FromUtf8(pg));
    setup.Execute(u"DROP TABLE IF EXISTS bench_rows");
    setup.Execute(
        u"CREATE TABLE bench_rows (id INTEGER, name VARCHAR(40), code CHAR(8),"
        u" price DOUBLE PRECISION, made TIMESTAMP)");
    setup.Execute(FromUtf8(
        "INSERT INTO bench_rows SELECT i, 'customer name ' || i, 'C' || (i % 1000), i * 0.25,"
        " TIMESTAMP '2004-03-05 12:00:00' + (i % 100000) * INTERVAL '1 second'"
        " FROM generate_series(1, " + std::to_string(rows) + ") AS i"));
    setup.Close();
    ours = Seconds([&] { Extract(FromUtf8(pg), schema, dir / "pg.dat"); });
    // Starting psql and logging in count towards the peer, just as Extract begins with nothing but
    // a connection string.
    theirs = Seconds([&] {
      Shell(psql + " -c " + Quote("COPY (" + select + ") TO STDOUT") + " > " +
            Quote((dir / "pg.txt").string()));
    });
    Line("extract (PostgreSQL)", ours, "COPY ... TO STDOUT", theirs);
    quay::Connection teardown;
    teardown.Open(FromUtf8(pg));
    teardown.Execute(u"DROP TABLE IF EXISTS bench_rows");
  } else {
    std::printf("extract (PostgreSQL): skipped, QUAY_TEST_PG is not set\n");
  }

  // Upload of the same data file: the best of three, since the loopback server's pace varies.
  ours = Best(3, [&] {
    // Each run makes its own connection and logs in again, matching curl, which is a new process
    // with a new login each time.
    quay::FtpConnection connection(quay::FtpTlsSettings{});
    std::u16string error;
    Check(connection.ParseFtpString(quay::Encipher(FromUtf8(ftp)), error) == 0, "ftp string");
    Check(connection.OpenFtp(error) == 0, "open: " + ToUtf8(error));
    Check(connection.FtpUpload(FromUtf8(data.string()), u"\\bench\\ours.dat", error) == 0,
          "upload: " + ToUtf8(error));
    connection.CloseFtp();
  });
  // Cuts user, password, host and port off the front in turn: "u:p:h:2121:x" gives u, p, h and
  // 2121, and the rest is unused. No part can hold a colon, and with fewer than three colons
  // substr throws std::out_of_range.
  std::string user = ftp.substr(0, ftp.find(':'));
  std::string rest = ftp.substr(user.size() + 1);
  std::string password = rest.substr(0, rest.find(':'));
  rest = rest.substr(password.size() + 1);
  std::string host = rest.substr(0, rest.find(':'));
  rest = rest.substr(host.size() + 1);
  std::string port = rest.substr(0, rest.find(':'));
  // The credentials go to curl on its standard input, not on its command line.
  std::string curl = "printf 'user = \"%s:%s\"\\n' " + Quote(user) + " " + Quote(password) +
                     " | curl -s -S -K - -T ";
  std::string url = "ftp://" + host + ":" + port + "/bench/";
  theirs = Best(3, [&] { Shell(curl + Quote(data.string()) + " " + Quote(url + "peer.dat")); });
  Line("upload", ours, "curl -T", theirs);
  double curlUpload = theirs;

  // The whole transfer from SQLite: download the schema, extract, upload.
  fs::path work = dir / "work";
  fs::create_directories(work);
  fs::path previous = fs::current_path();
  // Whatever the transfer puts in the current folder lands under `dir` and goes away with it.
  fs::current_path(work);
  ours = Seconds([&] {
    quay::FerrylinkCtrl control;
    control.ToTransferData(quay::Encipher(FromUtf8(ftp)), quay::Encipher(sqliteConnect),
                           quay::Encipher(u"\\bench\\bench.shm"),
                           quay::Encipher(u"\\bench\\whole.dat"));
    Check(control.GetErrorReport().empty(), "transfer: " + ToUtf8(control.GetErrorReport()));
  });
  // Must come before `dir` is removed, or the process would be left standing in a deleted folder.
  fs::current_path(previous);
  // The peer is not run again: its time is the one CSV export plus the best of the three curl
  // uploads, which sent sqlite.dat rather than the CSV.
  Line("whole transfer (SQLite)", ours, "sqlite3 -csv + curl -T", sqliteCsv + curlUpload);

  fs::remove_all(ftpRoot / "bench");
  fs::remove_all(dir);
  return 0;
}
