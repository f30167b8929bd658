/*
 * Takes a listen text apart into host and port, and writes a bound socket's address in that same
 * notation. Parsing works on the text alone: no name is resolved, so a host that cannot be bound
 * still passes. SetExclusiveListenOptions has to run before bind() to affect it, and
 * BoundAddressText after it, when port 0 has become a real port.
 */
#include "hosts/harborsite/http/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quay {

Status ParseListenAddress(const std::string& text, ListenAddress& address) {
  // The last colon splits, so those inside an IPv6 address stay with the host: "[::1]:8443" gives
  // "[::1]" and "8443".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return Status::Error("--listen wants HOST:PORT, not \"" + text + "\"");
  }
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') {
      return Status::Error("--listen wants [ADDRESS]:PORT for IPv6, not \"" + text + "\"");
    }
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = text.substr(colon + 1);
  long value = 0;
  // Five digits at most keep value within 99999, so it cannot overflow before the range check.
  bool valid = !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (c < '0' || c > '9') valid = false;
    if (valid) value = value * 10 + (c - '0');
  }
  if (!valid || value > 65535) {
    return Status::Error("invalid port \"" + port + "\" in --listen " + text +
                         " (a port is 1 to 65535, or 0 for any free port)");
  }
  // Written only once everything has passed; on an error the caller's address is unchanged.
  address.host = host;
  address.port = static_cast<int>(value);
  return Status::Ok();
}

void SetExclusiveListenOptions(int socket) {
  const int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::string BoundAddressText(int socket) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return {};
  char host[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    if (!inet_ntop(AF_INET, &in->sin_addr, host, sizeof host)) return {};
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host)) return {};
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return {};
}

}  // namespace quay
