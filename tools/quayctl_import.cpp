// quayctl import: runs a node's import once from the site folder, as the central site's page
// does after an upload, so an administrator can re-run or schedule it.
#include <string>

#include "server/harborgate.h"
#include "shared/text.h"
#include "shared/transfer_outcome.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {

int RunImport(Args args, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const std::optional<std::string> user = TakeOption(args, "user", &missing);
  const bool again = TakeFlag(args, "again");
  if (missing || args.size() != 1 || HasUnknownOption(args)) return kExitUsage;

  // One import and its log line; no transfer is open, so no expiry thread is needed.
  Harborgate gate(CurrentLocalTime, false);
  std::u16string result;
  const std::u16string location = FromUtf8(args[0]);
  const std::u16string account = FromUtf8(user.value_or(""));
  if (again) {
    result = gate.ImportAgain(location, account);
  } else {
    gate.ParseDataToStore(-1, location, account, result);
  }
  switch (ClassifyOutcome(result)) {
    case TransferOutcome::Stored:
      // "test", a notice, or nothing at all.
      if (!result.empty()) PrintError(out, result);
      return kExitOk;
    case TransferOutcome::StoredWithWarning:
      PrintError(err, result);
      return kExitOk;
    case TransferOutcome::Failed:
      break;
  }
  PrintServerError(err, result);
  return kExitFailed;
}

}  // namespace quay::quayctl
