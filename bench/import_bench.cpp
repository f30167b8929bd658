// The central side's import of many rows of the worked example's shape (sale_id int key,
// shop char(20) key, amount double, sold_at date), next to each database's own bulk path for
// the same rows:
//   - "insert" into an empty table          SQLite: sqlite3 .import of the rows as CSV
//                                           PostgreSQL: psql COPY FROM STDIN
//   - "update_insert", half of the keys     SQLite: .import into a staging table, then
//     already stored, half new                INSERT ... SELECT ... ON CONFLICT DO UPDATE
//                                           PostgreSQL: COPY into a staging table, then
//                                             INSERT ... ON CONFLICT DO UPDATE
//   - "update_insert" into a table whose key  PostgreSQL: the same peer (with its unique index)
//     has a plain, not unique, index
//   - the same K-row "update_insert" (K = 50,000 or rows / 2) into a table of `rows` stored rows
//     and into one of K: the ratio of the two Quay times (the cost should follow K, not the
//     table)
// Each import runs in a child process so that its peak memory (max RSS) is its own. Ratios
// above 1 mean Quay is slower. The PostgreSQL lines need QUAY_TEST_PG (scripts/with-test-servers).
// With --per-row every Quay import stores its rows one by one through the table's record set
// (the path of a table the set statements cannot take), against the same peers.
//
// With --large-value MB it imports instead one row whose text value is MB MiB in the data
// file, on every path (set statements, row by row, refused and replayed), and prints each
// import's peak memory against 64 MB + 1.5 times the value.
//
//   import_bench [--rows N] [--per-row]      (default 1000000 rows, set statements)
//   import_bench --large-value MB
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/bench_support.h"
#include "server/import.h"
#include "shared/db/connection.h"
#include "shared/db/connection_string.h"
#include "shared/db/ole_date.h"
#include "shared/schema_set.h"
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

constexpr double kMarch5Noon = 38051.5;

// The values of row i; `variant` changes the non-key values (the stored rows differ from the
// incoming ones, so an update really changes something).
struct Row {
  int32_t id;
  std::string shop;
  double amount;
  double soldAt;
};

Row MakeRow(int64_t i, int variant) {
  return {static_cast<int32_t>(i), "S" + std::to_string(i % 1000),
          static_cast<double>(i % 1000) / 4.0 + 0.25 + variant,
          kMarch5Noon + static_cast<double>(i % 86400) / 86400.0 + variant};
}

// The rows of the scale comparison: 50,000, or half the rows when there are fewer.
int64_t FewRows(int64_t rows) { return std::min<int64_t>(50000, rows / 2); }

