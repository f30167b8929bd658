// A node that sends changed rows only, on one SQLite table of many rows, next to the peers
// the goals name (ratios; not a timed test):
//   - nothing changed: the changes extraction (0 data rows)  vs  sqlite3 -csv of the table
//                                                             (goal: ratio <= 1.5)
//   - 1% of the rows changed: the changes extraction         vs  today's full extraction
//                                                             (goal: ratio <= 0.2)
//   - the state file's bytes per row                          (goal: <= 40)
//   - the process's peak resident memory                      (goal: <= 64 MB at 10M rows)
// Only the node's extraction and state are timed, not the upload and import, which carry the
// changed rows alone.
//
//   changes_bench [--rows N]      (default 1000000)
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "client/extraction.h"
#include "client/row_state.h"
#include "shared/data_file.h"
#include "shared/schema_file.h"
#include "shared/text.h"

namespace fs = std::filesystem;
using quay::FromUtf8;
using quay::ToUtf8;
using quay::bench::Check;
using quay::bench::Quote;
using quay::bench::Seconds;
using quay::bench::Shell;

namespace {

const char kSchemaLines[] =
    "table=bench_rows,update_insert:bench_rows,update_insert\r\n"
    "field=id,int,4,key,:id,int,4,key,\r\n"
    "field=name,varchar,40,,:name,varchar,40,,\r\n"
    "field=code,char,8,,:code,char,8,,\r\n"
    "field=price,double,8,,:price,double,8,,\r\n";

void Sql(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(db_path.c_str(), &db) == SQLITE_OK, "sqlite open");
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK,
        std::string("sqlite: ") + sqlite3_errmsg(db));
  sqlite3_close(db);
}

// One extraction into `out`; with `state`, changes only, committed as if stored. Returns the
// rows written.
int64_t Extract(const std::u16string& connect, const fs::path& schema, const fs::path& out,
                quay::RowState* state) {
  quay::Extraction extraction;
  extraction.connectString = connect;
  std::u16string error;
  Check(quay::LoadSchema(FromUtf8(schema.string()), quay::SchemaSide::Source, extraction.schema,
                         error) == 0,
        "schema: " + ToUtf8(error));
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (state) {
    state->Begin();
    extraction.state = state;
  }
  Check(extraction.Extract(file, error) == 0, "extract: " + ToUtf8(error));
  std::fclose(file);
  if (!state) return -1;
  state->Finish(out.string());
  static_cast<void>(state->CommitPending());
  return extraction.changes[0].sent;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 1000000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atol(argv[i + 1]);
  }
  const fs::path dir =
      fs::temp_directory_path() / ("quay-changes-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path schema = dir / "bench.shm";
  {
    std::string bytes = "\xFF\xFE";
    for (const char* p = kSchemaLines; *p; ++p) bytes += std::string{*p, '\0'};
    std::FILE* file = std::fopen(schema.c_str(), "wb");
    Check(file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "schema");
    std::fclose(file);
  }
  const fs::path db = dir / "node.db";
  Sql(db, "PRAGMA journal_mode=OFF; CREATE TABLE bench_rows (id INTEGER PRIMARY KEY,"
          " name VARCHAR(40), code CHAR(8), price DOUBLE);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(rows) +
              ") INSERT INTO bench_rows SELECT i, 'customer name ' || i, 'C' || (i % 1000),"
              " i * 0.25 FROM n;");
  const std::u16string connect = FromUtf8("Provider=SQLite;Data Source=" + db.string() + ";");
  const fs::path out = dir / "out.dat";

  const double csv = Seconds([&] {
    Shell("sqlite3 -csv " + Quote(db.string()) + " 'SELECT id, name, code, price FROM bench_rows'"
          " > " + Quote((dir / "out.csv").string()));
  });
  const double full = Seconds([&] { Extract(connect, schema, out, nullptr); });

  std::string notice;
  std::unique_ptr<quay::RowState> state = quay::RowState::Open((dir / "node.rows").string(), &notice);
  int64_t sent = 0;
  const double first = Seconds([&] { sent = Extract(connect, schema, out, state.get()); });
  std::printf("first changes sync (every row)  %8.2f s, %lld rows sent\n", first,
              static_cast<long long>(sent));
  const double unchanged = Seconds([&] { sent = Extract(connect, schema, out, state.get()); });
  std::printf("nothing changed                 %8.2f s, %lld rows sent, %lld bytes of file\n",
              unchanged, static_cast<long long>(sent),
              static_cast<long long>(fs::file_size(out)));
  std::printf("  vs sqlite3 -csv               %8.2f s   ratio %5.2f (goal <= 1.5)\n", csv,
              unchanged / csv);
  Sql(db, "UPDATE bench_rows SET price = price + 1 WHERE id % 100 = 0");
  const double changed = Seconds([&] { sent = Extract(connect, schema, out, state.get()); });
  std::printf("1%% changed                      %8.2f s, %lld rows sent\n", changed,
              static_cast<long long>(sent));
  std::printf("  vs today's full extraction    %8.2f s   ratio %5.2f (goal <= 0.2)\n", full,
              changed / full);
  const double per_row = static_cast<double>(fs::file_size(dir / "node.rows")) /
                         static_cast<double>(rows);
  std::printf("state                           %8.1f bytes per row (goal <= 40)\n", per_row);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory            %8.1f MB (goal <= 64 at 10M rows)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  state.reset();
  fs::remove_all(dir);
  return 0;
}
