// The SQL texts built from a table definition: the SELECT that opens a table, the key filter
// that finds the stored row of an incoming one, and the list of the table's conditions.
//
// Names and conditions go in as the schema gives them: the schema is the administrator's and
// its conditions are SQL meant to be run. Key values come from data files and are quoted as
// literals (quotes doubled); the filter is evaluated by the record set, not by the database.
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

}  // namespace

std::u16string FieldDef::KeyTerm(const Value& value) const {
  if (value.IsNull()) return u"";
  switch (type.kind()) {
    case FieldType::Int: {
      int64_t v = 0;
      if (value.type() == Value::Type::Int) {
        v = value.AsInt();
      } else if (value.type() == Value::Type::Double) {
        v = static_cast<int32_t>(value.AsDouble());
      } else {
        return u"";
      }
      return name + u"=" + DecimalText(v);
    }
    case FieldType::Char:
    case FieldType::Varchar: {
      if (value.type() != Value::Type::Text) return u"";
      std::u16string_view text = UpToZero(value.AsText());
      const size_t units = static_cast<size_t>(std::max(length, 0));
      if (type.kind() == FieldType::Char && text.size() > units) text = text.substr(0, units);
      return name + u"=" + Quoted(text);
    }
    case FieldType::Date:
      if (value.type() != Value::Type::Date && value.type() != Value::Type::Double) return u"";
      return name + u"='" + FormatFilterDate(value.AsDouble()) + u"'";
    case FieldType::Int64:
    case FieldType::Decimal:
    case FieldType::Bool:
    case FieldType::Timestamp:
      return name + u"=" + ExactKeyLiteral(type.kind(), value);
    case FieldType::Double:
    case FieldType::Blob:
    case FieldType::Unknown:
      return u"";  // not matched by key
  }
  return u"";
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
  for (size_t i = 0; i < fields.size() && i < row.values.size(); ++i) {
    const FieldDef& f = fields[i];
    if (!f.IsKey() || !row.assigned[i]) continue;
    const std::u16string term = f.KeyTerm(row.values[i]);
    if (term.empty()) continue;
    if (!filter.empty()) filter += u" AND ";
    filter += term;
  }
  return filter;
}

}  // namespace quay
