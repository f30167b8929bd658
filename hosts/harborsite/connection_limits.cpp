/*
 * Turns command-line options into connection limits and counts the open connections of each client
 * address. The parser stores a value only after its range check, so a refused one leaves the
 * earlier limit standing. The counter is a map under one mutex: an address whose count falls to
 * zero loses its entry, so the map does not keep growing with past visitors.
 */
#include "hosts/harborsite/connection_limits.h"

#include <charconv>

namespace quay {
namespace {

// The whole text must be one number: "30s" stops before the end, while "" and a number too big for
// long long set `ec`, so all three are refused.
bool ParseCount(const std::string& value, long long low, long long& out) {
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, out);
  return ec == std::errc() && ptr == end && out >= low;
}

}  // namespace

// True means only that the option is one of these, even if its value was refused. The caller must
// look at `error` as well, which success leaves untouched.
bool ParseLimitOption(const std::string& option, const std::string& value,
                      ConnectionLimits& limits, std::string& error) {
  std::chrono::milliseconds* timeout = nullptr;
  if (option == "--head-timeout") timeout = &limits.head_timeout;
  else if (option == "--body-timeout") timeout = &limits.body_timeout;
  else if (option == "--keep-alive-timeout") timeout = &limits.keep_alive_timeout;
  long long number = 0;
  if (timeout) {
    if (!ParseCount(value, 1, number) || number > 3600) {
      error = option + " takes whole seconds from 1 to 3600";
      return true;
    }
    *timeout = std::chrono::seconds(number);
    return true;
  }
  if (option == "--max-body") {
    if (!ParseCount(value, 0, number) || number > (1LL << 40)) {
      error = "--max-body takes a number of bytes";
      return true;
    }
    limits.max_body_bytes = static_cast<size_t>(number);
    return true;
  }
  if (option == "--max-connections-per-address") {
    if (!ParseCount(value, 1, number) || number > 100000) {
      error = "--max-connections-per-address takes a number from 1 to 100000";
      return true;
    }
    limits.connections_per_address = static_cast<int>(number);
    return true;
  }
  if (option == "--max-workers") {
    if (!ParseCount(value, 2, number) || number > 10000) {
      error = "--max-workers takes a number from 2 to 10000";
      return true;
    }
    limits.max_workers = static_cast<size_t>(number);
    return true;
  }
  return false;
}

const char* LimitOptionsUsage() {
  return "[--head-timeout S] [--body-timeout S] [--keep-alive-timeout S] [--max-body BYTES]"
         " [--max-connections-per-address N] [--max-workers N]";
}

AddressSlots::Slot AddressSlots::Take(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  int& open = open_[address];
  if (open >= per_address_) {
    // The lookup above made an entry of 0 for a new address; with a limit of 0 or less it must go
    // again.
    if (open == 0) open_.erase(address);
    return Slot();
  }
  ++open;
  return Slot(this, address);
}

int AddressSlots::Count(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = open_.find(address);
  return it == open_.end() ? 0 : it->second;
}

void AddressSlots::Release(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = open_.find(address);
  if (it != open_.end() && --it->second <= 0) open_.erase(it);
}

}  // namespace quay
