#include "shared/db/schema_discovery.h"

#include <algorithm>
#include <map>

#include "shared/data_file.h"
#include "shared/db/backend.h"
#include "shared/db/connection.h"
#include "shared/db/dialect.h"
#include "shared/db/odbc_dialect.h"
#include "shared/exact_field.h"
#include "shared/schema_file.h"
#include "shared/text.h"

namespace quay {
namespace {

// One row per column of every user table and view: table, kind ("table"/"view"), column,
// declared type, primary key (0/1), NOT NULL (0/1). Catalog queries with no outside text in
// them.
constexpr char kSqliteCatalog[] =
    "SELECT m.name, m.type, p.name, p.type, p.pk, p.\"notnull\" FROM sqlite_master AS m "
    "JOIN pragma_table_info(m.name) AS p "
    "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
    "ORDER BY m.name, p.cid";

// The tables, partitions, views and materialized views the search path shows (the names a
// schema's unqualified statements reach), domains resolved to their base type; a domain's NOT
// NULL counts as the column's.
constexpr char kPostgresCatalog[] =
    "SELECT c.relname::text, CASE WHEN c.relkind IN ('v', 'm') THEN 'view' ELSE 'table' END, "
    "a.attname::text, "
    "format_type(CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END, "
    "CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END), "
    "CASE WHEN a.attnum = ANY (i.indkey::int2[]) THEN 1 ELSE 0 END, "
    "CASE WHEN a.attnotnull OR (t.typtype = 'd' AND t.typnotnull) THEN 1 ELSE 0 END "
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
    "JOIN pg_type t ON t.oid = a.atttypid "
    "LEFT JOIN pg_index i ON i.indrelid = c.oid AND i.indisprimary "
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND pg_table_is_visible(c.oid) "
    "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
    "ORDER BY c.relname, a.attnum";

bool NonZero(const Value& v) {
  switch (v.type()) {
    case Value::Type::Int: return v.AsInt() != 0;
    case Value::Type::Double: return v.AsDouble() != 0;
    case Value::Type::Text: return !v.AsText().empty() && v.AsText() != u"0";
    default: return false;
  }
}

std::string Upper(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out += c < 0x80 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '?';
  }
  return out;
}

// The first number in brackets of a declared type («VARCHAR(50)», «numeric(10,2)»), or 0.
int32_t DeclaredLength(const std::string& declared) {
  const size_t open = declared.find('(');
  if (open == std::string::npos) return 0;
  int64_t n = 0;
  size_t i = open + 1;
  while (i < declared.size() && declared[i] == ' ') ++i;
  for (; i < declared.size() && declared[i] >= '0' && declared[i] <= '9'; ++i) {
    n = n * 10 + (declared[i] - '0');
    if (n > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(n);
}

// The digits a decimal column is declared with («numeric(10,2)»: 10), or 38.
int32_t DecimalDigits(const std::string& declared) {
  return SchemaDiscovery::DecimalLength(DeclaredLength(declared));
}

FieldDef Field(const std::u16string& name, const char16_t* type, int32_t length) {
  FieldDef f;
  f.name = name;
  f.type = type;
  f.length = length;
  return f;
}

FieldDef Text(const std::u16string& name, bool fixed, int32_t length) {
  if (fixed && length > 0) return Field(name, u"char", length);
  return Field(name, u"varchar", length > 0 ? length : SchemaDiscovery::kUnboundedTextLength);
}

FieldDef ProposeSqlite(const std::u16string& name, const std::string& d) {
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  // The words and their order are SQLite's affinity rules, with the date words first, as the
  // database layer reads such columns. A timestamp keeps its fractions of a second, a 64-bit
  // integer, a boolean and a decimal their exact values ("DECIMAL TEXT" keeps every digit).
  if (has("TIMESTAMP")) return Field(name, u"timestamp", 8);
  if (has("DATE") || has("TIME")) return Field(name, u"date", 8);
  if (has("BOOL")) return Field(name, u"bool", 1);
  if (has("BIGINT") || has("INT8")) return Field(name, u"int64", 8);
  if (has("INT")) return Field(name, u"int", 4);
  if (has("DEC") || has("NUMERIC")) return Field(name, u"decimal", DecimalDigits(d));
  if (has("CHAR") || has("CLOB") || has("TEXT")) {
    const bool fixed = !has("VARCHAR") && !has("VARYING") && !has("CLOB") && !has("TEXT");
    return Text(name, fixed, DeclaredLength(d));
  }
  if (d.empty() || has("BLOB")) return Field(name, u"blob", 50);
  if (has("REAL") || has("FLOA") || has("DOUB") || has("NUM")) return Field(name, u"double", 8);
  return Text(name, false, 0);
}

FieldDef ProposePostgres(const std::u16string& name, const std::string& d) {
  auto starts = [&](const char* w) { return d.rfind(w, 0) == 0; };
  if (d == "SMALLINT" || d == "INTEGER" || d == "OID") return Field(name, u"int", 4);
  if (d == "BIGINT") return Field(name, u"int64", 8);
  if (d == "BOOLEAN") return Field(name, u"bool", 1);
  if (d == "REAL" || d == "DOUBLE PRECISION") return Field(name, u"double", 8);
  if (starts("NUMERIC")) return Field(name, u"decimal", DecimalDigits(d));
  if (starts("TIMESTAMP")) return Field(name, u"timestamp", 8);
  if (d == "DATE") return Field(name, u"date", 8);
  if (d == "BYTEA") return Field(name, u"blob", 50);
  if (starts("CHARACTER VARYING")) return Text(name, false, DeclaredLength(d));
  // "character" alone is char(1); "bpchar" has no length.
  if (d == "CHARACTER") return Field(name, u"char", 1);
  if (starts("CHARACTER(")) return Text(name, true, DeclaredLength(d));
  if (d == "\"CHAR\"") return Field(name, u"char", 1);
  // text, bpchar and every other type: the layer hands the value over as text.
  return Text(name, false, 0);
}

// The SQL standard's spelling that the ODBC provider gives every column (Backend::
// CatalogColumns), whatever the server behind the driver calls the type.
FieldDef ProposeStandard(const std::u16string& name, const std::string& d) {
  auto starts = [&](const char* w) { return d.rfind(w, 0) == 0; };
  if (d == "INTEGER") return Field(name, u"int", 4);
  if (d == "BIGINT") return Field(name, u"int64", 8);
  if (d == "BOOLEAN") return Field(name, u"bool", 1);
  if (d == "DOUBLE PRECISION") return Field(name, u"double", 8);
  if (starts("DECIMAL")) return Field(name, u"decimal", DecimalDigits(d));
  if (d == "TIMESTAMP") return Field(name, u"timestamp", 8);
  if (d == "DATE") return Field(name, u"date", 8);
  if (d == "BLOB") return Field(name, u"blob", 50);
  if (starts("CHAR(")) return Text(name, true, DeclaredLength(d));
  if (starts("VARCHAR(")) return Text(name, false, DeclaredLength(d));
  return Text(name, false, 0);
}

bool PlainIdentifier(const std::u16string& name, bool lowerOnly) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    const bool lower = (c >= u'a' && c <= u'z') || c == u'_';
    const bool upper = c >= u'A' && c <= u'Z';
    const bool digit = (c >= u'0' && c <= u'9') || c == u'$';
    if (lower || (upper && !lowerOnly) || (digit && i > 0)) continue;
    return false;
  }
  return true;
}

// Whether the server behind an ODBC dialect folds unquoted names (PostgreSQL does, to lower
// case).
bool FoldsNames(const Dialect& dialect) {
  const auto* odbc = dynamic_cast<const OdbcDialect*>(&dialect);
  return odbc != nullptr && odbc->server() == OdbcServer::Postgres;
}

}  // namespace

