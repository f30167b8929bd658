// quayctl write and account: setting up a central site without the editor.
//
// `write` turns the plain key=value lines that `show --reveal` prints back into a server file
// (every value enciphered, the editor's line order), so a site can be set up and changed from
// a terminal. `account add` creates or replaces a login of the site's web host.
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <set>
#include <sstream>

#include "hosts/harborsite/account_store.h"
#include "server/server_file.h"
#include "shared/text.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {
namespace {

bool Written(const std::u16string& key, bool node) {
  static const std::set<std::u16string> app_keys = {u"connect", u"logfile"};
  static const std::set<std::u16string> node_keys = {
      u"ftp", u"connect", u"schemafile", u"schemafileex",
      u"datafile", u"datafileex", u"status", u"descriptor"};
  return node ? node_keys.count(key) > 0 : app_keys.count(key) > 0;
}

bool ReadSecret(const char* prompt, std::string* secret) {
  if (isatty(STDIN_FILENO)) {
    std::cerr << prompt << std::flush;
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    const bool got = static_cast<bool>(std::getline(std::cin, *secret));
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << '\n';
    return got;
  }
  if (!std::getline(std::cin, *secret)) return false;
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
  ServerNode* current = nullptr;
  std::string line;
  int number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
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
    } else {
      auto& settings = current ? current->settings : app_settings;
      if (!settings.emplace(key, value).second) {
        err << "quayctl write: line " << number << ": \"" << ToUtf8(key) << "\" given twice\n";
        return kExitFailed;
      }
    }
  }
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

int RunAccount(Args args, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const std::optional<std::string> locations = TakeOption(args, "locations", &missing);
  const std::optional<std::string> file = TakeOption(args, "file", &missing);
  if (missing || HasUnknownOption(args) || args.size() != 2 ||
      (args[0] != "add" && args[0] != "remove")) {
    return kExitUsage;
  }
  const std::string path = file.value_or("accounts");
  AccountStore store;
  std::string error;
  if (!store.Load(path, error)) {
    err << "quayctl account: " << error << '\n';
    return kExitFailed;
  }
  if (args[0] == "remove") {
    if (!store.Remove(args[1])) {
      err << "quayctl account: no account " << args[1] << '\n';
      return kExitFailed;
    }
  } else {
    std::set<std::string> list;
    std::stringstream items(locations.value_or(""));
    for (std::string item; std::getline(items, item, ',');) {
      if (!item.empty()) list.insert(item);
    }
    std::string password;
    if (!ReadSecret("password: ", &password)) {
      err << "quayctl account: no password given\n";
      return kExitFailed;
    }
    if (!store.Set(args[1], password, list, error)) {
      err << "quayctl account: " << error << '\n';
      return kExitFailed;
    }
  }
  if (!store.Save(path, error)) {
    err << "quayctl account: " << error << '\n';
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace quay::quayctl
