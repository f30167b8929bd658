/*
 * Answers two questions from the database's own catalog: whether some index leads with a table's
 * key columns, and whether an upsert on them would pick rows as the key match does. Both checks
 * build one catalog query for the connected engine, PostgreSQL or SQLite, group the returned rows
 * by index in a map, and compare sorted column names so that column order does not count.
 * KeyColumnsIndexed takes its columns from the table definition and settles for a leading run,
 * while KeyColumnsUnique takes them from its caller and demands the exact list. Nothing is kept
 * between calls.
 */
#include "server/key_index.h"

#include <algorithm>
#include <map>
#include <memory>

#include "shared/db/connection.h"
#include "shared/db/dialect.h"
#include "shared/db/value.h"
#include "shared/text.h"

namespace quay {
namespace {

// A text literal: the name travels as a value, never as SQL.
std::u16string Literal(const std::u16string& text) {
  std::u16string out = u"'";
  for (char16_t c : text) {
    // A quote inside the name is doubled so that it cannot end the literal: o'x becomes 'o''x'.
    if (c == u'\'') out += u'\'';
    out += c;
  }
  return out + u"'";
}

// Sorted and in lower case, so that KeyColumnsIndexed can compare the list with ==. Key fields of
// a type that takes no part in the key match are left out, since no lookup uses them; the list can
// therefore be empty even for a table that has keys.
std::vector<std::u16string> KeyColumns(const TableDef& table) {
  std::vector<std::u16string> keys;
  for (const FieldDef& f : table.fields) {
    if (f.IsKey() && TakesPartInKeyMatch(f.type.kind())) {
      keys.push_back(LowerAscii(f.name));
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::u16string Literal(const std::string& text) { return Literal(FromUtf8(text)); }

// The parts of a quoted, dotted name ("main"."t").
std::vector<std::string> Unquote(const std::string& quoted) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '"') continue;
    std::string part;
    for (++i; i < quoted.size(); ++i) {
      // The doubled quote has to be tested before the closing one. "a""b"."t" gives the parts a"b
      // and t; the dot lies outside the quotes and is skipped, and a name without quotes gives no
      // parts.
      if (quoted[i] == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') {
        part += '"';
        ++i;
      } else if (quoted[i] == '"') {
        break;
      } else {
        part += quoted[i];
      }
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// One unique index's key columns and whether it compares them as the key match does.
struct UniqueIndex {
  std::vector<std::u16string> columns;
  // Starts true and is only ever lowered, so one column that compares differently spoils the whole
  // index.
  bool faithful = true;
};

}  // namespace

bool KeyColumnsUnique(Connection& connection, const std::string& table,
                      const std::vector<KeyColumn>& keys) {
  if (keys.empty()) return false;
  const bool postgres = connection.dialect().engine() == DbEngine::Postgres;
  std::u16string sql;
  if (postgres) {
    // Rows of (index, column, faithful); an expression's column has no name.
    sql = u"SELECT x.indexrelid::int8, a.attname::text, CASE WHEN x.indisvalid AND x.indimmediate AND "
          u"k.coll = a.attcollation AND NOT coalesce((to_jsonb(x)->>'indnullsnotdistinct')::bool,"
          u" false) THEN 1 ELSE 0 END FROM pg_index x CROSS JOIN LATERAL unnest(x.indkey::int2[], "
          u"x.indcollation::oid[]) WITH ORDINALITY AS k(attnum, coll, ord) "
          u"LEFT JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum "
          u"WHERE x.indrelid = to_regclass(" + Literal(table) + u") AND x.indisunique AND "
          u"x.indpred IS NULL AND k.ord <= x.indnkeyatts";
  } else {
    const std::vector<std::string> parts = Unquote(table);
    if (parts.size() != 2) return false;
    const std::u16string name = Literal(parts[1]), schema = Literal(parts[0]);
    // A partial index is never the upsert's; an INTEGER PRIMARY KEY is the rowid's.
    sql = u"SELECT l.name, x.name, x.coll FROM pragma_index_list(" + name + u", " + schema +
          u") AS l JOIN pragma_index_xinfo(l.name, " + schema + u") AS x "
          u"WHERE l.\"unique\" = 1 AND l.partial = 0 AND x.key = 1 "
          u"UNION ALL SELECT '', name, '' FROM pragma_table_info(" + name + u", " + schema +
          u") WHERE pk = 1 AND upper(type) = 'INTEGER' AND (SELECT count(*) FROM "
          u"pragma_table_info(" + name + u", " + schema + u") WHERE pk > 0) = 1";
  }
  std::map<std::u16string, UniqueIndex> indexes;
  {
    std::unique_ptr<Cursor> cursor = connection.Query(ToUtf8(sql), false);
    std::vector<Value> row;
    while (cursor->Next(row)) {
      UniqueIndex& index = indexes[row[0].ToText()];
      if (row[1].IsNull()) {
        index.faithful = false;  // an expression
        // The empty name keeps the column count right. Without it an index on (a, lower(b)) would
        // look like an unfaithful index on (a) alone and turn a good answer for the key a into a
        // no.
        index.columns.emplace_back(u"");
        continue;
      }
      const std::u16string column = row[1].ToText();
      // PostgreSQL names are compared exactly, SQLite names without regard to ASCII case; `wanted`
      // below is built by the same rule.
      index.columns.push_back(postgres ? column : LowerAscii(column));
      if (postgres) {
        index.faithful = index.faithful && row[2].ToText() == u"1";
      } else if (!row[0].ToText().empty()) {
        // The index must use the collation given for the key column, BINARY where none is given: a
        // NOCASE index on x is unfaithful to a key x without a collation. A column that is no key
        // leaves this false, but its index then fails the comparison of names anyway.
        bool same = false;
        for (const KeyColumn& k : keys) {
          if (EqualsIgnoreCase(k.name, column)) {
            same = EqualsIgnoreCase(FromUtf8(k.collation.empty() ? "BINARY" : k.collation),
                                    row[2].ToText());
          }
        }
        index.faithful = index.faithful && same;
      }
    }
  }
  std::vector<std::u16string> wanted;
  for (const KeyColumn& k : keys) wanted.push_back(postgres ? k.name : LowerAscii(k.name));
  // With both sides sorted, an index on (b, a) matches the keys a, b.
  std::sort(wanted.begin(), wanted.end());
  // A yes needs at least one faithful match and no unfaithful one, so the loop cannot stop at the
  // first match: a faithful and an unfaithful index on the same columns give no, whichever comes
  // first in the map.
  bool found = false;
  for (auto& [name, index] : indexes) {
    std::sort(index.columns.begin(), index.columns.end());
    if (index.columns != wanted) continue;
    if (!index.faithful) return false;  // the engine may take this one
    found = true;
  }
  return found;
}

// Uniqueness is not asked for here: the index only has to lead to the rows, not to guarantee a
// single one.
bool KeyColumnsIndexed(Connection& connection, const TableDef& table) {
  std::vector<std::u16string> keys = KeyColumns(table);
  if (keys.empty()) return true;  // nothing to find by
  // Each index's columns in order, as (index, position, column) rows.
  const bool postgres = connection.dialect().engine() == DbEngine::Postgres;
  const std::u16string name = Literal(table.name);
  // ORDER BY 1, 2 delivers each index's columns in index order. The test of the leading columns
  // depends on it, since the rows are simply appended as they come.
  const std::u16string sql =
      postgres ? u"SELECT x.indexrelid::int8, k.ord::int4, a.attname::text FROM pg_index x "
                 u"CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) "
                 u"JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum "
                 u"WHERE x.indrelid = to_regclass(" + name + u") ORDER BY 1, 2"
               : u"SELECT il.name, ii.seqno, ii.name FROM pragma_index_list(" + name +
                     u") AS il JOIN pragma_index_info(il.name) AS ii "
                     u"UNION ALL SELECT 'rowid', 0, name FROM pragma_table_info(" + name +
                     u") WHERE pk = 1 AND upper(type) = 'INTEGER' AND "
                     u"(SELECT count(*) FROM pragma_table_info(" + name + u") WHERE pk > 0) = 1 "
                     u"ORDER BY 1, 2";
  std::map<std::u16string, std::vector<std::u16string>> indexes;
  {
    std::unique_ptr<Cursor> cursor = connection.Query(ToUtf8(sql), false);
    std::vector<Value> row;
    while (cursor->Next(row)) indexes[row[0].ToText()].push_back(LowerAscii(row[2].ToText()));
  }
  for (auto& [index, columns] : indexes) {
    // A shorter index cannot cover the keys, and the iterator range below would run past its end.
    if (columns.size() < keys.size()) continue;
    // Only the leading columns count. For the keys a, b an index on (b, a, c) leads with b, a and
    // matches once sorted; one on (a, c, b) leads with a, c and does not.
    std::vector<std::u16string> lead(columns.begin(),
                                     columns.begin() + static_cast<ptrdiff_t>(keys.size()));
    std::sort(lead.begin(), lead.end());
    if (lead == keys) return true;
  }
  return false;
}

std::vector<std::u16string> TablesWithoutKeyIndex(Connection& connection,
                                                  const SchemaSet& schema) {
  std::vector<std::u16string> out;
  for (const TableDef& table : schema) {
    // The operation is tested first, so tables not matched by key cost no catalog query.
    if (MatchesByKey(table.operation.kind()) && !KeyColumnsIndexed(connection, table)) {
      out.push_back(table.name);
    }
  }
  return out;
}

}  // namespace quay
