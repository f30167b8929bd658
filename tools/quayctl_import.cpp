// quayctl import: runs a node's import once from the site folder, as the central site's page
// does after an upload, so an administrator can re-run or schedule it.
#include <string>

#include "server/harborgate.h"
#include "shared/text.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {

int RunImport(Args args, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const std::optional<std::string> user = TakeOption(args, "user", &missing);
  if (missing || args.size() != 1 || HasUnknownOption(args)) return kExitUsage;

  // One import and its log line; no transfer is open, so no expiry thread is needed.
  Harborgate gate(CurrentLocalTime, false);
  std::u16string result;
  gate.ParseDataToStore(-1, FromUtf8(args[0]), FromUtf8(user.value_or("")), result);
  if (result.empty()) return kExitOk;
  if (result == u"test") {
    PrintLine(out, result);
    return kExitOk;
  }
  PrintServerError(err, result);
  return kExitFailed;
}

}  // namespace quay::quayctl