bool DiscoveredTable::HasPrimaryKey() const {
  return std::any_of(columns.begin(), columns.end(),
                     [](const DiscoveredColumn& c) { return c.primaryKey; });
}

TableDef DiscoveredTable::Proposal() const {
  std::vector<std::u16string> all;
  for (const DiscoveredColumn& c : columns) all.push_back(c.name);
  return Proposal(all);
}

TableDef DiscoveredTable::Proposal(const std::vector<std::u16string>& chosen) const {
  TableDef table;
  table.name = name;
  table.operation = HasPrimaryKey() ? u"update_insert" : u"insert";
  for (const DiscoveredColumn& c : columns) {
    if (!c.problem.empty()) continue;
    if (std::find(chosen.begin(), chosen.end(), c.name) == chosen.end()) continue;
    table.fields.push_back(c.field);
  }
  return table;
}

std::vector<DiscoveredTable> SchemaDiscovery::ListTables(const std::u16string& connect) {
  Connection connection;
  connection.Open(connect);
  return ListTables(connection);
}

std::vector<DiscoveredTable> SchemaDiscovery::ListTables(Connection& connection) {
  const DbEngine engine = connection.dialect().engine();
  const bool sqlite = engine == DbEngine::Sqlite;
  // An engine with catalog calls of its own (ODBC) answers through them; its rows carry the
  // standard spelling of each type as a 7th value, which the proposal reads.
  std::unique_ptr<Cursor> cursor = connection.CatalogColumns();
  if (!cursor) {
    cursor = connection.Query(sqlite ? kSqliteCatalog : kPostgresCatalog, false);
  }
  // Names are judged as the server behind the engine folds them.
  const DbEngine names = engine == DbEngine::Odbc && FoldsNames(connection.dialect())
                             ? DbEngine::Postgres
                             : engine;
  std::map<std::u16string, DiscoveredTable> tables;
  std::vector<Value> row;
  while (cursor->Next(row)) {
    if (row.size() < 6) continue;
    const std::u16string tableName = LenientText(row[0]);
    DiscoveredTable& table = tables[tableName];
    if (table.name.empty()) {
      table.name = tableName;
      table.view = LenientText(row[1]) == u"view";
      table.problem = NameProblem(tableName, names, true);
    }
    DiscoveredColumn column;
    column.name = LenientText(row[2]);
    column.declaredType = LenientText(row[3]);
    column.primaryKey = NonZero(row[4]);
    column.nullable = !NonZero(row[5]);
    const std::u16string proposedFrom = row.size() > 6 ? LenientText(row[6]) : column.declaredType;
    column.field =
        ProposeField(column.name, proposedFrom, column.primaryKey, column.nullable, engine);
    column.problem = NameProblem(column.name, names, false);
    table.columns.push_back(std::move(column));
  }
  std::vector<DiscoveredTable> out;
  out.reserve(tables.size());
  for (auto& [name, table] : tables) out.push_back(std::move(table));
  return out;
}

