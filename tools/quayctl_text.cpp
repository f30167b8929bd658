// quayctl encipher, decipher and schema: the cipher and the schema file reader as the
// server and the client use them.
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

int RunSchema(Args args, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const std::optional<std::string> sideName = TakeOption(args, "side", &missing);
  if (missing || !sideName || args.size() != 1 || HasUnknownOption(args)) return kExitUsage;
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
