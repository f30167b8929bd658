/*
 * Relays TCP bytes between clients and a loopback port, dropping connections at points drawn from
 * a seeded generator. The constructor binds the listener and starts the accept thread, which gives
 * each client its own Serve thread. Serve watches both sockets, remembers which request the
 * connection is carrying, and asks CutPoint how much of each client read to pass on. The gap
 * countdown, the generator and the header-cut budget are shared by all connections, so CutPoint
 * works under the mutex.
 */
#include "e2e/cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quay::e2e {
namespace {

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a write to a closed peer
// return false here instead of raising SIGPIPE.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

CuttingProxy::CuttingProxy(int target_port, Plan plan)
    : target_port_(target_port), plan_(plan), random_(plan.seed) {
  header_cuts_left_ = plan_.header_cuts;
  until_cut_ = std::uniform_int_distribution<int64_t>(plan_.min_gap, plan_.max_gap)(random_);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // sin_port stays 0, so the kernel picks a free port; getsockname below reads it back for port().
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("the proxy cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

CuttingProxy::~CuttingProxy() {
  // The loops see the flag after at most one 100 ms poll wait. The acceptor is joined before
  // threads_ is taken, since until then it can still add to it.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out so that the joins run without the lock: a Serve thread may still need mutex_ in
    // CutPoint, and waiting for it here would deadlock.
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

void CuttingProxy::Accept() {
  while (!stopping_) {
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([this, client] { Serve(client); });
  }
}

size_t CuttingProxy::CutPoint(size_t size, bool cuttable, bool new_request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!cuttable || cuts_ >= plan_.max_cuts) return size;
  // size > 24 keeps the drawn position, 1 to 24, short of the whole read. The gap countdown is
  // left as it was.
  if (new_request && header_cuts_left_ > 0 && size > 24) {
    --header_cuts_left_;
    return std::uniform_int_distribution<size_t>(1, 24)(random_);
  }
  // The countdown runs on across reads and connections. With 100000 left, a read of 65536 passes
  // whole and leaves 34464; the next read of 65536 is cut after 34464 bytes and a new gap is
  // drawn.
  if (static_cast<int64_t>(size) < until_cut_) {
    until_cut_ -= static_cast<int64_t>(size);
    return size;
  }
  const size_t at = static_cast<size_t>(until_cut_);
  until_cut_ = std::uniform_int_distribution<int64_t>(plan_.min_gap, plan_.max_gap)(random_);
  return at;
}

void CuttingProxy::Serve(int client) {
  const int site = Connect(target_port_);
  if (site < 0) {
    ::close(client);
    return;
  }
  bool cuttable = false;  // the connection's current request is a site transport one
  bool commit = false;    // ... and it is a commit
  std::string buffer(64 << 10, '\0');
  bool open = true;
  while (open && !stopping_) {
    pollfd fds[2] = {{client, POLLIN, 0}, {site, POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      const std::string_view data(buffer.data(), static_cast<size_t>(got));
      // The last request line in what came decides; chunk bodies are compressed bytes, in
      // which these words do not turn up by chance.
      bool new_request = false;
      size_t last = std::string_view::npos;
      for (const char* verb : {"PUT /", "POST /", "GET /"}) {
        const size_t at = data.rfind(verb);
        if (at != std::string_view::npos && (last == std::string_view::npos || at > last)) {
          last = at;
        }
      }
      // A read without a request line is taken as more of the current request and keeps the flags
      // set before it.
      if (last != std::string_view::npos) {
        // A header cut is measured from the start of the read, so the request line has to be
        // there.
        new_request = last == 0;
        const std::string_view line = data.substr(last, 80);
        cuttable = line.find(" /transfer/") != std::string_view::npos;
        commit = line.find("/commit") != std::string_view::npos;
      }
      const size_t forward = CutPoint(data.size(), cuttable, new_request);
      if (!SendAll(site, data.data(), forward)) break;
      to_site_ += static_cast<int64_t>(forward);
      if (forward < data.size()) {
        ++cuts_;
        break;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = ::recv(site, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      if (commit) {
        // Tested and set under the lock, so that only one connection loses its commit answer. The
        // bytes just read are dropped, and clearing open ends the loop.
        std::lock_guard<std::mutex> lock(mutex_);
        if (plan_.cut_commit_answer && !commit_answer_cut_ && cuts_ < plan_.max_cuts) {
          commit_answer_cut_ = true;
          ++cuts_;
          open = false;
          continue;
        }
      }
      if (!SendAll(client, buffer.data(), static_cast<size_t>(got))) break;
    }
  }
  ::close(site);
  ::close(client);
}

}  // namespace quay::e2e
