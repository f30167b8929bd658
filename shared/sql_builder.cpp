// The SQL texts built from a table definition: the SELECT that opens a table, the key filter
// that finds the stored row of an incoming one, and the list of the table's conditions.
//
// Names and conditions go in as the schema gives them: the schema is the administrator's and
// its conditions are SQL meant to be run. Key values come from data files and are quoted as
// literals (quotes doubled); the filter is evaluated by the record set, not by the database.
#include <algorithm>
#include <cstdio>

#include "shared/data_file.h"
#include "shared/db/ole_date.h"
#include "shared/exact_field.h"
#include "shared/decoded_row.h"
#include "shared/field_def.h"
#include "shared/row_buffer.h"
#include "shared/table_def.h"
#include "shared/text.h"

namespace quay {
namespace {

std::u16string Quoted(std::u16string_view text) {
  std::u16string out = u"'";
  for (char16_t c : text) {
    if (c == u'\'') out += u'\'';
    out += c;
  }
  out += u'\'';
  return out;
}

// «name=literal» for the value a key field seeks (FieldDef::KeyValue).
std::u16string KeyTermText(const FieldDef& field, const Value& sought) {
  switch (field.type.kind()) {
    case FieldType::Int: return field.name + u"=" + DecimalText(sought.AsInt());
    case FieldType::Char:
    case FieldType::Varchar: return field.name + u"=" + Quoted(sought.AsText());
    case FieldType::Date:
      return field.name + u"='" + FormatFilterDate(sought.AsDouble()) + u"'";
    default: return field.name + u"=" + ExactKeyLiteral(field.type.kind(), sought);
  }
}

}  // namespace

std::optional<Value> FieldDef::KeyValue(const Value& value) const {
  if (value.IsNull()) return std::nullopt;
  switch (type.kind()) {
    case FieldType::Int:
      if (value.type() == Value::Type::Int) return value;
      if (value.type() == Value::Type::Double) {
        return Value::Int(static_cast<int32_t>(value.AsDouble()));
      }
      return std::nullopt;
    case FieldType::Char:
    case FieldType::Varchar: {
      if (value.type() != Value::Type::Text) return std::nullopt;
      std::u16string_view text = UpToZero(value.AsText());
      const size_t units = static_cast<size_t>(std::max(length, 0));
      if (type.kind() == FieldType::Char && text.size() > units) text = text.substr(0, units);
      return Value::Text(std::u16string(text));
    }
    case FieldType::Date:
      if (value.type() != Value::Type::Date && value.type() != Value::Type::Double) {
        return std::nullopt;
      }
      return Value::Date(value.AsDouble());
    case FieldType::Int64:
    case FieldType::Decimal:
    case FieldType::Bool:
    case FieldType::Timestamp:
      return value;
    case FieldType::Double:
    case FieldType::Blob:
    case FieldType::Unknown:
      return std::nullopt;  // not matched by key
  }
  return std::nullopt;
}

std::u16string FieldDef::KeyTerm(const Value& value) const {
  const std::optional<Value> sought = KeyValue(value);
  return sought ? KeyTermText(*this, *sought) : u"";
}

std::u16string TableDef::BuildSelect() const {
  std::u16string sql = u"SELECT ";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) sql += u",";
    sql += fields[i].name;
  }
  sql += u" FROM " + name;
  const std::u16string conditions = BuildConditionList();
  if (!conditions.empty()) sql += u" WHERE " + conditions;
  return sql;
}

std::u16string TableDef::BuildConditionList() const {
  std::u16string list;
  for (const FieldDef& f : fields) {
    if (f.condition.empty()) continue;
    if (!list.empty()) list += u" AND ";
    list += f.condition;
  }
  return list;
}

std::u16string TableDef::BuildKeyFilter(RowBuffer& row) const {
  // Every field is decoded in order (a value's position depends on all before it).
  DecodedRow decoded;
  decoded.Decode(*this, row);
  row.Rewind();
  return BuildKeyFilter(decoded);
}

std::u16string TableDef::BuildKeyFilter(const DecodedRow& row) const {
  std::u16string filter;
  ForEachKeyValue(row, [&](const FieldDef& f, Value&& sought) {
    if (!filter.empty()) filter += u" AND ";
    filter += KeyTermText(f, sought);
  });
  return filter;
}

void TableDef::ForEachKeyValue(const DecodedRow& row,
                               const std::function<void(const FieldDef&, Value&&)>& take) const {
  for (size_t i = 0; i < fields.size() && i < row.values.size(); ++i) {
    const FieldDef& f = fields[i];
    if (!f.IsKey() || !row.assigned[i]) continue;
    if (std::optional<Value> sought = f.KeyValue(row.values[i])) take(f, std::move(*sought));
  }
}

}  // namespace quay
