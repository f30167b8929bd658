#include "tools/quayctl_tables.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "server/server_file.h"
#include "shared/db/connection.h"
#include "shared/db/connection_string.h"
#include "shared/db/db_error.h"
#include "shared/db/dialect.h"
#include "shared/db/odbc_backend.h"
#include "shared/db/provider_table.h"
#include "shared/schema_file.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {
namespace {

// A name the import can use unquoted: letters, digits and "_", not starting with a digit; a
// table may carry one "schema." in front.
bool PlainName(const std::string& name, bool qualified) {
  const size_t dot = qualified ? name.find('.') : std::string::npos;
  if (dot != std::string::npos)
    return PlainName(name.substr(0, dot), false) && PlainName(name.substr(dot + 1), false);
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// MariaDB's column type of a schema type. Texts are utf8mb4 (the database's default in the
// deploying guide); a varchar longer than MariaDB's row allows becomes LONGTEXT. A decimal field
// carries no scale: DECIMAL(65,30) holds 35 digits before the point and 30 after.
std::string MariaDbColumnType(const FieldDef& field) {
  const std::string length = std::to_string(field.length);
  switch (field.type.kind()) {
    case FieldType::Int: return "INT";
    case FieldType::Double: return "DOUBLE";
    case FieldType::Date: return "DATETIME(6)";
    case FieldType::Blob: return "LONGBLOB";
    case FieldType::Char:
      return field.length > 0 && field.length <= 255 ? "CHAR(" + length + ")" : std::string();
    case FieldType::Varchar:
      if (field.length > 0 && field.length <= 16383) return "VARCHAR(" + length + ")";
      return "LONGTEXT";
    case FieldType::Int64: return "BIGINT";
    case FieldType::Decimal: return "DECIMAL(65,30)";
    case FieldType::Bool: return "BOOLEAN";
    case FieldType::Timestamp: return "DATETIME(6)";
    case FieldType::Unknown: return std::string();
  }
  return std::string();
}

// The column type of a schema type in `engine`, as its backend reads the values back; empty
// for a type without a value encoding.
std::string ColumnType(const FieldDef& field, Engine engine) {
  if (engine == Engine::MariaDB) return MariaDbColumnType(field);
  const bool pg = engine == Engine::PostgreSQL;
  const std::string length = std::to_string(field.length);
  switch (field.type.kind()) {
    case FieldType::Int: return pg ? "integer" : "INTEGER";
    case FieldType::Double: return pg ? "double precision" : "REAL";
    case FieldType::Date: return pg ? "timestamp" : "DATETIME";
    case FieldType::Blob: return pg ? "bytea" : "BLOB";
    case FieldType::Char: return field.length > 0 ? "char(" + length + ")" : std::string();
    case FieldType::Varchar:
      if (field.length > 0) return "varchar(" + length + ")";
      return pg ? "text" : "TEXT";
    case FieldType::Int64: return pg ? "bigint" : "BIGINT";
    // SQLite keeps a decimal's digits only as text; the word DECIMAL makes it compare as a
    // number.
    case FieldType::Decimal: return pg ? "numeric" : "DECIMAL TEXT";
    case FieldType::Bool: return pg ? "boolean" : "BOOLEAN";
    case FieldType::Timestamp: return pg ? "timestamp" : "TIMESTAMP";
    case FieldType::Unknown: return std::string();
  }
  return std::string();
}

// Appends the statements of one table: its CREATE TABLE and the unique index on its keys.
Status TableStatements(const TableDef& table, Engine engine, std::vector<std::string>& statements) {
  const std::string name = ToUtf8(table.name);
  if (!PlainName(name, true)) {
    return Status::Error("table \"" + name + "\": not a plain SQL name (letters, digits, _)");
  }
  std::string columns, keys;
  for (const FieldDef& field : table.fields) {
    const std::string column = ToUtf8(field.name);
    if (!PlainName(column, false)) {
      return Status::Error("table " + name + ", field \"" + column + "\": not a plain SQL name");
    }
    const std::string type = ColumnType(field, engine);
    if (type.empty()) {
      return Status::Error("table " + name + ", field " + column + ": the type \"" +
                           ToUtf8(field.type) + "\" with length " + std::to_string(field.length) +
                           " has no column type");
    }
    columns += (columns.empty() ? "" : ", ") + column + " " + type;
    if (field.IsKey()) keys += (keys.empty() ? "" : ", ") + column;
  }
  if (columns.empty()) return Status::Error("table " + name + ": no fields");
  statements.push_back("CREATE TABLE " + name + " (" + columns + ")");
  if (!keys.empty()) {
    // An index name lives beside the table (in its schema, for PostgreSQL).
    const size_t dot = name.find('.');
    const std::string bare = dot == std::string::npos ? name : name.substr(dot + 1);
    statements.push_back("CREATE UNIQUE INDEX " + bare + "_key ON " + name + " (" + keys + ")");
  }
  return Status::Ok();
}

// ASCII letters in lower case (the names here are plain SQL names).
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string JoinNames(const SchemaSet& schema) {
  std::string names;
  for (const TableDef& table : schema) names += (names.empty() ? "" : ", ") + ToUtf8(table.name);
  return names;
}

// MariaDB commits each CREATE TABLE by itself, so a rollback leaves the tables made before a
// failure: they are dropped again, and --create still creates all tables or none.
void DropCreated(Connection& db, const std::vector<std::string>& tables) {
  try {
    if (db.InTransaction()) db.RollbackTrans();
    for (const std::string& table : tables) db.Execute(u"DROP TABLE IF EXISTS " + FromUtf8(table));
  } catch (const DbError&) {
    // The failure being reported says more than this one could.
  }
}

// After a plain --create failed: when some of the tables exist already, says which and points
// to --missing. Nothing when the database cannot be read.
void HintExisting(const SchemaSet& schema, const std::u16string& connect,
                  const std::string& location, std::ostream& err) {
  SchemaSet existing;
  try {
    Connection db;
    db.Open(connect);
    for (const TableDef& table : schema) {
      if (InspectCentralTable(db, table).exists) existing.push_back(table);
    }
  } catch (const DbError&) {
    return;
  }
  if (existing.empty()) return;
  err << "quayctl tables: hint: " << existing.size() << " of " << schema.size()
      << " tables exist already (" << JoinNames(existing) << "); quayctl tables " << location
      << " --create --missing creates only the others\n";
}

// --create --missing: in one transaction, creates the tables the central database lacks and
// checks the columns of those it has; one line per table.
int CreateMissing(const SchemaSet& schema, Engine engine, const std::u16string& connect,
                  std::ostream& out, std::ostream& err) {
  std::vector<std::string> lines;
  Connection db;
  std::vector<std::string> made;
  try {
    db.Open(connect);
    db.BeginTrans();
    for (const TableDef& table : schema) {
      const std::string name = ToUtf8(table.name);
      const CentralTable central = InspectCentralTable(db, table);
      if (!central.exists) {
        std::vector<std::string> statements;
        // The whole schema was checked already; this cannot fail.
        if (!TableStatements(table, engine, statements).ok()) continue;
        for (const std::string& statement : statements) {
          db.Execute(FromUtf8(statement));
          if (statement.rfind("CREATE TABLE ", 0) == 0) made.push_back(name);
        }
        lines.push_back("created: " + name +
                        (statements.size() > 1 ? " (with the unique index on its key)" : ""));
      } else if (central.missingColumns.empty()) {
        lines.push_back("exists: " + name + " (its columns match)");
      } else {
        std::string columns;
        for (const std::string& column : central.missingColumns)
          columns += (columns.empty() ? "" : ", ") + column;
        lines.push_back("exists: " + name + ", but lacks the column" +
                        (central.missingColumns.size() == 1 ? " " : "s ") + columns +
                        " (the import cannot store into it)");
      }
    }
    db.CommitTrans();
  } catch (const DbError& e) {
    if (engine == Engine::MariaDB) DropCreated(db, made);
    err << "quayctl tables: nothing created: " << ToUtf8(e.text()) << '\n';
    return kExitFailed;
  }
  for (const std::string& line : lines) out << line << '\n';
  return kExitOk;
}

// The columns of `table` missing from `columns` (lower case), in schema order.
std::vector<std::string> MissingColumns(const TableDef& table,
                                        const std::vector<std::string>& columns) {
  std::vector<std::string> missing;
  for (const FieldDef& field : table.fields) {
    const std::string column = ToUtf8(field.name);
    if (std::find(columns.begin(), columns.end(), Lower(column)) == columns.end())
      missing.push_back(column);
  }
  return missing;
}

// InspectCentralTable behind ODBC, whose servers share no catalog query: the table's columns
// are those of a query that reads none of its rows, and a table the server refuses to read is
// taken as absent.
CentralTable InspectThroughQuery(Connection& db, const TableDef& table) {
  std::vector<std::string> columns;
  try {
    std::unique_ptr<Cursor> cursor =
        db.Query("SELECT * FROM " + ToUtf8(table.name) + " WHERE 1=0", false);
    for (const ColumnInfo& column : cursor->columns()) {
      columns.push_back(Lower(ToUtf8(column.name)));
    }
    std::vector<Value> row;
    while (cursor->Next(row)) {
    }
  } catch (const DbError&) {
    return CentralTable{};
  }
  CentralTable central;
  central.exists = !columns.empty();
  if (central.exists) central.missingColumns = MissingColumns(table, columns);
  return central;
}

// The engine whose statements quayctl writes for the central connect string, told by the
// provider and, behind ODBC, by the driver's name; nothing when it cannot tell.
std::optional<Engine> CentralEngine(const std::u16string& connect) {
  const std::optional<DbEngine> central = EngineNamedBy(connect);
  if (!central) return std::nullopt;
  if (*central == DbEngine::Postgres) return Engine::PostgreSQL;
  if (*central == DbEngine::Sqlite) return Engine::SQLite;
  const std::u16string driver = LowerAscii(SplitOdbcConnectText(connect).driverName);
  if (driver.find(u"mariadb") != std::u16string::npos ||
      driver.find(u"mysql") != std::u16string::npos) {
    return Engine::MariaDB;
  }
  if (driver.find(u"postgres") != std::u16string::npos) return Engine::PostgreSQL;
  if (driver.find(u"sqlite") != std::u16string::npos) return Engine::SQLite;
  return std::nullopt;
}

}  // namespace

Status CreateTableStatements(const SchemaSet& schema, Engine engine,
                             std::vector<std::string>& statements) {
  statements.clear();
  for (const TableDef& table : schema) {
    if (Status made = TableStatements(table, engine, statements); !made.ok()) return made;
  }
  return Status::Ok();
}

CentralTable InspectCentralTable(Connection& db, const TableDef& table) {
  const std::string name = ToUtf8(table.name);
  if (db.dialect().engine() == DbEngine::Odbc) return InspectThroughQuery(db, table);
  const bool pg = db.dialect().engine() == DbEngine::Postgres;
  std::string sql;
  std::vector<Value> params;
  if (pg) {
    // to_regclass reads the name as an unquoted statement does: folded, on the search path.
    sql = "SELECT a.attname::text FROM pg_attribute a WHERE a.attrelid = to_regclass(" +
          db.Placeholder(1) + ") AND a.attnum > 0 AND NOT a.attisdropped";
    params.push_back(Value::Text(table.name));
  } else {
    const size_t dot = name.find('.');
    sql = "SELECT name FROM pragma_table_info(" + db.Placeholder(1) +
          (dot == std::string::npos ? "" : ", " + db.Placeholder(2)) + ")";
    if (dot == std::string::npos) {
      params.push_back(Value::Text(table.name));
    } else {
      params.push_back(Value::Text(FromUtf8(name.substr(dot + 1))));
      params.push_back(Value::Text(FromUtf8(name.substr(0, dot))));
    }
  }
  std::vector<std::string> columns;
  {
    std::unique_ptr<Cursor> cursor = db.Select(sql, params);
    std::vector<Value> row;
    while (cursor->Next(row)) {
      if (!row.empty() && row[0].type() == Value::Type::Text) {
        columns.push_back(pg ? ToUtf8(row[0].AsText()) : Lower(ToUtf8(row[0].AsText())));
      }
    }
  }
  CentralTable central;
  // Every table has a column (PostgreSQL allows none, but such a table can take no field).
  central.exists = !columns.empty();
  if (!central.exists) return central;
  for (const FieldDef& field : table.fields) {
    const std::string column = ToUtf8(field.name);
    if (std::find(columns.begin(), columns.end(), Lower(column)) == columns.end())
      central.missingColumns.push_back(column);
  }
  return central;
}

int RunTables(Args args, std::ostream& out, std::ostream& err) {
  const bool create = TakeFlag(args, "create");
  const bool missing = TakeFlag(args, "missing");
  if (args.size() != 1 || HasUnknownOption(args) || (missing && !create)) return kExitUsage;
  const std::u16string location = FromUtf8(args[0]);

  ServerFile file;
  std::u16string error;
  if (file.ReadServerFile(kServerFilePath, error) != 0) {
    PrintFileError(err, "./quaycfg.app", error);
    return kExitFailed;
  }
  const ServerNode* node = file.Node(location);
  if (node == nullptr) {
    PrintError(err, u"error: no this node:" + location);
    return kExitFailed;
  }
  const std::optional<std::u16string> schemaPath = node->Setting(NodeKey::kSchemaFileEx);
  const std::optional<std::u16string> connect = file.AppSetting(u"connect");
  if (!schemaPath || !connect) {
    err << "quayctl tables: ./quaycfg.app has no "
        << (!schemaPath ? "schemafileex at node " + args[0] : std::string("central connect"))
        << '\n';
    return kExitFailed;
  }
  // The statements are printed without connecting: the provider's name tells the engine, and
  // behind ODBC the driver's.
  const std::optional<Engine> central = CentralEngine(*connect);
  if (!central) {
    if (EngineNamedBy(*connect) == DbEngine::Odbc) {
      err << "quayctl tables: the central connect's ODBC driver ("
          << ToUtf8(SplitOdbcConnectText(*connect).driverName)
          << ") is not one whose tables quayctl writes (MariaDB or MySQL, PostgreSQL, SQLite); "
             "create the tables with the database's own tools\n";
      return kExitFailed;
    }
    err << "quayctl tables: the central connect names the provider \""
        << ToUtf8(ConnectionString::Parse(*connect).provider)
        << "\"; the providers are SQLite, PostgreSQL and ODBC\n";
    return kExitFailed;
  }
  const Engine engine = *central;

  SchemaSet schema;
  if (LoadSchema(*schemaPath, SchemaSide::Target, schema, error) != 0) {
    PrintFileError(err, ToUtf8(*schemaPath), error);
    return kExitFailed;
  }
  std::vector<std::string> statements;
  if (const Status made = CreateTableStatements(schema, engine, statements); !made.ok()) {
    err << ToUtf8(*schemaPath) << ": " << made.message() << '\n';
    return kExitFailed;
  }
  if (!create) {
    for (const std::string& statement : statements) out << statement << ";\n";
    return kExitOk;
  }
  if (missing) return CreateMissing(schema, engine, *connect, out, err);
  // All tables or none: a failure (a table that exists already) rolls every one back.
  Connection db;
  std::vector<std::string> made;
  try {
    db.Open(*connect);
    db.BeginTrans();
    for (const std::string& statement : statements) {
      db.Execute(FromUtf8(statement));
      if (statement.rfind("CREATE TABLE ", 0) == 0) {
        made.push_back(statement.substr(13, statement.find(" (") - 13));
      }
    }
    db.CommitTrans();
  } catch (const DbError& e) {
    if (engine == Engine::MariaDB) DropCreated(db, made);
    err << "quayctl tables: nothing created: " << ToUtf8(e.text()) << '\n';
    HintExisting(schema, *connect, args[0], err);
    return kExitFailed;
  }
  for (const std::string& statement : statements) out << statement << ";\n";
  out << "created: " << schema.size() << (schema.size() == 1 ? " table (" : " tables (")
      << JoinNames(schema) << ")\n";
  return kExitOk;
}

}  // namespace quay::quayctl
