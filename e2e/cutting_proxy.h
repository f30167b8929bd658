// CuttingProxy: a TCP proxy on loopback that cuts the site transport's requests, for tests of
// a node's upload over a flaky link.
//
// It forwards every connection to `target_port`. While a connection carries a site transport
// request (its last request line is one of /transfer/…), the proxy cuts it at planned points:
// a random position in the request stream (a gap drawn from [min_gap, max_gap] bytes after the
// previous cut), the first bytes of a request (its headers), and the answer to the first
// commit (the site committed, the node never hears it). It stops cutting after `max_cuts`.
// Other requests (the JSON API) pass untouched. Owns its listening socket and one thread per
// connection; the destructor stops them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace quay::e2e {

class CuttingProxy {
 public:
  struct Plan {
    int max_cuts = 16;
    int header_cuts = 2;        // of them, cuts inside a request's first bytes
    bool cut_commit_answer = true;
    int64_t min_gap = 40 << 10;
    int64_t max_gap = 120 << 10;
    uint64_t seed = 1;
  };

  CuttingProxy(int target_port, Plan plan);
  ~CuttingProxy();
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  int port() const { return port_; }
  // Bytes forwarded from clients to the site, and the cuts made, so far.
  int64_t bytes_to_site() const { return to_site_; }
  int cuts() const { return cuts_; }

 private:
  void Accept();
  void Serve(int client);
  // Decides, for `size` bytes read from the client while `cuttable`, how many to forward
  // before cutting; `size` for no cut.
  size_t CutPoint(size_t size, bool cuttable, bool new_request);

  const int target_port_;
  Plan plan_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> to_site_{0};
  std::atomic<int> cuts_{0};
  std::mutex mutex_;  // guards the plan's state below and threads_
  std::mt19937_64 random_;
  int64_t until_cut_ = 0;
  int header_cuts_left_ = 0;
  bool commit_answer_cut_ = false;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace quay::e2e
