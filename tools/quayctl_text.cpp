// quayctl encipher, decipher and schema: the cipher and the schema file reader as the
// server and the client use them (`--side both`: as the editor reads the file). `schema write`
// and `schema check` live in quayctl_schema_file.cpp.
#include "shared/schema_file.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {

int RunEncipher(Args args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return kExitUsage;
  PrintLine(out, Encipher(FromUtf8(args[0])));
  return kExitOk;
}

int RunDecipher(Args args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return kExitUsage;
  PrintLine(out, Decipher(FromUtf8(args[0])));
  return kExitOk;
}

namespace {

// Both halves, each line as the file holds it: the text form `schema write` reads.
[[nodiscard]] int PrintSchemaPair(const std::string& path, std::ostream& out, std::ostream& err) {
  SchemaPair pair;
  std::u16string error;
  if (LoadSchema(FromUtf8(path), pair, error) != 0) {
    PrintFileError(err, path, error);
    return kExitFailed;
  }
  for (size_t i = 0; i < pair.targets.size(); ++i) {
    const TableDef& target = pair.targets[i];
    const TableDef& source = pair.sources[i];
    PrintLine(out, u"table=" + FormatTable(target) + u":" + FormatTable(source));
    for (size_t j = 0; j < target.fields.size() && j < source.fields.size(); ++j) {
      PrintLine(out, u"field=" + FormatField(target.fields[j]) + u":" +
                         FormatField(source.fields[j]));
    }
  }
  return kExitOk;
}

}  // namespace

int RunSchema(Args args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && args[0] == "write") {
    return RunSchemaWrite(Args(args.begin() + 1, args.end()), out, err);
  }
  if (!args.empty() && args[0] == "check") {
    return RunSchemaCheck(Args(args.begin() + 1, args.end()), out, err);
  }
  bool missing = false;
  const std::optional<std::string> sideName = TakeOption(args, "side", &missing);
  if (missing || !sideName || args.size() != 1 || HasUnknownOption(args)) return kExitUsage;
  if (*sideName == "both") return PrintSchemaPair(args[0], out, err);
  SchemaSide side;
  if (*sideName == "source") {
    side = SchemaSide::Source;
  } else if (*sideName == "target") {
    side = SchemaSide::Target;
  } else {
    return kExitUsage;
  }
  SchemaSet schema;
  std::u16string error;
  if (LoadSchema(FromUtf8(args[0]), side, schema, error) != 0) {
    PrintFileError(err, args[0], error);
    return kExitFailed;
  }
  for (const TableDef& table : schema) {
    PrintLine(out, u"table=" + FormatTable(table));
    for (const FieldDef& field : table.fields) PrintLine(out, u"field=" + FormatField(field));
  }
  return kExitOk;
}

}  // namespace quay::quayctl
