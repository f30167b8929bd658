#include "tools/quayctl_tables.h"

#include <mutex>

#include "server/server_file.h"
#include "shared/db/connection.h"
#include "shared/db/connection_string.h"
#include "shared/db/db_error.h"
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

// The column type of a schema type in `engine`, as its backend reads the values back; empty
// for a type without a value encoding.
std::string ColumnType(const FieldDef& field, Engine engine) {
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

}  // namespace

Status CreateTableStatements(const SchemaSet& schema, Engine engine,
                             std::vector<std::string>& statements) {
  statements.clear();
  for (const TableDef& table : schema) {
    const std::string name = ToUtf8(table.name);
    if (!PlainName(name, true)) {
      return Status::Error("table \"" + name + "\": not a plain SQL name (letters, digits, _)");
    }
    std::string columns, keys;
    for (const FieldDef& field : table.fields) {
      const std::string column = ToUtf8(field.name);
      if (!PlainName(column, false)) {
        return Status::Error("table " + name + ", field \"" + column +
                             "\": not a plain SQL name");
      }
      const std::string type = ColumnType(field, engine);
      if (type.empty()) {
        return Status::Error("table " + name + ", field " + column + ": the type \"" +
                             ToUtf8(field.type) + "\" with length " +
                             std::to_string(field.length) + " has no column type");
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
  }
  return Status::Ok();
}

int RunTables(Args args, std::ostream& out, std::ostream& err) {
  const bool create = TakeFlag(args, "create");
  if (args.size() != 1 || HasUnknownOption(args)) return kExitUsage;
  const std::u16string location = FromUtf8(args[0]);

  Mutex lock;
  ServerFile file(lock);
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
  const std::optional<std::u16string> schemaPath = node->Setting(u"schemafileex");
  const std::optional<std::u16string> connect = file.AppSetting(u"connect");
  if (!schemaPath || !connect) {
    err << "quayctl tables: ./quaycfg.app has no "
        << (!schemaPath ? "schemafileex at node " + args[0] : std::string("central connect"))
        << '\n';
    return kExitFailed;
  }
  // The statements are printed without connecting: the provider's name tells the engine.
  const std::optional<DbEngine> central = EngineNamedBy(*connect);
  if (!central) {
    err << "quayctl tables: the central connect names the provider \""
        << ToUtf8(ConnectionString::Parse(*connect).provider)
        << "\"; the providers are SQLite and PostgreSQL\n";
    return kExitFailed;
  }
  const Engine engine = *central == DbEngine::Postgres ? Engine::PostgreSQL : Engine::SQLite;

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
  // All tables or none: a failure (a table that exists already) rolls every one back.
  try {
    Connection db;
    db.Open(*connect);
    db.BeginTrans();
    for (const std::string& statement : statements) db.Execute(FromUtf8(statement));
    db.CommitTrans();
  } catch (const DbError& e) {
    err << "quayctl tables: nothing created: " << ToUtf8(e.text()) << '\n';
    return kExitFailed;
  }
  for (const std::string& statement : statements) out << statement << ";\n";
  return kExitOk;
}

}  // namespace quay::quayctl
