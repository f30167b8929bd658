// GuardedServer: an httplib server (plain or TLS) whose connections are served by
// GuardedConnection within ConnectionLimits, on a WorkerPool that grows with load, with a cap
// on connections per client address.
//
// httplib's own connection loop has no overall deadline per request (a client sending one
// byte every few seconds holds a worker for ever), keeps idle connections on a fixed pool of
// eight threads and drops pipelined requests. Here httplib still parses requests, routes and
// writes answers; this class only replaces the loop around them. Routing and the pre-routing
// step are set on the object as on any httplib::Server. Threads as httplib::Server.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <type_traits>
#include <utility>

#include "hosts/harborsite/http/connection_limits.h"
#include "hosts/harborsite/http/guarded_connection.h"
#include "hosts/harborsite/http/worker_pool.h"

namespace quay {

template <class Base>
class GuardedServer : public Base {
 public:
  template <class... Args>
  explicit GuardedServer(const ConnectionLimits& limits, Args&&... args)
      : Base(std::forward<Args>(args)...), limits_(limits), slots_(limits.connections_per_address) {
    const size_t max_workers = limits_.max_workers;
    this->new_task_queue = [max_workers] { return new WorkerPool(8, max_workers); };
    // What the answers' Keep-Alive header announces.
    this->set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limits_.keep_alive_timeout).count()));
    this->set_keep_alive_max_count(limits_.requests_per_connection);
    this->set_payload_max_length(limits_.max_body_bytes);
  }

  const ConnectionLimits& limits() const { return limits_; }

  // httplib listens with a backlog of 5, so a burst of connections (many nodes at once, or
  // a flood) has its handshakes dropped and retried a second or more later. Called after
  // binding, this lets the kernel queue as many as it allows.
  void WidenBacklog() { ::listen(this->svr_sock_, SOMAXCONN); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    SSL_CTX* tls = nullptr;
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) tls = this->ssl_context();
    GuardedConnection connection(sock, tls, limits_);
    connection.Serve(slots_, [this](httplib::Stream& stream, bool close, bool& closed) {
      return this->process_request(stream, close, closed, nullptr);
    });
    return true;
  }

  const ConnectionLimits limits_;
  AddressSlots slots_;
};

}  // namespace quay
