// ferrylink: the node's transfer from the command line.
//
//   ferrylink transfer FTP CONNECT SCHEMA DATA
//   ferrylink sync --site URL --location L --user U [--password-file F] [--ca-cert F]
//                  [--insecure-http]
//   ferrylink --help
//
// runs one FerrylinkCtrl::ToTransferData with the four enciphered texts the central site
// handed out, prints the error report (nothing after a success) and exits 0 when it is empty,
// 1 otherwise; 2 for a wrong command line. `sync` runs a whole transfer through the central
// site (sync_command.h). Each subcommand is one entry of kCommands.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/ferrylink_ctrl.h"
#include "client/sync_command.h"
#include "shared/text.h"

namespace {

struct Command {
  const char* name;
  const char* usage;  // the arguments after the name
  int arguments;      // how many it takes; -1: options, checked by the command
  int (*run)(char** args);
};

int RunTransfer(char** args) {
  quay::FerrylinkCtrl control;
  control.ToTransferData(quay::FromUtf8(args[0]), quay::FromUtf8(args[1]),
                         quay::FromUtf8(args[2]), quay::FromUtf8(args[3]));
  std::string report = quay::ToUtf8(control.GetErrorReport());
  std::fwrite(report.data(), 1, report.size(), stdout);
  return report.empty() ? 0 : 1;
}

int RunSync(char** args) {
  int count = 0;
  while (args[count]) ++count;
  return quay::SyncMain(count, args);
}

const Command kCommands[] = {
    {"transfer", "FTP CONNECT SCHEMA DATA", 4, RunTransfer},
    {"sync",
     "--site URL --location L --user U [--password-file F] [--ca-cert F] [--insecure-http]\n"
     "       (without --password-file the password is read from the terminal without echo,\n"
     "        else the first line of standard input)",
     -1, RunSync},
};

void PrintUsage(std::FILE* to) {
  for (const Command& command : kCommands) {
    std::fprintf(to, "usage: ferrylink %s %s\n", command.name, command.usage);
  }
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

bool AsksForHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
         std::strcmp(arg, "help") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (AsksForHelp(argv[1])) {
    PrintUsage(stdout);
    return 0;
  }
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    if (command.arguments >= 0 && argc - 2 != command.arguments) {
      std::fprintf(stderr, "usage: ferrylink %s %s\n", command.name, command.usage);
      return 2;
    }
    return command.run(argv + 2);
  }
  std::fprintf(stderr, "ferrylink: unknown command \"%s\"\n", argv[1]);
  return Usage();
}
