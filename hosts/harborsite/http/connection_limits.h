// ConnectionLimits: how long and how much one client may take of the site, and
// AddressSlots, the count of open connections per client address.
//
// Every connection runs through phases with deadlines of their own: the TLS handshake and the
// request line with its headers must arrive within `head_timeout`, a body within
// `body_timeout`, and an idle kept-alive connection is closed after `keep_alive_timeout`. A
// client that sends one byte a second therefore holds a worker for a bounded time. The values
// are fixed before the server starts and then only read.
//
// AddressSlots is thread-safe; a Slot (move-only) gives its place back when destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "shared/mutex.h"
#include "shared/status.h"

namespace quay {

struct ConnectionLimits {
  std::chrono::milliseconds head_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds keep_alive_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  size_t max_head_bytes = 64 * 1024;  // request line and headers together
  size_t max_body_bytes = 1024 * 1024;
  size_t requests_per_connection = 100;
  int connections_per_address = 32;
  size_t max_workers = 256;  // the pool grows with load up to this many threads
  // Imports the host runs at once; more wait their turn, holding no database session, so a
  // burst of nodes cannot open more sessions with the central database than the site allows.
  size_t max_imports = 8;
};

// Reads one command-line option of the limits ("--head-timeout", "--body-timeout",
// "--keep-alive-timeout", "--max-body", "--max-connections-per-address", "--max-workers",
// "--max-imports").
// Nothing when `option` is none of them; otherwise an error when its value is wrong.
[[nodiscard]] std::optional<Status> ParseLimitOption(const std::string& option,
                                                     const std::string& value,
                                                     ConnectionLimits& limits);
// The options above, for a usage text.
const char* LimitOptionsUsage();

class AddressSlots {
 public:
  explicit AddressSlots(int per_address) : per_address_(per_address) {}

  class Slot {
   public:
    Slot() = default;
    Slot(AddressSlots* owner, std::string address) : owner_(owner), address_(std::move(address)) {}
    Slot(Slot&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), address_(std::move(other.address_)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (owner_) owner_->Release(address_);
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    AddressSlots* owner_ = nullptr;
    std::string address_;
  };

  // A slot for one more connection from `address`; an empty Slot when the address already
  // holds its share.
  [[nodiscard]] Slot Take(const std::string& address);
  int Count(const std::string& address) const;

 private:
  void Release(const std::string& address);

  const int per_address_;
  mutable Mutex mutex_;
  std::map<std::string, int> open_ GUARDED_BY(mutex_);  // only addresses with connections
};

}  // namespace quay
