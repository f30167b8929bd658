// quayctl write and account: setting up a central site without the editor.
//
// `write` turns the plain key=value lines that `show --reveal` prints back into a server file
// (every value enciphered, the editor's line order), so a site can be set up and changed from
// a terminal. `account add|remove|passwd|set|list` keeps the logins of the site's web host (one
// row of kAccountCommands each).
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>

#include "hosts/harborsite/auth/account_store.h"
#include "server/server_file.h"
#include "shared/text.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {
namespace {

// Fills a server file from key=value lines on standard input, and runs the account subcommands.
// RunWrite checks each line against the keys its section allows, collects the settings in maps,
// and calls WriteServerFile only after the whole input has passed. RunAccount finds the subcommand
// in kAccountCommands, takes the lock if the command changes accounts, loads the store, runs the
// handler and saves. Handlers work only on the loaded store handed to them in AccountCall, so the
// accounts file changes only through the final save.
bool Written(const std::u16string& key, bool node) {
  static const std::set<std::u16string> app_keys = {u"connect", u"logfile"};
  static const std::set<std::u16string> node_keys(std::begin(kNodeKeys), std::end(kNodeKeys));
  return node ? node_keys.count(key) > 0 : app_keys.count(key) > 0;
}

// Reads one line, from a terminal without echo or else as piped input. Returns false when no line
// can be read; an empty line counts as read and gives an empty secret. The prompt goes to standard
// error, which keeps it out of redirected output.
bool ReadSecret(const char* prompt, std::string* secret) {
  if (isatty(STDIN_FILENO)) {
    std::cerr << prompt << std::flush;
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    // Only echo is turned off, so line editing such as backspace still works. The untouched copy
    // in old puts the terminal back afterwards.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    const bool got = static_cast<bool>(std::getline(std::cin, *secret));
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The Enter key was not echoed either, so the cursor is still on the prompt's line.
    std::cerr << '\n';
    return got;
  }
  if (!std::getline(std::cin, *secret)) return false;
  // Input with CRLF line ends would otherwise make the carriage return part of the password.
  if (!secret->empty() && secret->back() == '\r') secret->pop_back();
  return true;
}

}  // namespace

int RunWrite(Args args, std::ostream& out, std::ostream& err) {
  if (args.size() > 1 || HasUnknownOption(args)) return kExitUsage;
  const std::u16string path = args.empty() ? u"./quaycfg.app" : FromUtf8(args[0]);

  std::u16string app_name;
  bool have_app = false;
  std::map<std::u16string, std::u16string> app_settings;
  std::map<std::u16string, ServerNode> nodes;
  // Null while application settings are read, then the node that following lines belong to. The
  // pointer stays valid as nodes are added, because std::map does not move its elements.
  ServerNode* current = nullptr;
  std::string line;
  int number = 0;
  while (std::getline(std::cin, line)) {
    // Blank lines are counted too, so the number in a message matches the input.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // Only the first "=" splits the line, so a value may contain more: "connect=Server=db" gives
    // the key "connect" and the value "Server=db". Spaces are not trimmed from either part.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      err << "quayctl write: line " << number << ": expected key=value\n";
      return kExitFailed;
    }
    const std::u16string key = FromUtf8(line.substr(0, eq));
    const std::u16string value = FromUtf8(line.substr(eq + 1));
    if (key == u"app") {
      if (have_app) {
        err << "quayctl write: line " << number << ": a second app line\n";
        return kExitFailed;
      }
      have_app = true;
      app_name = value;
    } else if (!have_app) {
      err << "quayctl write: line " << number << ": the first line must be app=NAME\n";
      return kExitFailed;
    } else if (key == u"node") {
      if (nodes.count(value)) {
        err << "quayctl write: line " << number << ": node " << ToUtf8(value)
            << " appears twice\n";
        return kExitFailed;
      }
      current = &nodes[value];
      current->name = value;
    } else if (!Written(key, current != nullptr)) {
      err << "quayctl write: line " << number << ": the server file has no "
          << (current ? "node" : "application") << " setting \"" << ToUtf8(key) << "\"\n";
      return kExitFailed;
    } else if (current && key == u"transport" && !ParseNodeTransport(value)) {
      err << "quayctl write: line " << number << ": transport is ftp or site, not \""
          << ToUtf8(value) << "\"\n";
      return kExitFailed;
    } else if (current && key == u"rows" && !ParseNodeRows(value)) {
      err << "quayctl write: line " << number << ": rows is all or changes, not \""
          << ToUtf8(value) << "\"\n";
      return kExitFailed;
    } else {
      auto& settings = current ? current->settings : app_settings;
      // emplace does not overwrite, so a repeated key is reported instead of the last one winning.
      // The check is per section: connect may stand once in the application part and again in each
      // node whose keys include it.
      if (!settings.emplace(key, value).second) {
        err << "quayctl write: line " << number << ": \"" << ToUtf8(key) << "\" given twice\n";
        return kExitFailed;
      }
    }
  }
  // Reached only when the input was empty or held nothing but blank lines; any other first line
  // was refused in the loop.
  if (!have_app) {
    err << "quayctl write: no app=NAME line on standard input\n";
    return kExitFailed;
  }
  std::u16string error;
  if (WriteServerFile(path, app_name, app_settings, nodes, error) != 0) {
    PrintFileError(err, ToUtf8(path), error);
    return kExitFailed;
  }
  return kExitOk;
}

