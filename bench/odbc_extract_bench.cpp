// A node's extraction through the ODBC provider, next to the obvious peers:
//   - from MariaDB through its ODBC driver    vs  mariadb --batch exporting the same rows
//   - from PostgreSQL through psqlODBC         vs  the native PostgreSQL provider
// with the peak resident size of each extraction (run in a child process of its own, so that
// each peak is its own). Ratios above 1 mean the ODBC path is slower. Needs the servers of
// scripts/with-test-servers (QUAY_TEST_MARIADB, QUAY_TEST_MARIADB_PORT; QUAY_TEST_PG and
// QUAY_TEST_PG_ODBC for the PostgreSQL lines).
//
//   odbc_extract_bench [--rows N]      (default 1000000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/bench_support.h"
#include "client/extraction.h"
#include "shared/db/connection.h"
#include "shared/schema_file.h"
#include "shared/text.h"

namespace fs = std::filesystem;
using quay::FromUtf8;
using quay::ToUtf8;

namespace {

using quay::bench::Check;
using quay::bench::Env;
using quay::bench::Quote;
using quay::bench::Seconds;
using quay::bench::Shell;

// Only the mariadb peer reads this list; Extract takes its columns from kSchemaLines. Both name
// the same five columns in the same order, and a column added to one must be added to the other,
// or the ratio compares different amounts of work.
const char kColumns[] = "id, name, code, price, made";
const char kSchemaLines[] =
    "table=bench_odbc,insert:bench_odbc,insert\r\n"
    "field=id,int,4,key,:id,int,4,key,\r\n"
    "field=name,varchar,40,,:name,varchar,40,,\r\n"
    "field=code,char,8,,:code,char,8,,\r\n"
    "field=price,decimal,12,,:price,decimal,12,,\r\n"
    "field=made,timestamp,8,,:made,timestamp,8,,\r\n";

void WriteSchemaFile(const fs::path& path) {
  quay::bench::WriteSchemaFile(path.c_str(), kSchemaLines);
}

// peakKb holds ru_maxrss, which Linux reports in KiB.
struct Run {
  double seconds = 0;
  long peakKb = 0;
};

// One extraction in a child process: its time and its peak resident size.
Run Extract(const std::u16string& connect, const fs::path& schema, const fs::path& out) {
  // The clock starts before the fork, so the time covers starting the child, loading the schema,
  // writing the data file and the child's exit, much as the peer's time covers starting its own
  // process.
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  Check(child >= 0, "fork");
  // The child must leave through _exit on every path. Returning would run the rest of main a
  // second time, and a plain exit would flush the copy of stdout's buffer inherited from the
  // parent, so a heading still pending there would be printed twice.
  if (child == 0) {
    quay::Extraction extraction;
    extraction.connectString = connect;
    std::u16string error;
    if (quay::LoadSchema(FromUtf8(schema.string()), quay::SchemaSide::Source, extraction.schema,
                         error) != 0) {
      std::fprintf(stderr, "schema: %s\n", ToUtf8(error).c_str());
      _exit(1);
    }
    std::FILE* file = std::fopen(out.c_str(), "wb");
    const int result = extraction.Extract(file, error);
    std::fclose(file);
    if (result != 0) std::fprintf(stderr, "extract: %s\n", ToUtf8(error).c_str());
    _exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child. getrusage(RUSAGE_CHILDREN) would give the largest
  // peak of all children waited for so far, so a small extraction after a large one would show the
  // large one's peak. WIFEXITED is tested first because WEXITSTATUS has a meaning only for a child
  // that exited and was not killed by a signal.
  Check(wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
        "the extraction failed");
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKb = usage.ru_maxrss;
  return run;
}

// A theirPeakKb of 0 means that the peer's memory was not measured, and its column is left out.
// The ratio divides our time by the peer's: 6 s against 4 s prints 1.50.
void Line(const char* what, const Run& ours, const char* peer, double theirs, long theirPeakKb) {
  std::printf("%-30s %7.2f s %6.1f MB   %-26s %7.2f s", what, ours.seconds, ours.peakKb / 1024.0,
              peer, theirs);
  if (theirPeakKb > 0) std::printf(" %6.1f MB", theirPeakKb / 1024.0);
  std::printf("   ratio %5.2f\n", ours.seconds / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 1000000;
  // The bound i + 1 < argc keeps argv[i + 1] a real argument; a --rows given last without a number
  // is ignored and the default stays.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atol(argv[i + 1]);
  }
  const std::string maria = Env("QUAY_TEST_MARIADB");
  const std::string mariaPort = Env("QUAY_TEST_MARIADB_PORT");
  Check(!maria.empty() && !mariaPort.empty(), "run under scripts/with-test-servers");
  // The process id in the name gives runs at the same time separate folders.
  fs::path dir = fs::temp_directory_path() / ("quay-odbc-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path schema = dir / "bench.shm";
  WriteSchemaFile(schema);
  const std::string select = std::string("SELECT ") + kColumns + " FROM bench_odbc";
  std::printf("extraction through ODBC, %ld rows\n", rows);

  {
    quay::Connection setup;
    setup.Open(FromUtf8(maria));
    setup.Execute(u"DROP TABLE IF EXISTS bench_odbc");
    setup.Execute(
        u"CREATE TABLE bench_odbc (id INTEGER, name VARCHAR(40), code CHAR(8),"
        u" price DECIMAL(12,2), made DATETIME(6))");
    // seq_1_to_N is a virtual table of MariaDB's sequence engine, so the server makes the rows
    // itself. Row 1001 gets the name "customer name 1001", code "C1", price 250.25 and, 1001
    // seconds after noon, the time 12:16:41.
    setup.Execute(FromUtf8(
        "INSERT INTO bench_odbc SELECT seq, CONCAT('customer name ', seq), CONCAT('C', seq % 1000),"
        " seq * 0.25, TIMESTAMP '2004-03-05 12:00:00' + INTERVAL (seq % 100000) SECOND"
        " FROM seq_1_to_" +
        std::to_string(rows)));
  }
  const Run maria1 = Extract(FromUtf8(maria), schema, dir / "maria.dat");
  const std::string mariadb = "mariadb --no-defaults --batch --skip-column-names -h 127.0.0.1 -P " +
                              mariaPort + " -u quay -pquay-test-pw quay_test";
  const double peer = Seconds([&] {
    Shell(mariadb + " -e " + Quote(select) + " > " + Quote((dir / "maria.tsv").string()));
  });
  std::printf("data file %.1f MB, mariadb --batch %.1f MB\n",
              fs::file_size(dir / "maria.dat") / 1e6, fs::file_size(dir / "maria.tsv") / 1e6);
  // The peer runs through Shell, which hands back no memory figure here, hence the 0.
  Line("extract (MariaDB over ODBC)", maria1, "mariadb --batch", peer, 0);
  {
    quay::Connection teardown;
    teardown.Open(FromUtf8(maria));
    teardown.Execute(u"DROP TABLE IF EXISTS bench_odbc");
  }

  const std::string pg = Env("QUAY_TEST_PG");
  const std::string pgOdbc = Env("QUAY_TEST_PG_ODBC");
  // Both strings are needed: the native one fills the table, runs the comparison extraction and
  // drops the table, while the ODBC one serves only the measured run.
  if (!pg.empty() && !pgOdbc.empty()) {
    quay::Connection setup;
    setup.Open(FromUtf8(pg));
    setup.Execute(u"DROP TABLE IF EXISTS bench_odbc");
    setup.Execute(
        u"CREATE TABLE bench_odbc (id INTEGER, name VARCHAR(40), code CHAR(8),"
        u" price NUMERIC(12,2), made TIMESTAMP)");
    // These are the same values as in the MariaDB table, row for row, so the two ODBC lines of the
    // report describe the same data.
    setup.Execute(FromUtf8(
        "INSERT INTO bench_odbc SELECT i, 'customer name ' || i, 'C' || (i % 1000), i * 0.25,"
        " TIMESTAMP '2004-03-05 12:00:00' + (i % 100000) * INTERVAL '1 second'"
        " FROM generate_series(1, " +
        std::to_string(rows) + ") AS i"));
    // setup is still open while Extract forks. The child inherits the object but ends with _exit,
    // so its destructor does not run there and the parent can still use the connection for the
    // final DROP.
    const Run odbc = Extract(FromUtf8(pgOdbc), schema, dir / "pg-odbc.dat");
    const Run native = Extract(FromUtf8(pg), schema, dir / "pg.dat");
    // Both extractions read the same unchanged table with the same schema, so files of different
    // length mean that the providers delivered different data and the times cannot be compared.
    // Only the sizes are compared, not the contents.
    Check(fs::file_size(dir / "pg-odbc.dat") == fs::file_size(dir / "pg.dat"),
          "the two PostgreSQL data files differ in size");
    Line("extract (PostgreSQL over ODBC)", odbc, "the native provider", native.seconds,
         native.peakKb);
    setup.Execute(u"DROP TABLE IF EXISTS bench_odbc");
  } else {
    std::printf(
        "extract (PostgreSQL over ODBC): skipped, QUAY_TEST_PG or QUAY_TEST_PG_ODBC unset\n");
  }
  fs::remove_all(dir);
  return 0;
}
