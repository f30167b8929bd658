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
};

}  // namespace

FieldType ParseFieldType(std::u16string_view text) {
  for (const TypeName& t : kTypeNames) {
    if (t.name == text) return t.type;
  }
  return FieldType::Unknown;
}

std::u16string_view FieldTypeName(FieldType type) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  return {};
}

bool TakesPartInKeyMatch(FieldType type) {
  switch (type) {
    case FieldType::Int:
    case FieldType::Char:
    case FieldType::Varchar:
    case FieldType::Date: return true;
    case FieldType::Double:
    case FieldType::Blob:
    case FieldType::Unknown: return false;
  }
  return false;
}

}  // namespace quay
