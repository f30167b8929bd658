#include "server/key_index.h"

#include <algorithm>
#include <map>

#include "shared/db/backend.h"
#include "shared/db/connection.h"
#include "shared/db/recordset.h"
#include "shared/text.h"

namespace quay {
namespace {

// A text literal: the name travels as a value, never as SQL.
std::u16string Literal(const std::u16string& text) {
  std::u16string out = u"'";
  for (char16_t c : text) {
    if (c == u'\'') out += u'\'';
    out += c;
  }
  return out + u"'";
}

bool MatchesByKey(const TableDef& table) {
  return table.operation == u"update" || table.operation == u"update_insert";
}

std::vector<std::u16string> KeyColumns(const TableDef& table) {
  std::vector<std::u16string> keys;
  for (const FieldDef& f : table.fields) {
    if (f.IsKey() && (f.type == u"int" || f.type == u"char" || f.type == u"varchar" ||
                      f.type == u"date")) {
      keys.push_back(LowerAscii(f.name));
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

bool KeyColumnsIndexed(Connection& connection, const TableDef& table) {
  std::vector<std::u16string> keys = KeyColumns(table);
  if (keys.empty()) return true;  // nothing to find by
  // Each index's columns in order, as (index, position, column) rows.
  const bool postgres = connection.backend().SupportsCopy();
  const std::u16string name = Literal(table.name);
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
  Recordset rows;
  rows.Open(sql, connection);
  for (; !rows.IsEOF(); rows.MoveNext()) {
    const std::u16string index = rows.Fields().Item(size_t{0}).Value().DebugText();
    indexes[index].push_back(LowerAscii(rows.Fields().Item(size_t{2}).Value().DebugText()));
  }
  rows.Close();
  for (auto& [index, columns] : indexes) {
    if (columns.size() < keys.size()) continue;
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
    if (MatchesByKey(table) && !KeyColumnsIndexed(connection, table)) out.push_back(table.name);
  }
  return out;
}

}  // namespace quay
