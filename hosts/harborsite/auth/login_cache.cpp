/*
 * Stores keyed digests of verified logins with their expiry times, so that a repeated login can be
 * answered without the slow password hash. Two containers under one mutex work together: expires_
 * answers Known, and by_expiry_ orders the same entries by time so that Remember can drop the
 * oldest first. Known removes nothing; expired entries go on a later Remember, or all at once in
 * Renew.
 */
#include "hosts/harborsite/auth/login_cache.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace quay {

LoginCache::LoginCache(std::chrono::seconds lifetime, size_t max_entries)
    : lifetime_(lifetime), max_entries_(max_entries) {
  if (RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) != 1) {
    throw std::runtime_error("no random bytes for the login cache's key");
  }
}

LoginCache::Key LoginCache::KeyOf(const std::string& name, const std::string& password) const {
  // The name's length goes first, so no split of one text into name and password collides
  // with another.
  std::string message = std::to_string(name.size()) + ":" + name + password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  // The message holds the password in the clear, so it is wiped before its memory is released.
  OPENSSL_cleanse(message.data(), message.size());
  return Key(reinterpret_cast<const char*>(digest), length);
}

bool LoginCache::Known(const std::string& name, const std::string& password,
                       Clock::time_point now) const {
  const Key key = KeyOf(name, password);
  MutexLock lock(mutex_);
  const auto it = expires_.find(key);
  return it != expires_.end() && now < it->second;
}

void LoginCache::Remember(const std::string& name, const std::string& password,
                          Clock::time_point now, uint64_t version) {
  const Key key = KeyOf(name, password);
  MutexLock lock(mutex_);
  // A version ahead of the cache's is ignored too, until Renew has caught up.
  if (version != version_) return;  // verified against accounts that are gone
  while (!by_expiry_.empty() &&
         (by_expiry_.begin()->first <= now || expires_.size() >= max_entries_)) {
    const auto oldest = by_expiry_.begin();
    const auto it = expires_.find(oldest->second);
    // A login remembered twice has two rows here but one in expires_. Remembered at 0 s and 10 s
    // with a 60 s lifetime, it has rows for 60 and 70; dropping row 60 must not remove the entry
    // that now ends at 70.
    if (it != expires_.end() && it->second == oldest->first) expires_.erase(it);
    by_expiry_.erase(oldest);
  }
  const Clock::time_point expiry = now + lifetime_;
  const auto [it, inserted] = expires_.insert_or_assign(key, expiry);
  (void)it;
  (void)inserted;
  by_expiry_.emplace(expiry, key);
}

void LoginCache::Renew(uint64_t version) {
  MutexLock lock(mutex_);
  if (version <= version_) return;
  version_ = version;
  expires_.clear();
  by_expiry_.clear();
}

}  // namespace quay
