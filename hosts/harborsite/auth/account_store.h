// AccountStore: the central site's logins and the locations each may transfer.
//
// Kept in the site folder as the file "accounts", one account a line:
//   NAME <tab> HASH [<tab> *admin] <tab> LOCATION <tab> LOCATION ...
// where HASH is a salted crypt(3) hash (yescrypt). Passwords never touch the file in the clear.
// Names and locations are UTF-8 and may hold any character but tab, CR and LF; the field
// "*admin" marks an administrator (who reads every node's history) and is never a location.
// The store is loaded once and then only read; it is safe to call the const members from any
// thread. Save() writes a temporary file in the same folder and renames it into place (mode 0600).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "shared/status.h"

namespace quay {

class AccountStore {
 public:
  struct Account {
    std::string hash;
    std::set<std::string> locations;
    bool admin = false;
  };

  // Reads `path`; a missing file is an empty store. An error on a bad file.
  Status Load(const std::string& path);
  // Writes every account to `path` atomically.
  Status Save(const std::string& path) const;

  // Creates or replaces the account. An error when a name, location or password cannot be
  // stored.
  Status Set(const std::string& name, const std::string& password,
             const std::set<std::string>& locations, bool admin = false);
  // Replaces the locations of an existing account and keeps its password. An error when there
  // is no such account or a location cannot be stored.
  Status SetLocations(const std::string& name, const std::set<std::string>& locations);
  [[nodiscard]] bool Remove(const std::string& name);

  // True when the account exists and the password matches its hash.
  bool Verify(const std::string& name, const std::string& password) const;
  bool MayTransfer(const std::string& name, const std::string& location) const;
  bool IsAdmin(const std::string& name) const;
  // An administrator reads every location's history; any other account its own locations'.
  bool MayRead(const std::string& name, const std::string& location) const;
  const std::map<std::string, Account>& accounts() const { return accounts_; }

  static std::string HashPassword(const std::string& password);
  static bool CheckPassword(const std::string& password, const std::string& hash);

 private:
  std::map<std::string, Account> accounts_;
};

}  // namespace quay
