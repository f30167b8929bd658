/*
 * Parses the command-line limits against a table of ranges and setters, and counts open
 * connections per address. Take raises an address's count and hands out a Slot whose destructor
 * calls Release, so the AddressSlots must outlive its Slots. Both sides work under one mutex.
 */
#include "hosts/harborsite/http/connection_limits.h"

#include <charconv>
#include <functional>

namespace quay {
namespace {

// from_chars skips no spaces, and the whole value must be consumed: "64 " stops before the space
// and is refused, as is an empty value.
bool ParseCount(const std::string& value, long long low, long long& out) {
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, out);
  return ec == std::errc() && ptr == end && out >= low;
}

}  // namespace

std::optional<Status> ParseLimitOption(const std::string& option, const std::string& value,
                                       ConnectionLimits& limits) {
  // The returned setter refers to the field of `limits` itself, so it stays usable after this
  // lambda returns.
  auto seconds = [](std::chrono::milliseconds& field) {
    return [&field](long long n) { field = std::chrono::seconds(n); };
  };
  struct Limit {
    const char* option;
    long long low, high;
    const char* takes;
    std::function<void(long long)> set;
  };
  const Limit table[] = {
      {"--head-timeout", 1, 3600, "whole seconds from 1 to 3600", seconds(limits.head_timeout)},
      {"--body-timeout", 1, 3600, "whole seconds from 1 to 3600", seconds(limits.body_timeout)},
      {"--keep-alive-timeout", 1, 3600, "whole seconds from 1 to 3600",
       seconds(limits.keep_alive_timeout)},
      {"--max-body", 0, 1LL << 40, "a number of bytes",
       [&](long long n) { limits.max_body_bytes = static_cast<size_t>(n); }},
      {"--max-connections-per-address", 1, 100000, "a number from 1 to 100000",
       [&](long long n) { limits.connections_per_address = static_cast<int>(n); }},
      {"--max-workers", 2, 10000, "a number from 2 to 10000",
       [&](long long n) { limits.max_workers = static_cast<size_t>(n); }},
      {"--max-imports", 1, 1000, "a number from 1 to 1000",
       [&](long long n) { limits.max_imports = static_cast<size_t>(n); }},
  };
  for (const Limit& limit : table) {
    if (option != limit.option) continue;
    long long number = 0;
    // Checked before the setter runs, so a refused value leaves `limits` unchanged.
    if (!ParseCount(value, limit.low, number) || number > limit.high) {
      return Status::Error(option + " takes " + limit.takes);
    }
    limit.set(number);
    return Status::Ok();
  }
  // Distinct from an error: the option is not one of these, and the caller may look for it
  // elsewhere.
  return std::nullopt;
}

const char* LimitOptionsUsage() {
  return "[--head-timeout S] [--body-timeout S] [--keep-alive-timeout S] [--max-body BYTES]"
         " [--max-connections-per-address N] [--max-workers N] [--max-imports N]";
}

AddressSlots::Slot AddressSlots::Take(const std::string& address) {
  MutexLock lock(mutex_);
  int& open = open_[address];
  if (open >= per_address_) {
    // The lookup above has just created an entry of 0 if the address was new. It is reached here
    // when per_address_ is 0 or less, and removed so the map lists just addresses with
    // connections.
    if (open == 0) open_.erase(address);
    return Slot();
  }
  ++open;
  return Slot(this, address);
}

int AddressSlots::Count(const std::string& address) const {
  MutexLock lock(mutex_);
  const auto it = open_.find(address);
  return it == open_.end() ? 0 : it->second;
}

void AddressSlots::Release(const std::string& address) {
  MutexLock lock(mutex_);
  const auto it = open_.find(address);
  // Dropping the entry at zero keeps the map from growing with each address ever seen.
  if (it != open_.end() && --it->second <= 0) open_.erase(it);
}

}  // namespace quay
