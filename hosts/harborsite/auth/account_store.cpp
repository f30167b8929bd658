/*
 * Keeps the site's accounts in memory as a sorted map and moves them to and from a tab-separated
 * text file. Load fills the map; Set, SetLocations and Remove change it in memory only, so a
 * change reaches the disk when Save is called. Set turns the plain password into a salted hash,
 * and Verify hashes the offered password again with the salt held in the stored hash and compares
 * the two. The names and locations refused on the way in are those that Load could not read back
 * unchanged.
 */
#include "hosts/harborsite/auth/account_store.h"

#include <crypt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "shared/atomic_file.h"

namespace quay {
namespace {

// Tab parts the fields and a line break parts the accounts, so one of these inside a name or
// location would turn one record into two on the next Load.
bool Storable(const std::string& s) { return s.find_first_of("\t\r\n") == std::string::npos; }

constexpr char kAdminField[] = "*admin";

// Keeps empty fields: "a<tab><tab>b" gives "a", "" and "b". For the last field `tab` is npos, and
// the huge count npos - start makes substr run to the end of the line. The result has at least one
// element, so Load may look at parts[0] once it has checked the size.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

}  // namespace

// Returns an empty string when no salt or hash could be made. With null for the random bytes the
// library draws the salt from the system, and a count of 0 takes its default cost. crypt_ra
// allocates `data` and the hash points into it, so the returned string is copied out before the
// guard frees the block.
std::string AccountStore::HashPassword(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) return {};
  void* data = nullptr;
  int size = 0;
  const char* hash = crypt_ra(password.c_str(), salt, &data, &size);
  std::unique_ptr<void, FreeDeleter> guard(data);
  if (!hash || hash[0] == '*') return {};
  return hash;
}

// The whole stored hash goes in as the setting: crypt takes the method, cost and salt from its
// front, so equal passwords give equal text. An empty hash, which is how HashPassword reports
// failure, matches no password.
bool AccountStore::CheckPassword(const std::string& password, const std::string& hash) {
  if (hash.empty()) return false;
  void* data = nullptr;
  int size = 0;
  const char* computed = crypt_ra(password.c_str(), hash.c_str(), &data, &size);
  std::unique_ptr<void, FreeDeleter> guard(data);
  if (!computed || computed[0] == '*') return false;
  // Compare every byte so the time taken says nothing about where a guess went wrong.
  const size_t n = std::strlen(computed);
  if (n != hash.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(computed[i] ^ hash[i]);
  return diff == 0;
}

// Starts from an empty map, so loading replaces what was there. A malformed line empties the map
// again before the error returns, so a caller never sees the accounts above that line alone.
Status AccountStore::Load(const std::string& path) {
  accounts_.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (access(path.c_str(), F_OK) != 0) return Status::Ok();  // no accounts yet
    return Status::Error("cannot read " + path + ": " + std::strerror(errno));
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> parts = SplitTabs(line);
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) {
      accounts_.clear();
      return Status::Error(path + ":" + std::to_string(number) +
                           ": expected NAME<tab>HASH<tab>LOCATION...");
    }
    Account& account = accounts_[parts[0]];
    account.hash = parts[1];
    // The marker is recognised at whichever place it stands after the hash:
    // "root<tab>H<tab>*admin<tab>site1" gives an administrator with the single location site1.
    for (size_t i = 2; i < parts.size(); ++i) {
      if (parts[i] == kAdminField) {
        account.admin = true;
      } else {
        account.locations.insert(parts[i]);
      }
    }
  }
  return Status::Ok();
}

Status AccountStore::Save(const std::string& path) const {
  std::ostringstream text;
  text << "# Quay central site accounts: NAME<tab>HASH<tab>LOCATION...  (quayctl account add)\n";
  for (const auto& [name, account] : accounts_) {
    text << name << '\t' << account.hash;
    if (account.admin) text << '\t' << kAdminField;
    for (const std::string& location : account.locations) text << '\t' << location;
    text << '\n';
  }
  const std::string body = text.str();
  if (ReplaceFileContent(path, body, 0600) != 0) {
    return Status::Error("cannot write " + path + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

namespace {

// A location spelled like the marker would come back from Load as the administrator flag, giving
// the account a right nobody granted.
Status StorableLocations(const std::set<std::string>& locations) {
  for (const std::string& location : locations) {
    if (location.empty() || !Storable(location) || location == kAdminField) {
      return Status::Error("a location must not be empty, be *admin or hold tab, CR or LF");
    }
  }
  return Status::Ok();
}

}  // namespace

// Everything is checked and hashed before the map is touched, so a refused call leaves an existing
// account of that name as it was. A name beginning with # would start its line in the file, and
// Load would skip it as a comment.
Status AccountStore::Set(const std::string& name, const std::string& password,
                         const std::set<std::string>& locations, bool admin) {
  if (name.empty() || !Storable(name) || name[0] == '#') {
    return Status::Error("an account name must not be empty, begin with # or hold tab, CR or LF");
  }
  if (Status storable = StorableLocations(locations); !storable.ok()) return storable;
  if (password.empty()) return Status::Error("the password must not be empty");
  std::string hash = HashPassword(password);
  if (hash.empty()) return Status::Error("the system could not hash the password");
  accounts_[name] = Account{std::move(hash), locations, admin};
  return Status::Ok();
}

// Changes the locations alone; the hash and the administrator flag stay.
Status AccountStore::SetLocations(const std::string& name,
                                  const std::set<std::string>& locations) {
  const auto it = accounts_.find(name);
  if (it == accounts_.end()) return Status::Error("no account " + name);
  if (Status storable = StorableLocations(locations); !storable.ok()) return storable;
  it->second.locations = locations;
  return Status::Ok();
}

bool AccountStore::Remove(const std::string& name) { return accounts_.erase(name) > 0; }

bool AccountStore::Verify(const std::string& name, const std::string& password) const {
  const auto it = accounts_.find(name);
  if (it == accounts_.end()) {
    // Spend the same effort on an unknown name, so that timing does not reveal account names.
    static const std::string dummy = HashPassword("quay-timing-equaliser");
    // The result is dropped on purpose: an unknown name is refused even if the password happens to
    // match the dummy. The dummy is hashed once per process, at the first unknown name.
    CheckPassword(password, dummy);
    return false;
  }
  return CheckPassword(password, it->second.hash);
}

// The administrator flag plays no part here; only a listed location, matched byte for byte, may be
// transferred. MayRead adds the flag on top.
bool AccountStore::MayTransfer(const std::string& name, const std::string& location) const {
  const auto it = accounts_.find(name);
  return it != accounts_.end() && it->second.locations.count(location) > 0;
}

bool AccountStore::IsAdmin(const std::string& name) const {
  const auto it = accounts_.find(name);
  return it != accounts_.end() && it->second.admin;
}

bool AccountStore::MayRead(const std::string& name, const std::string& location) const {
  return IsAdmin(name) || MayTransfer(name, location);
}

}  // namespace quay
