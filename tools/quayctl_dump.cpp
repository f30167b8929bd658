// quayctl dump: a data file shown as the server reads it, one line per row, with the schema
// file's fields deciding how the bytes are taken apart; a changes file's deleted key is a line
// "deleted=" and the key fields' values.
#include <cstdio>

#include "shared/data_file.h"
#include "shared/db/ole_date.h"
#include "shared/schema_file.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/utf16_file.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {
namespace {

// int in decimal, double shortest round trip, date as "YYYY-MM-DD HH:MM:SS", text as is,
// blob in lower-case hex; an unassigned blob (count 0) as nothing; the NULL of a NULL-marked
// field as \N.
std::u16string DumpText(const Value& v) {
  if (v.type() == Value::Type::Date) return FromUtf8(FormatIsoDate(v.AsDouble()));
  return v.IsNull() ? u"\\N" : v.ToText();
}

}  // namespace

int RunDump(Args args, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const std::optional<std::string> schemaPath = TakeOption(args, "schema", &missing);
  const std::optional<std::string> sideName = TakeOption(args, "side", &missing);
  if (missing || !schemaPath || args.size() != 1 || HasUnknownOption(args)) return kExitUsage;
  SchemaSide side = SchemaSide::Target;  // as the server reads it
  if (sideName) {
    if (*sideName == "source") {
      side = SchemaSide::Source;
    } else if (*sideName != "target") {
      return kExitUsage;
    }
  }
  SchemaSet schema;
  std::u16string error;
  if (LoadSchema(FromUtf8(*schemaPath), side, schema, error) != 0) {
    PrintFileError(err, *schemaPath, error);
    return kExitFailed;
  }
  UniqueFile file = OpenFile(FromUtf8(args[0]), "rb");
  if (!file) {
    PrintFileError(err, args[0], SystemErrorText());
    return kExitFailed;
  }
  int32_t firstWord = 0;
  const int result = WalkDataFile(
      file.get(), schema,
      [&](const TableDef& table, std::u16string&) {
        PrintLine(out, u"table=" + table.name);
        return 0;
      },
      [&](const TableDef& table, RowBuffer& row, std::u16string&) {
        std::u16string line;
        bool first = true;
        for (const FieldDef& field : table.fields) {
          Value v;
          const bool assigned = DecodeFieldValue(field, row, v);
          if (!assigned && field.type.kind() != FieldType::Blob) continue;  // a type without an encoding
          if (!first) line += u'\t';
          first = false;
          if (assigned) line += DumpText(v);
        }
        PrintLine(out, line);
        return 0;
      },
      firstWord, error,
      [&](const TableDef& table, RowBuffer& key, std::u16string&) {
        std::u16string line = u"deleted=";
        bool first = true;
        for (const FieldDef& field : table.fields) {
          if (!field.IsKey()) continue;
          Value v;
          const bool assigned = DecodeFieldValue(field, key, v);
          if (!first) line += u'\t';
          first = false;
          if (assigned) line += DumpText(v);
        }
        PrintLine(out, line);
        return 0;
      });
  out.flush();
  if (result != 0) {
    PrintFileError(err, args[0], error);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace quay::quayctl
