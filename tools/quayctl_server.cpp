// quayctl show and node: the server file as the server component reads it, and its node
// lookup. Passwords are hidden unless --reveal is given.
#include <mutex>

#include "server/server_file.h"
#include "shared/text.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {

namespace {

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
  if (args.size() > 1 || HasUnknownOption(args)) return kExitUsage;
  const std::u16string path = args.empty() ? u"./quaycfg.app" : FromUtf8(args[0]);

  Mutex lock;
  ServerFile file(lock);
  std::u16string error;
  if (file.ReadServerFile(path, error) != 0) {
    PrintFileError(err, ToUtf8(path), error);
    return kExitFailed;
  }
  PrintLine(out, u"app=" + file.AppName());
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

  Mutex lock;
  ServerFile file(lock);
  std::u16string error;
  NodeSettings node;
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
  if (node.rows == NodeRows::kChanges) PrintSetting(out, u"rows", u"changes", reveal);
  return kExitOk;
}

}  // namespace quay::quayctl
