/*
 * Runs one client socket from accept to close, giving each phase a deadline and a byte budget. The
 * socket does not block: reads and writes are tried first, and WaitFor polls when they cannot
 * proceed. Serve takes the address's slot, does the TLS handshake and then calls `process` per
 * request, which reads and writes through this object. BeginHead and BeginBody set deadline_ and
 * budget_, which Fill enforces on incoming bytes; write has a deadline of its own.
 */
#include "hosts/harborsite/http/guarded_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quay {
namespace {

// The connection this thread is serving, null outside Serve, so code running inside `process` can
// reach it through Current.
thread_local GuardedConnection* current_connection = nullptr;

// Chunk framing and trailers on top of the body itself.
constexpr size_t kBodyFraming = 64 * 1024;
// After an answer that left a body unread, the socket is drained this long (or this much)
// before it is closed, so the client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 4 * 1024 * 1024;

void Describe(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
  // A v4 client of a dual-stack socket counts as its v4 address.
  if (ip.rfind("::ffff:", 0) == 0 && ip.find('.') != std::string::npos) ip.erase(0, 7);
}

// Clears the pointer on every way out of Serve. It sets null, not the previous value, so scopes on
// one thread must not nest.
class CurrentScope {
 public:
  explicit CurrentScope(GuardedConnection* connection) { current_connection = connection; }
  ~CurrentScope() { current_connection = nullptr; }
};

}  // namespace

// Takes over `sock`, which the destructor closes. tls_ is kept apart from ssl_ so that a failed
// SSL_new still counts as a TLS connection, and Serve ends it instead of speaking plain HTTP.
GuardedConnection::GuardedConnection(int sock, SSL_CTX* tls, const ConnectionLimits& limits)
    : sock_(sock), tls_(tls != nullptr), limits_(limits) {
  // The deadlines rest on this: a blocking recv or send could wait past them.
  const int flags = fcntl(sock_, F_GETFL, 0);
  if (flags >= 0) fcntl(sock_, F_SETFL, flags | O_NONBLOCK);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    Describe(address, remote_ip_, remote_port_);
    slot_key_ = remote_ip_;
    if (address.ss_family == AF_INET6 && remote_ip_.find('.') == std::string::npos) {
      // One IPv6 client holds a whole /64: its connections count together.
      sockaddr_storage prefix = address;
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&prefix);
      // Clears the last 8 of the 16 address bytes, so clients that differ just there get the same
      // slot key.
      std::memset(in6->sin6_addr.s6_addr + 8, 0, 8);
      int port = 0;
      Describe(prefix, slot_key_, port);
      slot_key_ += "/64";
    }
  }
  // getpeername overwrote the length with the size it filled in, so it is set again.
  length = sizeof address;
  if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    Describe(address, local_ip_, local_port_);
  }
  if (tls) {
    ssl_ = SSL_new(tls);
    if (ssl_) SSL_set_fd(ssl_, sock_);
  }
}

GuardedConnection::~GuardedConnection() {
  if (ssl_) {
    SSL_shutdown(ssl_);  // one try: the socket does not block, and nothing waits for the peer
    SSL_free(ssl_);
  }
  if (close_after_response_) {
    // Lingering close: stop sending, then swallow what the client still sends for a moment.
    ::shutdown(sock_, SHUT_WR);
    const Clock::time_point until = Clock::now() + kLingerTime;
    size_t drained = 0;
    char sink[16 * 1024];
    // Ends at whichever comes first: the byte cap, the time limit, the client's close or an error.
    // What arrives is thrown away, so TLS data needs no decrypting.
    while (drained < kLingerBytes && WaitFor(POLLIN, until)) {
      const ssize_t n = ::recv(sock_, sink, sizeof sink, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      if (n > 0) drained += static_cast<size_t>(n);
    }
  }
  ::close(sock_);
}

GuardedConnection* GuardedConnection::Current() { return current_connection; }

void GuardedConnection::Serve(AddressSlots& slots, const ProcessRequest& process) {
  CurrentScope scope(this);
  // Held until Serve returns, so the place is given back on every path. Taking it before the
  // handshake spares the TLS work for a refused client.
  AddressSlots::Slot slot = slots.Take(slot_key_);
  if (!slot) {
    if (!tls_) {  // a TLS client would not understand a plain answer
      const std::string body = "too many connections from your address\n";
      const std::string busy =
          "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 5\r\n"
          "Content-Type: text/plain\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      ::send(sock_, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return;
  }
  if (tls_ && (!ssl_ || !Handshake())) return;
  for (size_t served = 0; served < limits_.requests_per_connection; ++served) {
    // The idle wait applies between requests, and not when bytes of the next one are already in
    // buffer_ or inside OpenSSL: poll sees just the socket and could time out on a request that
    // has arrived.
    if (served > 0 && offset_ == buffer_.size() && !(ssl_ && SSL_pending(ssl_) > 0) &&
        !WaitFor(POLLIN, Clock::now() + limits_.keep_alive_timeout)) {
      return;  // idle too long between requests
    }
    BeginHead();
    bool closed = false;
    // Tells `process` that no request will follow this one: with a limit of 100, when `served` is
    // 99.
    const bool last = served + 1 == limits_.requests_per_connection;
    if (!process(*this, last, closed) || closed || close_after_response_ || read_failed_) return;
  }
}

// The deadline is a fixed point in time, so a client that trickles bytes does not extend it.
void GuardedConnection::BeginHead() {
  deadline_ = Clock::now() + limits_.head_timeout;
  budget_ = limits_.max_head_bytes;
  close_after_response_ = false;
  in_body_ = false;
  body_over_limit_ = false;
}

void GuardedConnection::BeginBody() {
  deadline_ = Clock::now() + limits_.body_timeout;
  // The extra 64 KiB lets a chunked body reach the limit despite its framing: 1 MiB allows
  // 1,114,112 bytes on the wire.
  budget_ = limits_.max_body_bytes + kBodyFraming;
  in_body_ = true;
}

bool GuardedConnection::Handshake() {
  deadline_ = Clock::now() + limits_.head_timeout;
  for (;;) {
    const int r = SSL_accept(ssl_);
    if (r == 1) return true;
    const int error = SSL_get_error(ssl_, r);
    // A handshake step may need either direction, so wait for the one OpenSSL names and call
    // SSL_accept again.
    if (error == SSL_ERROR_WANT_READ) {
      if (!WaitFor(POLLIN, deadline_)) return false;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(POLLOUT, deadline_)) return false;
    } else {
      return false;
    }
  }
}

// Returns true when the socket is ready and false once the deadline has passed or poll fails. The
// time left is worked out anew each round, so an interrupted poll does not lengthen the wait.
bool GuardedConnection::WaitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{sock_, events, 0};
    // The cap keeps the cast within int; an hour's deadline is waited out in rounds of up to 60
    // seconds.
    const int r = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (r > 0) return true;  // ready, or an error the next read or write reports
    if (r < 0 && errno != EINTR) return false;
  }
}

