// quayctl: the administrator's command line. `quayctl COMMAND ARGS...`; `quayctl help` lists
// the commands. Each command is a row of the table below; its function lives with its group
// (quayctl_commands.h).
#include <cstring>
#include <iostream>

#include "shared/environment_usage.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {
namespace {

// Main searches the rows from the top and PrintUsage prints them in this order. The usage text
// starts after "quayctl", which the printing code adds to its first line only, so further lines
// carry their own indentation and, for another form of the command, the program name.
const Command kCommands[] = {
    {"encipher", RunEncipher, "encipher TEXT"},
    {"decipher", RunDecipher, "decipher CIPHER"},
    {"schema", RunSchema,
     "schema FILE --side source|target|both\n"
     "  quayctl schema write FILE   (reads the lines of schema --side both on standard input)\n"
     "  quayctl schema check FILE"},
    {"show", RunShow, "show [FILE] [--reveal]"},
    {"node", RunNode, "node LOCATION [--user U] [--reveal]"},
    {"resync", RunResync, "resync LOCATION [TABLE...] [--force]"},
    {"import", RunImport, "import LOCATION [--user U] [--again]"},
    {"tables", RunTables,
     "tables LOCATION [--create [--missing]]\n"
     "                  (--missing: only the tables that do not exist yet; checks the others)"},
    {"dump", RunDump, "dump FILE.dat --schema FILE.shm [--side source|target]"},
    {"register", RunRegister, "register LIBRARY"},
    {"unregister", RunUnregister, "unregister LIBRARY"},
    {"call", RunCall, "call PROGID METHOD [ARG...]"},
    {"write", RunWrite, "write [FILE]   (reads the lines of show --reveal)"},
    {"discover", RunDiscover, "discover CONNECT|- [TABLE...] [--lines]"},
    {"account", RunAccount,
     "account add NAME [--locations A,B] [--admin] | remove NAME | passwd NAME |\n"
     "                  set NAME --locations A,B | list   [--file accounts]\n"
     "                  (list: name, a tab, the locations, and a tab and admin for an "
     "administrator)\n"
     "                  (add and passwd read the password without echo, or from standard input)"},
    {"key", RunKey, "key new [--force]   (a random cipher key in the key file, mode 0600)"},
    {"history", RunHistory, "history [LOCATION] [--since DATE] [--json]   (in the site folder)"},
};

void PrintUsage(std::ostream& out) {
  out << "usage:\n";
  for (const Command& c : kCommands) out << "  quayctl " << c.usage << '\n';
}

int Main(int argc, char** argv) {
  // Without a command argv[1] is the null that ends the array, so this check must come before the
  // comparisons below.
  if (argc < 2) {
    PrintUsage(std::cerr);
    return kExitUsage;
  }
  const char* name = argv[1];
  // Help is answered before the table is searched, so a row with one of these names would never
  // run.
  if (std::strcmp(name, "help") == 0 || std::strcmp(name, "--help") == 0 ||
      std::strcmp(name, "-h") == 0) {
    PrintUsage(std::cout);
    // quayctl call may run the node's component, which reads the FTP settings.
    namespace env = environment_usage;
    // Only a request for help lists the environment variables; the usage printed after a mistake
    // leaves them out.
    std::cout << env::kHeading << env::kCipherKey << env::kConfigDir << env::kRegistry
              << env::kSqliteBusySeconds << env::kFtpRequireTls << env::kFtpCaFile;
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(name, c.name) != 0) continue;
    // The command gets its own copy of the arguments and may remove options from it. For "quayctl
    // dump a.dat --schema b.shm" argc is 5 and the copy holds the last three words; with no
    // arguments both pointers are equal and it is empty.
    const int code = c.run(Args(argv + 2, argv + argc), std::cout, std::cerr);
    // Only wrong arguments add the usage line; after kExitFailed the command has already printed
    // its error text.
    if (code == kExitUsage) std::cerr << "usage: quayctl " << c.usage << '\n';
    return code;
  }
  std::cerr << "quayctl: unknown command \"" << name << "\"\n";
  PrintUsage(std::cerr);
  return kExitUsage;
}

}  // namespace
}  // namespace quay::quayctl

// main must be in the global namespace; it can still call Main in the unnamed one because both are
// in the same file.
int main(int argc, char** argv) { return quay::quayctl::Main(argc, argv); }
