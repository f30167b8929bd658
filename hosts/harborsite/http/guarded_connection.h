// GuardedConnection: serves one accepted connection (plain or TLS) for the HTTP server within
// the limits of ConnectionLimits: deadlines per phase, a byte budget per phase, pipelined
// requests answered in order, and a short keep-alive.
//
// The connection reads the socket through a buffer of its own that lives as long as the
// connection, so bytes of a pipelined request that arrived with the one before wait there
// for their turn instead of being dropped. Each request starts in the head phase (the request
// line and headers within head_timeout and max_head_bytes); the server's pre-routing step calls
// BeginBody() once the request may go on, which opens the body phase (body_timeout, the body
// limit) for that request only. A step that answers early without reading a body calls
// CloseAfterResponse() so the unread bytes never pass for a next request.
//
// One connection is served by one worker thread from start to end; Current() is that
// thread's connection (null outside a connection).
#pragma once

#include <openssl/ssl.h>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>

#include "hosts/harborsite/http/connection_limits.h"

namespace quay {

class GuardedConnection : public httplib::Stream {
 public:
  // Processes one request read from `stream`; false when the connection must end.
  using ProcessRequest =
      std::function<bool(httplib::Stream& stream, bool close_connection, bool& closed)>;

  // Takes ownership of `sock`. `tls` null: plain HTTP.
  GuardedConnection(int sock, SSL_CTX* tls, const ConnectionLimits& limits);
  ~GuardedConnection() override;
  GuardedConnection(const GuardedConnection&) = delete;
  GuardedConnection& operator=(const GuardedConnection&) = delete;

  // Runs the connection to its end: the TLS handshake, then requests until the client stops,
  // a deadline passes, or the connection is to be closed. `slots` counts connections per
  // address (per /64 for IPv6); a client over its share is turned away with 503 (plain HTTP)
  // or closed.
  void Serve(AddressSlots& slots, const ProcessRequest& process);

  static GuardedConnection* Current();
  void BeginBody();
  void CloseAfterResponse() { close_after_response_ = true; }

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return sock_; }

  const std::string& remote_address() const { return remote_ip_; }
  // True when the current request's body ran past the body limit (chunked or without a
  // length, so the headers could not tell).
  bool body_over_limit() const { return body_over_limit_; }

 private:
  using Clock = std::chrono::steady_clock;

  void BeginHead();
  bool Handshake();
  // Waits until the socket has what `events` asks for, or the deadline; false on timeout.
  bool WaitFor(short events, Clock::time_point deadline) const;
  // Reads what the socket has into the buffer, waiting up to the phase's deadline.
  bool Fill();

  int sock_;
  const bool tls_;
  SSL* ssl_ = nullptr;
  const ConnectionLimits& limits_;
  std::string remote_ip_, local_ip_;
  std::string slot_key_;  // what counts against the per-address cap: the address, an IPv6 /64
  int remote_port_ = 0, local_port_ = 0;
  std::string buffer_;
  size_t offset_ = 0;  // where unread bytes of buffer_ begin
  Clock::time_point deadline_;
  size_t budget_ = 0;  // bytes the current phase may still read
  bool close_after_response_ = false;
  bool in_body_ = false;
  bool body_over_limit_ = false;
  bool read_failed_ = false;  // a deadline, the budget or the peer ended a read: no next request
};

}  // namespace quay
