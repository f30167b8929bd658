#include "hosts/harborsite/auth/site_login.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "shared/string_helpers.h"
#include "shared/text.h"

namespace quay {
namespace {

std::string Base64Decode(const std::string& in, bool& ok) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  ok = true;
  for (char c : in) {
    if (c == '=') break;
    const size_t d = chars.find(c);
    if (d == std::string::npos) {
      ok = false;
      return {};
    }
    value = ((value << 6) | static_cast<int>(d)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// Keeps the password out of memory once it is no longer needed.
struct Scrubbed {
  std::string text;
  ~Scrubbed() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

bool ParseBasicCredentials(const std::string& header, std::string& name, std::string& password) {
  if (header.rfind("Basic ", 0) != 0) return false;
  bool ok = false;
  Scrubbed pair{Base64Decode(header.substr(6), ok)};
  const size_t colon = pair.text.find(':');
  if (!ok || colon == std::string::npos) return false;
  name = pair.text.substr(0, colon);
  password = pair.text.substr(colon + 1);
  return true;
}

SiteLogin::SiteLogin(const SiteAccounts& accounts, LoginThrottle::Policy policy, LogSink log)
    : accounts_(accounts),
      throttle_(policy),
      hashing_(std::clamp<std::ptrdiff_t>(std::thread::hardware_concurrency(), 1, 64)),
      log_(std::move(log)) {
  if (!log_) log_ = [](const std::string& line) { std::cerr << line << std::endl; };
}

SiteLogin::Result SiteLogin::Check(const std::string& authorization, const std::string& address) {
  Result result;
  std::string name;
  Scrubbed password;
  if (!ParseBasicCredentials(authorization, name, password.text)) return result;
  const auto now = LoginThrottle::Clock::now();
  // The version first, then the snapshot: a login verified against it is remembered only
  // while no newer version has been seen.
  const uint64_t version = accounts_.generation();
  const std::shared_ptr<const AccountStore> accounts = accounts_.Current();
  cache_.Renew(version);
  // A login verified a moment ago passes also while its account is locked by someone else's
  // guesses: it proved the password as surely as the hash would.
  if (cache_.Known(name, password.text, now)) {
    result.outcome = Outcome::Ok;
    result.account = std::move(name);
    return result;
  }
  result.retry_after = throttle_.RetryAfter(name, address, now);
  if (result.retry_after.count() > 0) {
    result.outcome = Outcome::Throttled;
    return result;
  }
  hashing_.acquire();
  // Another request of this account may have verified the same password meanwhile.
  if (cache_.Known(name, password.text, LoginThrottle::Clock::now())) {
    hashing_.release();
    result.outcome = Outcome::Ok;
    result.account = std::move(name);
    return result;
  }
  const bool verified = accounts->Verify(name, password.text);
  hashing_.release();
  if (verified) {
    cache_.Remember(name, password.text, now, version);
    throttle_.RecordSuccess(name);
    result.outcome = Outcome::Ok;
    result.account = std::move(name);
    return result;
  }
  const LoginThrottle::Failure failure =
      throttle_.RecordFailure(name, address, LoginThrottle::Clock::now());
  log_("harborsite: failed login for account \"" + ToUtf8(EscapeControls(FromUtf8(name))) +
       "\" from " + address + " (" + std::to_string(failure.account_failures) +
       " in a row for the account, " + std::to_string(failure.address_failures) +
       " for the address); next login allowed in " + std::to_string(failure.locked_for.count()) +
       " s");
  return result;
}

}  // namespace quay
