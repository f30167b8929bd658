// LoginCache: remembers verified logins for a short time, so that the several requests of one
// transfer pay the password hash once.
//
// An entry is keyed by HMAC-SHA256 of the name and the password under a random key made when
// the cache is created and never stored: the password itself is kept nowhere, and a memory
// dump of the cache cannot be checked against guesses without that key. An entry lives
// `lifetime` after its verification, never longer (a hit does not extend it); at most
// `max_entries` are kept, the oldest going first.
//
// Entries belong to one version of the accounts: Renew(version) with a newer version forgets
// them all (a removed account, a changed password), and Remember ignores a login verified
// against a version older than the cache's.
//
// Thread-safe. Times come from the caller, so tests can step a clock of their own.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "shared/mutex.h"

namespace quay {

class LoginCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoginCache(std::chrono::seconds lifetime = std::chrono::seconds(60),
                      size_t max_entries = 4096);

  // True when this name and password were verified within the lifetime.
  bool Known(const std::string& name, const std::string& password, Clock::time_point now) const;
  void Remember(const std::string& name, const std::string& password, Clock::time_point now,
                uint64_t version = 0);
  // Forgets every entry when `version` is newer than the entries'.
  void Renew(uint64_t version);

 private:
  using Key = std::string;  // 32 bytes of HMAC
  Key KeyOf(const std::string& name, const std::string& password) const;

  const std::chrono::seconds lifetime_;
  const size_t max_entries_;
  std::array<unsigned char, 32> secret_{};
  mutable Mutex mutex_;
  std::unordered_map<Key, Clock::time_point> expires_ GUARDED_BY(mutex_);
  std::multimap<Clock::time_point, Key> by_expiry_ GUARDED_BY(mutex_);
  uint64_t version_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quay
