// quayctl show and node: the server file as the server component reads it, and its node
// lookup. Passwords are hidden unless --reveal is given. quayctl resync: asks a node that
// sends changed rows only to send every row of some tables once.
#include <mutex>

#include "server/resync_request.h"
#include "server/server_file.h"
#include "shared/schema_file.h"
#include "shared/table_operation.h"
#include "shared/text.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {

namespace {

// Carries out three quayctl commands, each of which parses its arguments, loads settings through
// ServerFile and prints to out or err. Arguments are checked first, so wrong ones return
// kExitUsage before a file is read; later failures print a reason and return kExitFailed. RunShow
// and RunNode send setting lines through PrintSetting, which masks ftp and connect values unless
// reveal is set. RunResync leaves a request under the node's name, and RunNode reads it back under
// that same name.
std::u16string Shown(const std::u16string& key, const std::u16string& value, bool reveal) {
  if (reveal) return value;
  if (key == u"ftp") return MaskFtpPassword(value);
  if (key == u"connect") return MaskConnectPassword(value);
  return value;
}

void PrintSetting(std::ostream& out, const std::u16string& key, const std::u16string& value,
                  bool reveal) {
  PrintLine(out, key + u"=" + Shown(key, value, reveal));
}

}  // namespace

int RunShow(Args args, std::ostream& out, std::ostream& err) {
  const bool reveal = TakeFlag(args, "reveal");
  // The flag has been taken out of args by now, so at most the path may remain.
  if (args.size() > 1 || HasUnknownOption(args)) return kExitUsage;
  const std::u16string path = args.empty() ? u"./quaycfg.app" : FromUtf8(args[0]);

  ServerFile file;
  std::u16string error;
  if (file.ReadServerFile(path, error) != 0) {
    PrintFileError(err, ToUtf8(path), error);
    return kExitFailed;
  }
  PrintLine(out, u"app=" + file.AppName());
  // Application settings come before the first node line, and each node's settings follow its own
  // line. RunWrite depends on this order to tell which section a key belongs to.
  for (const auto& [key, value] : file.AppSettings()) PrintSetting(out, key, value, reveal);
  for (const auto& [name, node] : file.nodes()) {
    PrintLine(out, u"node=" + name);
    for (const auto& [key, value] : node.settings) PrintSetting(out, key, value, reveal);
  }
  return kExitOk;
}

int RunNode(Args args, std::ostream& out, std::ostream& err) {
  const bool reveal = TakeFlag(args, "reveal");
  bool missing = false;
  const std::optional<std::string> user = TakeOption(args, "user", &missing);
  if (missing || args.size() != 1 || HasUnknownOption(args)) return kExitUsage;

  ServerFile file;
  std::u16string error;
  NodeSettings node;
  // An absent --user is passed on as empty text.
  if (file.FindNode(FromUtf8(args[0]), FromUtf8(user.value_or("")), error, node) != 0) {
    PrintServerError(err, error);
    return kExitFailed;
  }
  // A node given the site transport has no FTP text to show.
  if (node.transport == NodeTransport::kFtp) PrintSetting(out, u"ftp", node.ftp, reveal);
  PrintSetting(out, u"connect", node.connect, reveal);
  PrintSetting(out, u"schemafile", node.schemafile, reveal);
  PrintSetting(out, u"datafile", node.datafile, reveal);
  PrintSetting(out, u"descriptor", node.descriptor, reveal);
  PrintSetting(out, u"schemafileex", node.schemafileex, reveal);
  PrintSetting(out, u"datafileex", node.datafileex, reveal);
  if (node.transport == NodeTransport::kSite) PrintSetting(out, u"transport", u"site", reveal);
  // A node that sends every row (the default) shows no line, as before the setting existed.
  if (node.rows == NodeRows::kChanges) {
    PrintSetting(out, u"rows", u"changes", reveal);
    // Looked up only for a node with rows=changes, since RunResync refuses to write a request for
    // any other.
    if (const std::optional<std::u16string> resync = ReadResyncRequest(FromUtf8(args[0]))) {
      PrintLine(out, u"resync=" + *resync + u" (asked; the node's next stored sync sends it)");
    }
  }
  return kExitOk;
}

// Node, rows mode, schema, table names and insert tables are all checked before the request is
// written, so a refused command writes nothing.
int RunResync(Args args, std::ostream& out, std::ostream& err) {
  const bool force = TakeFlag(args, "force");
  if (args.empty() || HasUnknownOption(args)) return kExitUsage;
  const std::u16string location = FromUtf8(args[0]);
  ServerFile file;
  std::u16string error;
  NodeSettings node;
  if (file.FindNode(location, u"", error, node) != 0) {
    PrintServerError(err, error);
    return kExitFailed;
  }
  if (node.rows != NodeRows::kChanges) {
    err << "quayctl resync: node " << args[0]
        << " sends every row already (no rows=changes in the server file)\n";
    return kExitFailed;
  }
  SchemaSet schema;
  if (LoadSchema(node.schemafileex, SchemaSide::Target, schema, error) != 0) {
    err << "quayctl resync: cannot read the node's schema file " << ToUtf8(node.schemafileex)
        << ":\n" << ToUtf8(error) << "\n";
    return kExitFailed;
  }
  std::u16string tables;
  // args[0] is the node, so table names start at 1. Names must match the schema exactly, and one
  // unknown name stops the whole command. The arguments "orders" and "items" give "orders,items".
  for (size_t i = 1; i < args.size(); ++i) {
    bool found = false;
    for (const TableDef& table : schema) found = found || table.name == FromUtf8(args[i]);
    if (!found) {
      err << "quayctl resync: the node's schema has no table " << args[i] << "\n";
      return kExitFailed;
    }
    tables += (tables.empty() ? u"" : u",") + FromUtf8(args[i]);
  }
  // Taken before tables is replaced by kResyncAllTables below; the closing message still needs to
  // know that no table was named.
  const bool all = tables.empty();
  // Every row of an insert table is stored again beside the rows the centre holds.
  for (const TableDef& table : schema) {
    // The added commas make only whole names match: ",orders,items," contains ",items," but not
    // ",item,".
    const bool named = all || (u"," + tables + u",").find(u"," + table.name + u",") !=
                                  std::u16string::npos;
    // With no tables named, a single insert table in the schema is enough to require --force.
    if (named && table.operation.kind() == TableOperation::Insert && !force) {
      err << "quayctl resync: " << ToUtf8(table.name)
          << " is an insert table: every row sent again is stored again at the centre; "
             "give --force to ask for it anyway\n";
      return kExitFailed;
    }
  }
  if (all) tables = kResyncAllTables;
  if (WriteResyncRequest(location, tables, error) != 0) {
    err << "quayctl resync: cannot write the request: " << ToUtf8(error) << "\n";
    return kExitFailed;
  }
  out << "re-sync of " << args[0] << " asked: " << (all ? "every table" : ToUtf8(tables))
      << "; the node's next sync sends every row of it and rebuilds its state\n";
  return kExitOk;
}

}  // namespace quay::quayctl