void Put32(std::string& out, int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

void PutDouble(std::string& out, double v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}

// Writes rows [from, to) as a data file of one section and as CSV.
void WriteRows(const fs::path& dataPath, const fs::path& csvPath, int64_t from, int64_t to,
               int variant) {
  std::ofstream data;
  if (!dataPath.empty()) data.open(dataPath, std::ios::binary | std::ios::trunc);
  std::ofstream csv(csvPath, std::ios::binary | std::ios::trunc);
  std::string buffer;
  if (!dataPath.empty()) {
    Put32(buffer, 0);
    std::string name(256, '\0');
    const std::string table = "bench_sales";
    for (size_t i = 0; i < table.size(); ++i) name[2 * i] = table[i];
    buffer += name;
  }
  std::string text;
  for (int64_t i = from; i < to; ++i) {
    const Row r = MakeRow(i, variant);
    if (!dataPath.empty()) {
      Put32(buffer, 4 + 40 + 8 + 8);
      Put32(buffer, r.id);
      std::string shop(40, '\0');
      for (size_t k = 0; k < r.shop.size(); ++k) shop[2 * k] = r.shop[k];
      buffer += shop;
      PutDouble(buffer, r.amount);
      PutDouble(buffer, r.soldAt);
    }
    char amount[64];
    std::snprintf(amount, sizeof amount, "%.17g", r.amount);
    text += std::to_string(r.id) + "," + r.shop + "," + amount + "," +
            quay::FormatIsoDate(r.soldAt) + "\n";
    if (buffer.size() > (1 << 20)) {
      data.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
    if (text.size() > (1 << 20)) {
      csv.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  if (!dataPath.empty()) data.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  csv.write(text.data(), static_cast<std::streamsize>(text.size()));
  Check(csv.good() && (dataPath.empty() || data.good()), "cannot write the input files");
}

quay::SchemaSet SalesSchema(const std::u16string& operation) {
  quay::TableDef table;
  table.name = u"bench_sales";
  table.operation = operation;
  auto field = [](const char16_t* name, const char16_t* type, int32_t length, bool key) {
    quay::FieldDef f;
    f.name = name;
    f.type = type;
    f.length = length;
    f.keyFlag = key ? u"key" : u"";
    return f;
  };
  table.fields = {field(u"sale_id", u"int", 4, true), field(u"shop", u"char", 20, true),
                  field(u"amount", u"double", 8, false), field(u"sold_at", u"date", 8, false)};
  return {table};
}

struct Measure {
  double seconds = 0;
  long maxRssKb = 0;
  bool stored = true;
};

// Runs the import of `dataPath` in a child process; its time, its peak memory and whether it
// stored (`refusable`: a refusal is an outcome to report, not a failed benchmark).
// `options` say how the Quay side stores the rows (--per-row: through the record set).
Measure ImportInChild(const fs::path& dataPath, const std::u16string& connect,
                      const quay::SchemaSet& schema, const quay::ImportOptions& options,
                      bool refusable = false) {
  Measure m;
  rusage usage{};
  int status = 0;
  m.seconds = Seconds([&] {
    const pid_t pid = fork();
    Check(pid >= 0, "fork failed");
    if (pid == 0) {
      std::FILE* file = std::fopen(dataPath.c_str(), "rb");
      if (!file) _exit(2);
      std::u16string error;
      const int r = quay::Import::ImportRows(schema, file, connect, error, nullptr, options,
                                             nullptr);
      std::fclose(file);
      if (r != 0 && !refusable) std::fprintf(stderr, "import_bench: %s\n", ToUtf8(error).c_str());
      std::fflush(stderr);
      _exit(r == 0 ? 0 : 1);
    }
    Check(wait4(pid, &status, 0, &usage) == pid, "wait4 failed");
  });
  Check(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (refusable && WEXITSTATUS(status) == 1)),
        "the import failed");
  m.stored = WEXITSTATUS(status) == 0;
  m.maxRssKb = usage.ru_maxrss;
  return m;
}

Measure ImportInChild(const fs::path& dataPath, const std::u16string& connect,
                      const std::u16string& operation, const quay::ImportOptions& options) {
  return ImportInChild(dataPath, connect, SalesSchema(operation), options);
}

void ReportScale(const char* engine, int64_t rows, int64_t stored, const Measure& big,
                 const Measure& small) {
  std::printf("%-10s %-13s %9lld rows  into %lld stored: %7.2f s (peak %6ld MB), into %lld "
              "stored: %7.2f s (peak %6ld MB)  ratio %5.2f\n",
              engine, "update_insert", static_cast<long long>(rows),
              static_cast<long long>(stored), big.seconds, big.maxRssKb / 1024,
              static_cast<long long>(rows), small.seconds, small.maxRssKb / 1024,
              big.seconds / small.seconds);
  std::fflush(stdout);
}

void Report(const char* engine, const char* operation, int64_t rows, const Measure& ours,
            double peer, const char* peerName) {
  std::printf("%-10s %-13s %9lld rows  quay %7.2f s (%8.0f rows/s, peak %6ld MB)  %-34s %7.2f s"
              "  ratio %5.2f\n",
              engine, operation, static_cast<long long>(rows), ours.seconds, rows / ours.seconds,
              ours.maxRssKb / 1024, peerName, peer, ours.seconds / peer);
  std::fflush(stdout);
}

const char kSqliteTable[] =
    "CREATE TABLE bench_sales (sale_id INTEGER, shop CHAR(20), amount REAL, sold_at DATETIME, "
    "PRIMARY KEY (sale_id, shop))";
const char kPostgresTable[] =
    "CREATE TABLE bench_sales (sale_id integer, shop char(20), amount double precision, "
    "sold_at timestamp, PRIMARY KEY (sale_id, shop))";
const char kPostgresPlainTable[] =
    "CREATE TABLE bench_sales (sale_id integer, shop char(20), amount double precision, "
    "sold_at timestamp); CREATE INDEX bench_sales_key ON bench_sales (sale_id, shop)";
const char kUpsertTail[] =
    " ON CONFLICT (sale_id, shop) DO UPDATE SET amount = excluded.amount, "
    "sold_at = excluded.sold_at";

void BenchSqlite(const fs::path& dir, int64_t rows, const quay::ImportOptions& options) {
  const fs::path db = dir / "central.db";
  const std::u16string connect = u"Provider=SQLite;Data Source=" + FromUtf8(db.string()) + u";";
  const std::string sqlite = "sqlite3 " + Quote(db.string());
  auto fresh = [&](bool prefill, const char* stored = "stored.csv") {
    fs::remove(db);
    Shell(sqlite + " " + Quote(kSqliteTable));
    if (prefill) {
      Shell(sqlite + " -cmd '.mode csv' " + Quote(".import " + (dir / stored).string() +
                                                  " bench_sales"));
    }
  };
  const std::string csv = (dir / "incoming.csv").string();

  fresh(false);
  const Measure ours = ImportInChild(dir / "incoming.dat", connect, u"insert", options);
  fresh(false);
  const double peer = Seconds(
      [&] { Shell(sqlite + " -cmd '.mode csv' " + Quote(".import " + csv + " bench_sales")); });
  Report("SQLite", "insert", rows, ours, peer, "sqlite3 .import");

  fresh(true);
  const Measure oursUpsert = ImportInChild(dir / "incoming.dat", connect, u"update_insert",
                                           options);
  fresh(true);
  const double peerUpsert = Seconds([&] {
    Shell(sqlite + " -cmd '.mode csv'" +
          " -cmd " + Quote("CREATE TEMP TABLE staging (sale_id INTEGER, shop CHAR(20), "
                           "amount REAL, sold_at DATETIME)") +
          " -cmd " + Quote(".import " + csv + " staging") + " " +
          Quote(std::string("INSERT INTO bench_sales SELECT * FROM staging WHERE true") +
                kUpsertTail));
  });
  Report("SQLite", "update_insert", rows, oursUpsert, peerUpsert,
         ".import staging + ON CONFLICT");

  fresh(true, "stored_all.csv");
  const Measure big = ImportInChild(dir / "few.dat", connect, u"update_insert", options);
  fresh(true, "stored_few.csv");
  const Measure small = ImportInChild(dir / "few.dat", connect, u"update_insert", options);
  ReportScale("SQLite", FewRows(rows), rows, big, small);
  fs::remove(db);
}

void BenchPostgres(const fs::path& dir, int64_t rows, const quay::ImportOptions& options) {
  const std::string pg = Env("QUAY_TEST_PG");
  if (pg.empty()) {
    std::printf("PostgreSQL: skipped (QUAY_TEST_PG is not set)\n");
    return;
  }
  const std::u16string connect = FromUtf8(pg);
  const quay::ConnectionString parts = quay::ConnectionString::Parse(connect);
  auto [host, port] = quay::SplitDataSource(parts.dataSource);
  if (port.empty()) port = "5432";
  const std::string psql = "PGPASSWORD=" + Quote(ToUtf8(parts.password)) +
                           " psql -X -q -v ON_ERROR_STOP=1 -h " + Quote(host) + " -p " +
                           Quote(port) + " -U " + Quote(ToUtf8(parts.userId)) + " -d " +
                           Quote(ToUtf8(parts.initialCatalog));
  auto fresh = [&](bool prefill, const char* stored = "stored.csv",
                   const char* table = kPostgresTable) {
    Shell(psql + " -c 'DROP TABLE IF EXISTS bench_sales' -c " + Quote(table));
    if (prefill) {
      Shell(psql + " -c 'COPY bench_sales FROM STDIN WITH (FORMAT csv)' < " +
            Quote((dir / stored).string()));
    }
    Shell(psql + " -c 'VACUUM ANALYZE bench_sales'");
  };
  const std::string csv = Quote((dir / "incoming.csv").string());

  fresh(false);
  const Measure ours = ImportInChild(dir / "incoming.dat", connect, u"insert", options);
  fresh(false);
  const double peer = Seconds(
      [&] { Shell(psql + " -c 'COPY bench_sales FROM STDIN WITH (FORMAT csv)' < " + csv); });
  Report("PostgreSQL", "insert", rows, ours, peer, "COPY");

  fresh(true);
  const Measure oursUpsert = ImportInChild(dir / "incoming.dat", connect, u"update_insert",
                                           options);
  fresh(true);
  const double peerUpsert = Seconds([&] {
    Shell(psql + " -c BEGIN" +
          " -c 'CREATE TEMP TABLE staging (LIKE bench_sales) ON COMMIT DROP'" +
          " -c 'COPY staging FROM STDIN WITH (FORMAT csv)' -c " +
          Quote(std::string("INSERT INTO bench_sales SELECT * FROM staging") + kUpsertTail) +
          " -c COMMIT < " + csv);
  });
  Report("PostgreSQL", "update_insert", rows, oursUpsert, peerUpsert,
         "COPY staging + ON CONFLICT");

  fresh(true, "stored.csv", kPostgresPlainTable);
  const Measure oursPlain = ImportInChild(dir / "incoming.dat", connect, u"update_insert",
                                          options);
  Report("PostgreSQL", "update_insert", rows, oursPlain, peerUpsert,
         "(plain index) vs the unique-index peer");

  fresh(true, "stored_all.csv");
  const Measure big = ImportInChild(dir / "few.dat", connect, u"update_insert", options);
  fresh(true, "stored_few.csv");
  const Measure small = ImportInChild(dir / "few.dat", connect, u"update_insert", options);
  ReportScale("PostgreSQL", FewRows(rows), rows, big, small);
  Shell(psql + " -c 'DROP TABLE IF EXISTS bench_sales'");
}

// One row whose text value is `mb` MiB in the data file (UTF-16), into bench_big: the import's
// peak memory against its bound, 64 MB + 1.5 times the value's bytes in the file.
void WriteLargeValue(const fs::path& path, int64_t mb) {
  std::ofstream data(path, std::ios::binary | std::ios::trunc);
  std::string head;
  Put32(head, 0);
  std::string name(256, '\0');
  const std::string table = "bench_big";
  for (size_t i = 0; i < table.size(); ++i) name[2 * i] = table[i];
  head += name;
  const int64_t bytes = mb << 20;
  Put32(head, static_cast<int32_t>(4 + 4 + bytes));
  Put32(head, 1);
  Put32(head, static_cast<int32_t>(bytes));
  data.write(head.data(), static_cast<std::streamsize>(head.size()));
  const std::string chunk(1 << 20, 'x');  // 'x' then a zero byte: UTF-16LE "x..."
  std::string units;
  for (size_t i = 0; i < chunk.size(); i += 2) units += std::string("x\0", 2);
  for (int64_t i = 0; i < bytes; i += static_cast<int64_t>(units.size())) {
    data.write(units.data(), static_cast<std::streamsize>(units.size()));
  }
  Check(data.good(), "cannot write the large value's data file");
}

quay::SchemaSet BigSchema(const std::u16string& operation) {
  quay::SchemaSet schema = SalesSchema(operation);
  schema[0].name = u"bench_big";
  schema[0].fields.resize(2);
  schema[0].fields[0].name = u"id";
  schema[0].fields[1].name = u"note";
  schema[0].fields[1].type = u"varchar";
  schema[0].fields[1].length = 40;
  schema[0].fields[1].keyFlag = u"";
  return schema;
}

void BenchLargeValue(const fs::path& dir, int64_t mb) {
  const fs::path data = dir / "big.dat";
  WriteLargeValue(data, mb);
  const long bound = 64 + (mb * 3) / 2;
  std::printf("one row with a %lld MB value (UTF-16 in the data file): bound %ld MB\n",
              static_cast<long long>(mb), bound);
  struct Run {
    const char* name;
    const char16_t* operation;
    bool setBased;
    const char* column;  // the note column's type; a short one refuses the value
  };
  const Run runs[] = {
      {"insert, set statements", u"insert", true, "text"},
      {"update_insert, set statements", u"update_insert", true, "text"},
      {"update_insert, row by row", u"update_insert", false, "text"},
      {"insert refused and replayed", u"insert", true, "varchar(40)"},
  };
  // The import of the large row in a child, reported against the bound.
  auto measure = [&](const char* engine, const Run& run, const std::u16string& connect) {
    quay::ImportOptions options;
    options.setBased = run.setBased;
    const Measure m = ImportInChild(data, connect, BigSchema(run.operation), options, true);
    const long peak = m.maxRssKb / 1024;
    std::printf("%-10s %-32s peak %5ld MB  %s  %s\n", engine, run.name, peak,
                m.stored ? "stored " : "refused", peak <= bound ? "within the bound" : "OVER");
    std::fflush(stdout);
  };
  const fs::path db = dir / "big.db";
  const std::u16string sqlite = u"Provider=SQLite;Data Source=" + FromUtf8(db.string()) + u";";
  for (const Run& run : runs) {
    if (std::strcmp(run.column, "text") != 0) continue;  // SQLite keeps any length
    fs::remove(db);
    Shell("sqlite3 " + Quote(db.string()) +
          " 'CREATE TABLE bench_big (id INTEGER PRIMARY KEY, "
          "note TEXT)'");
    measure("SQLite", run, sqlite);
  }
  fs::remove(db);
  const std::string pg = Env("QUAY_TEST_PG");
  if (pg.empty()) return;
  for (const Run& run : runs) {
    {
      quay::Connection c;
      c.Open(FromUtf8(pg));
      c.Execute(u"DROP TABLE IF EXISTS bench_big");
      c.Execute(u"CREATE TABLE bench_big (id integer PRIMARY KEY, note " + FromUtf8(run.column) +
                u")");
    }
    measure("PostgreSQL", run, FromUtf8(pg));
  }
  quay::Connection c;
  c.Open(FromUtf8(pg));
  c.Execute(u"DROP TABLE IF EXISTS bench_big");
}

}  // namespace

int main(int argc, char** argv) {
  int64_t rows = 1000000;
  int64_t largeValueMb = 0;
  quay::ImportOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large-value") == 0 && i + 1 < argc) {
      largeValueMb = std::atoll(argv[++i]);
    }
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) rows = std::atoll(argv[++i]);
    if (std::strcmp(argv[i], "--per-row") == 0) options.setBased = false;
  }
  Check(rows >= 2, "--rows needs at least 2");
  char pattern[] = "/tmp/quay-import-bench-XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "cannot create a temporary folder");
  const fs::path dir = pattern;
  if (largeValueMb > 0) {
    BenchLargeValue(dir, largeValueMb);
    fs::remove_all(dir);
    return 0;
  }
  // Incoming: keys 0..rows-1. Stored before an update_insert: keys 0..rows/2-1 with other
  // values, so half of the incoming keys exist and half are new.
  WriteRows(dir / "incoming.dat", dir / "incoming.csv", 0, rows, 0);
  WriteRows({}, dir / "stored.csv", 0, rows / 2, 1);
  // Scale: FewRows incoming rows, all of them stored before, in a table of FewRows rows and
  // in one of `rows`.
  WriteRows(dir / "few.dat", dir / "few.csv", 0, FewRows(rows), 2);
  WriteRows({}, dir / "stored_few.csv", 0, FewRows(rows), 1);
  WriteRows({}, dir / "stored_all.csv", 0, rows, 1);
  std::printf("import of %lld rows (sale_id int, shop char(20), amount double, sold_at date)%s\n",
              static_cast<long long>(rows),
              options.setBased ? "" : ", stored row by row through the record set");
  BenchSqlite(dir, rows, options);
  BenchPostgres(dir, rows, options);
  fs::remove_all(dir);
  return 0;
}
