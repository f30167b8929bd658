// Throughput of the data file and of extraction, each next to its obvious peer run in the same
// process on the same rows:
//   write    RowBuffer encoding + two writes per row    vs one fwrite of the same row bytes
//   read     WalkDataFile + decoding every field        vs fread of the same bytes
//   sqlite   forward-only Recordset + WriteSection      vs `sqlite3 -csv` of the same SELECT
//   postgres forward-only Recordset + WriteSection      vs COPY (SELECT ...) TO STDOUT
// Rows have the worked example's shape (int, varchar, char 3, double, date).
//
// usage: quay_bench_data_file [--rows N | N]   (default 1000000; PostgreSQL from QUAY_TEST_PG)
#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/section_writer.h"
#include "shared/data_file.h"
#include "shared/db/connection.h"
#include "shared/db/connection_string.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/text.h"

namespace quay {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The ratio is peer time over our time, so `rows` cancels out of it: 1000000 rows in 0.5 s against
// 1.0 s print 2000000, 1000000 and 2.00. The flush shows each line before the next long step, even
// when stdout is a pipe.
void Report(const char* what, long rows, double ours, const char* peer, double theirs) {
  std::printf("%-9s %10.0f rows/s   %-28s %10.0f rows/s   ratio %.2f\n", what, rows / ours,
              peer, rows / theirs, theirs / ours);
  std::fflush(stdout);
}

// For text types `length` counts UTF-16 units, not bytes: the char field of length 3 takes 6 bytes
// in the hand-packed row below.
FieldDef Field(const char16_t* name, const char16_t* type, int32_t length) {
  FieldDef f;
  f.name = name;
  f.type = type;
  f.length = length;
  return f;
}

// The field order is relied on elsewhere: BenchFile encodes by index 0 to 4 and packs its raw rows
// in the same order. The name varies because the PostgreSQL table is called bench_parts.
TableDef Parts(const std::u16string& name) {
  TableDef t;
  t.name = name;
  t.fields = {Field(u"id", u"int", 4), Field(u"name", u"varchar", 20), Field(u"code", u"char", 3),
              Field(u"price", u"double", 8), Field(u"made", u"date", 8)};
  return t;
}

// Repeats after 1000 rows (row 1234 gives name234), so a name is 5 to 7 units long. The raw row
// buffer in BenchFile depends on that limit.
std::u16string NameOf(long i) { return u"name" + DecimalText(i % 1000); }

void BenchFile(const std::filesystem::path& dir, long rows) {
  const TableDef table = Parts(u"parts");
  const auto ours = dir / "ours.dat";
  const auto raw = dir / "raw.dat";

  // Write: encode each row into the row buffer, then the length and the bytes.
  auto start = Clock::now();
  {
    std::FILE* f = std::fopen(ours.c_str(), "wb");
    const int32_t zero = 0;
    // The initializer zeroes the rest of the array, so all 128 units can be written. With the
    // int32 before it the header is 4 + 256 = 260 bytes, the size of the peer's header.
    char16_t name[128] = u"parts";
    std::fwrite(&zero, 4, 1, f);
    std::fwrite(name, 2, 128, f);
    RowBuffer row;
    const Value code = Value::Text(u"X  ");
    for (long i = 0; i < rows; ++i) {
      EncodeFieldValue(table.fields[0], Value::Int(static_cast<int32_t>(i)), row);
      EncodeFieldValue(table.fields[1], Value::Text(NameOf(i)), row);
      EncodeFieldValue(table.fields[2], code, row);
      EncodeFieldValue(table.fields[3], Value::Double(i * 0.5), row);
      // Dividing by 86400.0 keeps the fraction, which integer division would lose: row 43200 gets
      // 38051.5 + 0.5 = 38052.0.
      EncodeFieldValue(table.fields[4], Value::Date(38051.5 + i / 86400.0), row);
      // Byte count of the encoded fields, without these four bytes themselves. It has to be taken
      // before Reset, which empties the buffer for the next row.
      const int32_t n = row.length();
      std::fwrite(&n, 4, 1, f);
      std::fwrite(row.data(), 1, static_cast<size_t>(n), f);
      row.Reset();
    }
    std::fclose(f);
  }
  const double write = Seconds(start);

  // Peer: the same bytes, prepared by hand, one fwrite per row.
  start = Clock::now();
  {
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    char header[260] = {};
    std::fwrite(header, 1, sizeof header, f);
    // The longest row is 48 bytes: 4 for the length, 4 for the id, 4 + 14 for a seven-unit name, 6
    // for the code and 16 for the doubles. Longer names need a larger buffer.
    unsigned char buf[64];
    for (long i = 0; i < rows; ++i) {
      const std::u16string name = NameOf(i);
      const int32_t id = static_cast<int32_t>(i);
      const int32_t n = static_cast<int32_t>(name.size() * 2);
      // Counts what follows the length itself. For name7, n is 10, so len is 4 + 4 + 10 + 6 + 16 =
      // 40 and 44 bytes are written.
      const int32_t len = 4 + 4 + n + 6 + 16;
      size_t at = 0;
      // memcpy because fields sit at unaligned offsets: after name7 the price starts at byte 28.
      auto put = [&](const void* p, size_t k) {
        std::memcpy(buf + at, p, k);
        at += k;
      };
      put(&len, 4);
      put(&id, 4);
      put(&n, 4);
      put(name.data(), static_cast<size_t>(n));
      put(u"X  ", 6);
      const double price = i * 0.5, made = 38051.5 + i / 86400.0;
      put(&price, 8);
      put(&made, 8);
      std::fwrite(buf, 1, at, f);
    }
    std::fclose(f);
  }
  const double rawWrite = Seconds(start);
  Report("write", rows, write, "hand-packed fwrite", rawWrite);

  // Read: the server's walk with every field decoded.
  start = Clock::now();
  long seen = 0;
  {
    std::FILE* f = std::fopen(ours.c_str(), "rb");
    int32_t first = 0;
    std::u16string error;
    const SchemaSet schema{table};
    const int r = WalkDataFile(
        f, schema, nullptr,
        [&](const TableDef& t, RowBuffer& row, std::u16string&) {
          // One Value is reused for all fields of a row and its content dropped; only the cost of
          // decoding is wanted.
          Value v;
          for (const FieldDef& fd : t.fields) DecodeFieldValue(fd, row, v);
          ++seen;
          return 0;
        },
        first, error);
    std::fclose(f);
    // The count is compared as well, since a walk that ended early without an error would
    // otherwise look fast.
    if (r != 0 || seen != rows) {
      std::fprintf(stderr, "read failed: %s\n", ToUtf8(error).c_str());
      std::exit(1);
    }
  }
  const double read = Seconds(start);
  start = Clock::now();
  {
    std::FILE* f = std::fopen(raw.c_str(), "rb");
    std::vector<char> buf(1 << 16);
    size_t total = 0;
    while (size_t got = std::fread(buf.data(), 1, buf.size(), f)) total += got;
    std::fclose(f);
    if (total == 0) std::exit(1);
  }
  Report("read", rows, read, "fread of the bytes", Seconds(start));
}

// Extraction as the client does it: forward-only record set, WriteSection into a data file.
double Extract(const std::u16string& connect, const TableDef& table,
               const std::filesystem::path& out) {
  // The clock covers connecting, the query, the writing and the closing, because the peers' times
  // include their own start or login.
  const auto start = Clock::now();
  Connection conn;
  conn.Open(connect);
  Recordset rs;
  rs.Open(table.BuildSelect(), conn, Recordset::CursorType::ForwardOnly);
  std::FILE* f = std::fopen(out.c_str(), "wb");
  std::u16string error;
  if (WriteSection(table, f, rs, error) != 0) {
    std::fprintf(stderr, "%s", ToUtf8(error).c_str());
    std::exit(1);
  }
  std::fclose(f);
  rs.Close();
  conn.Close();
  return Seconds(start);
}

void BenchSqlite(const std::filesystem::path& dir, long rows) {
  const auto db = dir / "bench.db";
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  // The BEGIN puts all inserts into one transaction, ended by the COMMIT below. Without it SQLite
  // would commit row by row, which is very slow for a million rows.
  sqlite3_exec(h,
               "CREATE TABLE parts (id INTEGER, name VARCHAR(20), code CHAR(3), price DOUBLE, "
               "made DATETIME); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(h, "INSERT INTO parts VALUES (?1, ?2, 'X  ', ?3, ?4)", -1, &ins, nullptr);
  for (long i = 0; i < rows; ++i) {
    const std::string name = ToUtf8(NameOf(i));
    // The date is the same in all rows here, whereas the other two benchmarks move it on by a
    // second per row.
    const std::string made = "2004-03-05 12:00:00";
    sqlite3_bind_int(ins, 1, static_cast<int>(i));
    // SQLITE_TRANSIENT makes SQLite copy the text. The date below is bound without a copy, which
    // holds because `made` outlives the step that reads it.
    sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 3, i * 0.5);
    sqlite3_bind_text(ins, 4, made.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(ins);
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  // Comes before the close, as sqlite3_close refuses while a statement is still open.
  sqlite3_finalize(ins);
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(h);

  const TableDef table = Parts(u"parts");
  const double ours = Extract(u"Provider=SQLite;Data Source=" + FromUtf8(db.string()) + u";",
                              table, dir / "sqlite.dat");
  // Paths and SELECT go between plain single quotes without escaping, so none of them may contain
  // one; the folder name from main's template does not.
  const std::string cmd = "sqlite3 -csv '" + db.string() + "' '" + ToUtf8(table.BuildSelect()) +
                          "' > '" + (dir / "sqlite.csv").string() + "'";
  const auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "sqlite3 -csv failed\n");
    return;
  }
  Report("sqlite", rows, ours, "sqlite3 -csv", Seconds(start));
}

void BenchPostgres(const std::filesystem::path& dir, long rows) {
  const char* env = std::getenv("QUAY_TEST_PG");
  if (!env || !*env) {
    std::printf("postgres  skipped: QUAY_TEST_PG is not set (run through scripts/with-test-servers)\n");
    return;
  }
  const std::u16string connect = FromUtf8(env);
  const TableDef table = Parts(u"bench_parts");
  {
    Connection conn;
    conn.Open(connect);
    conn.Execute(u"DROP TABLE IF EXISTS bench_parts");
    conn.Execute(u"CREATE TABLE bench_parts (id integer, name varchar(20), code char(3), "
                 u"price double precision, made timestamp)");
    // Both ends of the series are included, so 0 to rows - 1 gives exactly `rows` rows. The
    // char(3) column pads 'X' to the same three characters as elsewhere.
    conn.Execute(u"INSERT INTO bench_parts SELECT i, 'name' || (i % 1000), 'X', i * 0.5, "
                 u"timestamp '2004-03-05 12:00:00' + i * interval '1 second' "
                 u"FROM generate_series(0, " + DecimalText(rows - 1) + u") AS i");
    conn.Execute(u"ANALYZE bench_parts");
  }
  const double ours = Extract(connect, table, dir / "pg.dat");

  // The server's own export over the same kind of connection, data read and dropped.
  const ConnectionString cs = ConnectionString::Parse(connect);
  const auto [host, port] = SplitDataSource(cs.dataSource);
  const std::string db = ToUtf8(cs.initialCatalog), user = ToUtf8(cs.userId),
                    pw = ToUtf8(cs.password);
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  // Pairs up with `keys` by position, and both lists end in nullptr. libpq uses its default for an
  // empty value, so a data source without a port still connects.
  const char* values[] = {host.c_str(), port.c_str(), db.c_str(), user.c_str(), pw.c_str(), nullptr};
  const auto start = Clock::now();
  PGconn* c = PQconnectdbParams(keys, values, 0);
  const std::string copy = "COPY (" + ToUtf8(table.BuildSelect()) + ") TO STDOUT";
  PGresult* r = PQexec(c, copy.c_str());
  // Also catches a failed login, since PQexec on a broken connection returns an error result.
  if (PQresultStatus(r) != PGRES_COPY_OUT) {
    std::fprintf(stderr, "COPY failed: %s", PQerrorMessage(c));
    return;
  }
  PQclear(r);
  char* buf = nullptr;
  long lines = 0;
  // Blocks for one row per call, so `lines` counts rows; a negative result ends the loop, at the
  // end of the data or on an error. Each buffer is ours to free.
  while (PQgetCopyData(c, &buf, 0) > 0) {
    ++lines;
    PQfreemem(buf);
  }
  PQclear(PQgetResult(c));
  PQfinish(c);
  Report("postgres", rows, ours, "COPY TO STDOUT", Seconds(start));
  Connection conn;
  conn.Open(connect);
  conn.Execute(u"DROP TABLE IF EXISTS bench_parts");
  // A wrong count is only reported, after the ratio has been printed, and does not change the exit
  // code.
  if (lines != rows) std::fprintf(stderr, "COPY gave %ld rows\n", lines);
}

}  // namespace
}  // namespace quay

int main(int argc, char** argv) {
  long rows = 1000000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A trailing --rows without a number falls through to the last branch, where atol gives 0 and
    // the usage message follows. The same happens to other text that is not a number.
    if (a == "--rows" && i + 1 < argc) {
      rows = std::atol(argv[++i]);
    } else if (a.rfind("--rows=", 0) == 0) {
      rows = std::atol(a.c_str() + 7);
    } else {
      rows = std::atol(a.c_str());
    }
  }
  if (rows <= 0) {
    std::fprintf(stderr, "usage: quay_bench_data_file [--rows N]\n");
    return 2;
  }
  // A writable array, because mkdtemp replaces the six X in place.
  char tmpl[] = "/tmp/quay-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::filesystem::path dir = tmpl;
  std::printf("data file and extraction, %ld rows (ratio = peer time / our time; > 1: we are faster)\n", rows);
  try {
    quay::BenchFile(dir, rows);
    quay::BenchSqlite(dir, rows);
    quay::BenchPostgres(dir, rows);
  } catch (const quay::DbError& e) {
    std::fprintf(stderr, "error:%s\n", e.what());
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);
  return 0;
}
