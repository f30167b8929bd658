// Field: one field of a schema made in code, as a schema line would give it, for the tests of
// the formats and the import. Header only; any thread.
#pragma once

#include <cstdint>

#include "shared/field_def.h"

namespace quay::testing {

inline FieldDef Field(const char16_t* name, const char16_t* type, int32_t length, bool key = false,
                      const char16_t* condition = u"") {
  FieldDef f;
  f.name = name;
  f.type = type;
  f.length = length;
  f.keyFlag = key ? u"key" : u"";
  f.condition = condition;
  return f;
}

}  // namespace quay::testing