FieldDef SchemaDiscovery::ProposeField(const std::u16string& name,
                                       const std::u16string& declaredType, bool primaryKey,
                                       bool nullable, DbEngine engine) {
  const std::string d = Upper(declaredType);
  FieldDef f = engine == DbEngine::Sqlite   ? ProposeSqlite(name, d)
               : engine == DbEngine::Odbc ? ProposeStandard(name, d)
                                          : ProposePostgres(name, d);
  if (primaryKey) f.keyFlag = u"key";
  // The exact types write no value for NULL unless marked, and the first NULL would refuse
  // the whole transfer. The older types write a NULL unmarked (as 0, empty text, no bytes)
  // and keep their bytes; a key never travels as NULL.
  if (nullable && !primaryKey && IsExactType(f.type.kind()))
    f.type = f.type.text() + kNullMark;
  return f;
}

std::u16string SchemaDiscovery::NameProblem(const std::u16string& name, DbEngine engine,
                                            bool table) {
  if (name.empty()) return u"the name is empty";
  for (char16_t c : name) {
    if (c == u',' || c == u':' || c == u'=' || c == u'#' || c == u'\r' || c == u'\n') {
      const std::u16string shown = c == u'\r'   ? u"a carriage return"
                                   : c == u'\n' ? u"a line feed"
                                                : u"\"" + std::u16string(1, c) + u"\"";
      return u"the name holds " + shown +
             u", which the schema file uses to separate its items, to start a comment or to "
             u"end a line";
    }
  }
  if (table && name.size() > static_cast<size_t>(kTableNameUnits))
    return u"the name is longer than the " + DecimalText(kTableNameUnits) +
           u" characters a data file carries";
  // The statements built from a schema use its names as they are, unquoted: PostgreSQL would
  // fold an upper-case name, and no engine reads spaces or other signs in one.
  if (!PlainIdentifier(name, engine == DbEngine::Postgres))
    return u"the name needs quotes in SQL, and the statements built from a schema use names "
           u"as they are";
  return u"";
}

std::u16string PairLines(const TableDef& table) {
  SchemaPair pair;
  pair.targets.push_back(table);
  pair.sources.push_back(table);
  return SchemaText(pair);
}

}  // namespace quay
