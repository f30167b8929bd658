/*
 * Translates schema type words to field types and back through one table, matching whole words by
 * exact case. A trailing NULL mark is cut before the look-up, so "int" and "int?" share a type and
 * CarriesNull alone tells them apart.
 */
#include "shared/field_type.h"

namespace quay {
namespace {

struct TypeName {
  FieldType type;
  std::u16string_view name;
};

constexpr TypeName kTypeNames[] = {
    {FieldType::Int, u"int"},       {FieldType::Char, u"char"}, {FieldType::Varchar, u"varchar"},
    {FieldType::Double, u"double"}, {FieldType::Date, u"date"}, {FieldType::Blob, u"blob"},
    {FieldType::Int64, u"int64"},   {FieldType::Decimal, u"decimal"}, {FieldType::Bool, u"bool"},
    {FieldType::Timestamp, u"timestamp"},
};

bool Marked(std::u16string_view text) { return !text.empty() && text.back() == kNullMark; }

}  // namespace

FieldType ParseFieldType(std::u16string_view text) {
  // Shortens only the local view; the caller's text keeps its mark.
  if (Marked(text)) text.remove_suffix(1);
  for (const TypeName& t : kTypeNames) {
    if (t.name == text) return t.type;
  }
  return FieldType::Unknown;
}

std::u16string_view FieldTypeName(FieldType type) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  // Unknown has no table entry and gives an empty name.
  return {};
}

bool CarriesNull(std::u16string_view text) {
  // The word must be known as well: "text?" ends in the mark but carries no NULL.
  return Marked(text) && ParseFieldType(text) != FieldType::Unknown;
}

bool TakesPartInKeyMatch(FieldType type) {
  switch (type) {
    case FieldType::Int:
    case FieldType::Char:
    case FieldType::Varchar:
    case FieldType::Date:
    case FieldType::Int64:
    case FieldType::Decimal:
    case FieldType::Bool:
    case FieldType::Timestamp: return true;
    case FieldType::Double:
    case FieldType::Blob:
    case FieldType::Unknown: return false;
  }
  return false;
}

}  // namespace quay
