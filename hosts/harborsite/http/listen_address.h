// ListenAddress: where harborsite listens: the --listen text taken apart strictly, a listening
// socket that is the only one on its port, and the address a bound socket really has.
//
// A port is 1 to 65535, or 0 for any free port; anything else is refused rather than read as
// some other number. The listening socket sets SO_REUSEADDR only (a restart may bind while old
// connections wait out TIME_WAIT) and never SO_REUSEPORT, so a second server on a busy port fails
// instead of sharing it: the kernel would split the transfers between the two processes, each
// with its own cookies. Plain functions; thread-safe.
#pragma once

#include <string>

#include "shared/status.h"

namespace quay {

struct ListenAddress {
  std::string host;  // without IPv6 brackets
  int port = 0;
};

// Reads «HOST:PORT» or «[V6]:PORT». An error for a missing host or colon, or a port that is
// not a decimal number from 0 to 65535.
Status ParseListenAddress(const std::string& text, ListenAddress& address);

// Socket options for the listening socket (SO_REUSEADDR, no SO_REUSEPORT).
void SetExclusiveListenOptions(int socket);

// «127.0.0.1:8080» or «[::1]:8080» as the kernel reports the bound socket; empty on failure.
std::string BoundAddressText(int socket);

}  // namespace quay
