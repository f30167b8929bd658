// ferrylink: the node's transfer from the command line.
//
//   ferrylink transfer --from FILE|-
//   ferrylink transfer FTP CONNECT SCHEMA DATA
//   ferrylink sync --site URL --location L --user U [--password-file F] [--ca-cert F]
//                  [--insecure-http]
//   ferrylink --help
//
// runs one FerrylinkCtrl::ToTransferData with the four enciphered texts the central site
// handed out, prints the error report (nothing after a success) and exits 0 when it is empty,
// 1 otherwise; 2 for a wrong command line. `--from` reads the four texts as four lines of FILE
// (or of standard input for "-"), which keeps them out of the process list that `ps` shows.
// `sync` runs a whole transfer through the central site (sync_command.h). Each subcommand is
// one entry of kCommands.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "client/ferrylink_ctrl.h"
#include "client/sync_command.h"
#include "shared/environment_usage.h"
#include "shared/text.h"

namespace {

struct Command {
  const char* name;
  const char* usage;  // the arguments after the name
  int arguments;      // how many it takes; -1: options, checked by the command
  int (*run)(char** args);
};

constexpr char kTransferUsage[] = "--from FILE|-  or  FTP CONNECT SCHEMA DATA";

// The four texts, one a line, from `path` ("-": standard input). False when there are not four.
bool ReadTexts(const char* path, std::vector<std::string>& texts) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (std::strcmp(path, "-") != 0) {
    file.open(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "ferrylink: cannot read %s: %s\n", path, std::strerror(errno));
      return false;
    }
    in = &file;
  }
  std::string line;
  while (texts.size() < 5 && std::getline(*in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) texts.push_back(line);
  }
  if (texts.size() != 4) {
    std::fprintf(stderr, "ferrylink: %s must hold four lines: FTP, CONNECT, SCHEMA, DATA\n", path);
    return false;
  }
  return true;
}

int RunTransfer(char** args) {
  int count = 0;
  while (args[count]) ++count;
  std::vector<std::string> texts;
  if (count == 2 && std::strcmp(args[0], "--from") == 0) {
    if (!ReadTexts(args[1], texts)) return 2;
  } else if (count == 4) {
    texts.assign(args, args + 4);
  } else {
    std::fprintf(stderr, "usage: ferrylink transfer %s\n", kTransferUsage);
    return 2;
  }
  quay::FerrylinkCtrl control;
  control.ToTransferData(quay::FromUtf8(texts[0]), quay::FromUtf8(texts[1]),
                         quay::FromUtf8(texts[2]), quay::FromUtf8(texts[3]));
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
    {"transfer", kTransferUsage, -1, RunTransfer},
    {"sync",
     "--site URL --location L --user U [--password-file F] [--ca-cert F] [--insecure-http]\n"
     "       [--keep-files] [--force] [--retry-for SECONDS] [--chunk-bytes N]\n"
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
    namespace env = quay::environment_usage;
    for (const char* line : {env::kHeading, env::kCipherKey, env::kConfigDir, env::kRegistry,
                             env::kSqliteBusySeconds, env::kFtpRequireTls, env::kFtpCaFile}) {
      std::fputs(line, stdout);
    }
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