namespace {

// Drops empty items and duplicates: "north,,south,north" gives north and south. Empty text gives
// an empty set. Spaces around a name are kept as part of it.
std::set<std::string> LocationList(const std::string& text) {
  std::set<std::string> list;
  std::stringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    if (!item.empty()) list.insert(item);
  }
  return list;
}

std::string Joined(const std::set<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// What one `quayctl account` subcommand gets: the account's name (when it takes one), its
// options, the loaded store it changes and where it prints.
struct AccountCall {
  std::string name;
  // Empty when --locations was not given, which differs from an empty list: AccountSet insists on
  // the option, while remove, passwd and list refuse it.
  std::optional<std::string> locations;
  bool admin;  // add --admin: the account reads every node's history
  AccountStore& store;
  std::ostream& out;
  std::ostream& err;
};

// Each returns kExitOk when the store is to be saved, kExitUsage for wrong arguments, or
// kExitFailed after printing why.
using AccountFn = int (*)(AccountCall& call);

// Returns the exit code so that a handler can report and leave in one statement.
int AccountFailed(AccountCall& call, const std::string& error) {
  call.err << "quayctl account: " << error << '\n';
  return kExitFailed;
}

// Prints the failure itself, so callers return kExitFailed without another message.
bool ReadNewPassword(AccountCall& call, std::string* password) {
  if (ReadSecret("password: ", password)) return true;
  AccountFailed(call, "no password given");
  return false;
}

int AccountAdd(AccountCall& call) {
  std::string password;
  if (!ReadNewPassword(call, &password)) return kExitFailed;
  if (const Status set = call.store.Set(call.name, password,
                                        LocationList(call.locations.value_or("")), call.admin);
      !set.ok()) {
    return AccountFailed(call, set.message());
  }
  return kExitOk;
}

int AccountRemove(AccountCall& call) {
  if (call.locations) return kExitUsage;
  if (!call.store.Remove(call.name)) return AccountFailed(call, "no account " + call.name);
  return kExitOk;
}

int AccountPasswd(AccountCall& call) {
  if (call.locations) return kExitUsage;
  // Looked up before the prompt, so nobody types a password for an unknown account.
  const auto it = call.store.accounts().find(call.name);
  if (it == call.store.accounts().end()) return AccountFailed(call, "no account " + call.name);
  // Set takes the locations and the role along with the password, so the present ones are copied
  // out first and handed back unchanged.
  const std::set<std::string> locations = it->second.locations;
  const bool admin = it->second.admin;  // a new password keeps the role
  std::string password;
  if (!ReadNewPassword(call, &password)) return kExitFailed;
  if (const Status set = call.store.Set(call.name, password, locations, admin); !set.ok()) {
    return AccountFailed(call, set.message());
  }
  return kExitOk;
}

int AccountSet(AccountCall& call) {
  if (!call.locations) return kExitUsage;
  if (const Status set = call.store.SetLocations(call.name, LocationList(*call.locations));
      !set.ok()) {
    return AccountFailed(call, set.message());
  }
  return kExitOk;
}

// Name, then a tab and the locations joined by commas, and for an administrator a third
// column "admin"; never the hash.
int AccountList(AccountCall& call) {
  if (call.locations) return kExitUsage;
  for (const auto& [name, account] : call.store.accounts()) {
    call.out << name << '\t' << Joined(account.locations) << (account.admin ? "\tadmin" : "")
             << '\n';
  }
  return kExitOk;
}

struct AccountCommand {
  const char* name;
  bool takes_name;  // ACTION NAME, else ACTION alone
  bool changes;     // the store is saved afterwards
  AccountFn run;
};

// RunAccount reads its argument count, locking and saving from these rows. A command that alters
// the store must have changes set, or its work is dropped without a save.
const AccountCommand kAccountCommands[] = {
    {"add", true, true, AccountAdd},
    {"remove", true, true, AccountRemove},
    {"passwd", true, true, AccountPasswd},
    {"set", true, true, AccountSet},
    {"list", false, false, AccountList},
};

// Holds an exclusive lock on "<accounts>.lock" while a command reads, changes and writes the
// accounts file, so two commands at once cannot lose each other's change.
class AccountsLock {
 public:
  // Waits until another holder lets go. The lock is advisory, so it holds back only processes that
  // lock this same file. The lock file is left in place afterwards.
  explicit AccountsLock(const std::string& path)
      : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      // Failing to open and failing to lock both end as -1, so held() covers the two cases.
      fd_ = -1;
    }
  }
  ~AccountsLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  AccountsLock(const AccountsLock&) = delete;
  AccountsLock& operator=(const AccountsLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

int RunAccount(Args args, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const std::optional<std::string> locations = TakeOption(args, "locations", &missing);
  const std::optional<std::string> file = TakeOption(args, "file", &missing);
  const bool admin = TakeFlag(args, "admin");
  if (missing || HasUnknownOption(args) || args.empty()) return kExitUsage;
  const AccountCommand* command = nullptr;
  for (const AccountCommand& c : kAccountCommands) {
    if (args[0] == c.name) command = &c;
  }
  // The action itself counts: "passwd NAME" has two arguments, "list" has one.
  if (command == nullptr || args.size() != (command->takes_name ? 2u : 1u)) return kExitUsage;
  // passwd keeps the role an account already has, so the flag has a meaning for add alone.
  if (admin && command->run != AccountAdd) return kExitUsage;

  const std::string path = file.value_or("accounts");
  // Declared outside the if so that the lock lasts until the function returns, over loading, the
  // handler and saving. A password prompt falls inside that span, so other changing commands wait
  // while it is answered. list takes no lock.
  std::optional<AccountsLock> lock;
  if (command->changes) {
    lock.emplace(path);
    if (!lock->held()) {
      err << "quayctl account: cannot lock " << path << ".lock: " << std::strerror(errno)
          << '\n';
      return kExitFailed;
    }
  }
  AccountStore store;
  // Must follow the lock: a store loaded earlier could miss another command's change and then
  // overwrite it on saving.
  if (const Status loaded = store.Load(path); !loaded.ok()) {
    err << "quayctl account: " << loaded.message() << '\n';
    return kExitFailed;
  }
  AccountCall call{command->takes_name ? args[1] : std::string(), locations, admin, store, out,
                   err};
  const int code = command->run(call);
  // After a failed handler the store is discarded and the accounts file stays as it was. list ends
  // here too, with nothing to save.
  if (code != kExitOk || !command->changes) return code;
  if (const Status saved = store.Save(path); !saved.ok()) {
    err << "quayctl account: " << saved.message() << '\n';
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace quay::quayctl