// Replaces buffer_, so it may be called just when everything in it has been consumed, as read
// ensures.
bool GuardedConnection::Fill() {
  if (budget_ == 0) {
    // Lets an oversized body be told apart from a timeout or a lost client, which also return
    // false.
    if (in_body_) body_over_limit_ = true;
    return false;
  }
  char chunk[4096];
  const size_t want = std::min(sizeof chunk, budget_);
  for (;;) {
    ssize_t n;
    if (ssl_) {
      // Reads before waiting, because OpenSSL may hold decrypted bytes that poll knows nothing of.
      n = SSL_read(ssl_, chunk, static_cast<int>(want));
      if (n <= 0) {
        const int error = SSL_get_error(ssl_, static_cast<int>(n));
        if (error == SSL_ERROR_WANT_READ) {
          if (!WaitFor(POLLIN, deadline_)) return false;
          continue;
        }
        if (error == SSL_ERROR_WANT_WRITE) {
          if (!WaitFor(POLLOUT, deadline_)) return false;
          continue;
        }
        return false;
      }
    } else {
      n = ::recv(sock_, chunk, want, 0);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitFor(POLLIN, deadline_)) return false;
        continue;
      }
    }
    buffer_.assign(chunk, static_cast<size_t>(n));
    offset_ = 0;
    budget_ -= static_cast<size_t>(n);
    return true;
  }
}

// May block until the phase's deadline; the checks that need no waiting come first.
bool GuardedConnection::is_readable() const {
  return offset_ < buffer_.size() || (ssl_ && SSL_pending(ssl_) > 0) || WaitFor(POLLIN, deadline_);
}

bool GuardedConnection::is_writable() const {
  return WaitFor(POLLOUT, Clock::now() + limits_.write_timeout);
}

ssize_t GuardedConnection::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  if (offset_ == buffer_.size() && !Fill()) {
    // End of stream, timeout and spent budget all come back as -1. The flag makes Serve close the
    // connection, since the position in the stream can no longer be relied on.
    read_failed_ = true;
    return -1;
  }
  const size_t n = std::min(size, buffer_.size() - offset_);
  std::memcpy(ptr, buffer_.data() + offset_, n);
  offset_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t GuardedConnection::write(const char* ptr, size_t size) {
  // One deadline for the whole call, however many pieces it takes. The result is the full size or
  // -1, so a partial write is not reported as such.
  const Clock::time_point deadline = Clock::now() + limits_.write_timeout;
  size_t done = 0;
  while (done < size) {
    if (ssl_) {
      const int n =
          SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(size - done, 1 << 30)));
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      const int error = SSL_get_error(ssl_, n);
      // OpenSSL expects a retry with the same arguments. `done` has not moved, so the next round
      // repeats them exactly.
      if (error == SSL_ERROR_WANT_WRITE) {
        if (!WaitFor(POLLOUT, deadline)) return -1;
      } else if (error == SSL_ERROR_WANT_READ) {
        if (!WaitFor(POLLIN, deadline)) return -1;
      } else {
        return -1;
      }
    } else {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // could end the process.
      const ssize_t n = ::send(sock_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitFor(POLLOUT, deadline)) return -1;
      } else {
        return -1;
      }
    }
  }
  return static_cast<ssize_t>(size);
}

void GuardedConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remote_ip_;
  port = remote_port_;
}

void GuardedConnection::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = local_ip_;
  port = local_port_;
}

}  // namespace quay
