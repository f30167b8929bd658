// Input: the bytes of a data file, read as the server reads it against a fixed schema of three
// tables ("parts": int, varchar, char 3, double, date; "t2": blob, varchar, an unknown type,
// char 0, int; "t3": int64, decimal?, bool, timestamp?, int?, varchar?, char? 2, blob?), every
// row decoded field by field.
#include <cstdio>
#include <cstdlib>

#include "shared/data_file.h"

namespace {

quay::FieldDef Field(const char16_t* name, const char16_t* type, int32_t length) {
  quay::FieldDef f;
  f.name = name;
  f.type = type;
  f.length = length;
  f.keyFlag = u"key";
  return f;
}

quay::SchemaSet Schema() {
  quay::TableDef parts;
  parts.name = u"parts";
  parts.fields = {Field(u"id", u"int", 4), Field(u"name", u"varchar", 20),
                  Field(u"code", u"char", 3), Field(u"price", u"double", 8),
                  Field(u"made", u"date", 8)};
  quay::TableDef t2;
  t2.name = u"t2";
  t2.fields = {Field(u"pic", u"blob", 0), Field(u"v", u"varchar", 9), Field(u"x", u"text", 0),
               Field(u"c", u"char", 0), Field(u"i", u"int", 4)};
  // The exact types and the NULL mark.
  quay::TableDef t3;
  t3.name = u"t3";
  t3.fields = {Field(u"big", u"int64", 8),  Field(u"dec", u"decimal?", 38),
               Field(u"flag", u"bool", 1),  Field(u"ts", u"timestamp?", 8),
               Field(u"n", u"int?", 4),      Field(u"s", u"varchar?", 9),
               Field(u"c", u"char?", 2),     Field(u"pic", u"blob?", 0)};
  return {parts, t2, t3};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const quay::SchemaSet schema = Schema();
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;  // fmemopen refuses a zero size on some systems
  int32_t firstWord = 0;
  std::u16string error;
  const int result = quay::WalkDataFile(
      file, schema, nullptr,
      [](const quay::TableDef& table, quay::RowBuffer& row, std::u16string&) {
        // The key filter pass and the value pass, as the import's update runs them.
        (void)table.BuildKeyFilter(row);
        for (const quay::FieldDef& f : table.fields) {
          quay::Value v;
          quay::DecodeFieldValue(f, row, v);
          if (row.cursor() > row.length()) std::abort();
        }
        return 0;
      },
      firstWord, error);
  std::fclose(file);
  if ((result == 0) != error.empty()) std::abort();
  if (result != 0 && error.rfind(u"error:", 0) != 0) std::abort();
  return 0;
}
