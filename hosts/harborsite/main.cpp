// harborsite: the central site's web host.
//
//   harborsite --site DIR [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE] [--insecure-http]
//              [--drain-seconds N] [connection limits, see ConnectionLimits]
//   harborsite --help
//
// Changes to the site folder (where quaycfg.app and the accounts file live), creates one
// Harborline.Harborgate object by ProgID for its whole life, and serves the API and the pages.
// Both files are followed while it runs: a change reaches the next request within a second or
// two, and a version that cannot be read leaves the one before in use.
// It refuses to listen on a non-loopback address without TLS unless told --insecure-http.
// SIGTERM or SIGINT drains it: it takes no new connection, answers /healthz with 503 on the
// ones it has, lets the calls in flight (an import among them) end, and exits; a call still
// running after --drain-seconds (default 60) is given up with the process (exit 1).
// Relative --tls-cert and --tls-key paths are taken from the folder it was started in.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "component/object_host.h"
#include "hosts/harborsite/http/listen_address.h"
#include "hosts/harborsite/site_server.h"
#include "server/site_config.h"
#include "shared/cipher_key.h"
#include "shared/environment_usage.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: harborsite --site DIR [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE]"
         " [--insecure-http]\n                  [--drain-seconds N] "
      << quay::LimitOptionsUsage() << "\n";
}

int Usage() {
  PrintUsage(std::cerr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Every request thread would otherwise get its own malloc arena, and memory an import
  // freed would stay held by the arena of the thread that ran it.
  mallopt(M_ARENA_MAX, 2);
  // Signals are taken by a thread of their own, which stops the server cleanly. They are
  // blocked before any thread starts (the component starts one), since every thread inherits
  // the mask and the kernel hands a process signal to any thread that does not block it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::string site, listen = "127.0.0.1:8080";
  std::chrono::seconds drain(60);
  std::atomic<bool> stopping{false};
  quay::SiteServer::Options options;
  bool insecure = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--site") site = value();
    else if (arg == "--listen") listen = value();
    else if (arg == "--tls-cert") options.tls_cert = value();
    else if (arg == "--tls-key") options.tls_key = value();
    else if (arg == "--insecure-http") insecure = true;
    else if (arg == "--drain-seconds") {
      const std::string text = value();
      char* end = nullptr;
      const long seconds = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || seconds < 0) {
        std::cerr << "harborsite: --drain-seconds takes a number of seconds\n";
        return 2;
      }
      drain = std::chrono::seconds(seconds);
    }
    else if (arg == "--help" || arg == "-h" || arg == "help") {
      PrintUsage(std::cout);
      namespace env = quay::environment_usage;
      std::cout << env::kHeading << env::kCipherKey << env::kConfigDir << env::kRegistry
                << env::kSqliteBusySeconds << env::kUploadMaxBytes << env::kUploadExpirySeconds
                << env::kUploadPerAccount;
      return 0;
    } else if (const std::optional<quay::Status> limit =
                   quay::ParseLimitOption(arg, i + 1 < argc ? argv[i + 1] : "", options.limits)) {
      ++i;
      if (!limit->ok()) {
        std::cerr << "harborsite: " << limit->message() << "\n";
        return 2;
      }
    } else return Usage();
  }
  if (site.empty()) return Usage();
  quay::ListenAddress address;
  if (const quay::Status parsed = quay::ParseListenAddress(listen, address); !parsed.ok()) {
    std::cerr << "harborsite: " << parsed.message() << "\n";
    return 2;
  }
  options.host = address.host;
  options.port = address.port;
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    std::cerr << "harborsite: --tls-cert and --tls-key go together\n";
    return 2;
  }
  if (options.tls_cert.empty() && !quay::IsLoopbackHost(options.host) && !insecure) {
    std::cerr << "harborsite: refusing to serve " << options.host
              << " without TLS: passwords would cross the network in the clear "
                 "(give --tls-cert and --tls-key, or --insecure-http)\n";
    return 2;
  }
  // The certificate and key are named from where the program was started, not the site.
  for (std::string* path : {&options.tls_cert, &options.tls_key}) {
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
  }
  if (chdir(site.c_str()) != 0) {
    std::cerr << "harborsite: cannot enter the site folder " << site << ": "
              << std::strerror(errno) << "\n";
    return 1;
  }

  if (quay::CipherKeyText() == quay::kDefaultCipherKeyText) {
    std::cerr << "harborsite: warning: the cipher key is the built-in default, which is "
                 "published: anyone can decipher the FTP strings handed to nodes. Make a key "
                 "with: quayctl key new\n";
  }
  quay::AccountStore accounts;
  if (const quay::Status loaded = accounts.Load("accounts"); !loaded.ok()) {
    std::cerr << "harborsite: " << loaded.message() << "\n";
    return 1;
  }
  if (accounts.accounts().empty()) {
    std::cerr << "harborsite: warning: no accounts in " << site
              << "/accounts; add one with: quayctl account add NAME --locations A,B\n";
  }
  // How the hosts of the site share their state: read before the component, which reads it
  // too, so a site.conf that cannot be followed stops the start here.
  quay::SiteConfig site_config;
  std::u16string shared_state;
  if (const quay::Status loaded = site_config.Load("."); !loaded.ok()) {
    std::cerr << "harborsite: " << loaded.message() << "\n";
    return 1;
  }
  if (site_config.state == quay::SiteConfig::State::kCentral) {
    if (const quay::Status central = quay::SiteConfig::StateConnect(".", &shared_state);
        !central.ok()) {
      std::cerr << "harborsite: " << central.message() << "\n";
      return 1;
    }
  }
  quay::Ref<quay::IDispatch> gate;
  std::string error;
  const quay::HRESULT hr = quay::CreateObject(u"Harborline.Harborgate", &gate, &error);
  if (!quay::Succeeded(hr) || !gate) {
    std::cerr << "harborsite: cannot create Harborline.Harborgate: " << error << " ("
              << quay::RegisterHint("libharborline.so") << ")\n";
    return 1;
  }

  // A client that goes away mid-answer must not end the process: writes to its socket fail
  // with EPIPE instead (TLS writes go through write(), which has no MSG_NOSIGNAL).
  signal(SIGPIPE, SIG_IGN);

  quay::SiteServer server(std::move(accounts), std::move(gate));
  server.FollowAccounts("accounts");
  if (!shared_state.empty()) server.ShareState(shared_state);
  // The transfer history: a bad setting stops the start; a store that cannot be reached
  // leaves the transfers running and the history's pages saying why.
  quay::HistoryConfig history;
  if (const quay::Status loaded = history.Load("."); !loaded.ok()) {
    std::cerr << "harborsite: " << loaded.message() << "\n";
    return 1;
  }
  // Hosts that share their state share one history: a transfer may begin at one and end at
  // another.
  if (!shared_state.empty()) history.store = quay::HistoryConfig::Store::Central;
  std::u16string history_connect;
  const quay::Status reached = history.ConnectString(".", &history_connect);
  if (!reached.ok()) {
    std::cerr << "harborsite: warning: no transfer history: " << reached.message() << "\n";
    history_connect.clear();
  }
  server.UseHistory(history, std::move(history_connect), reached.message());
  if (const quay::Status bound = server.Bind(options); !bound.ok()) {
    std::cerr << "harborsite: " << bound.message() << "\n";
    return 1;
  }
  std::cout << "harborsite: serving " << (options.tls_cert.empty() ? "http" : "https") << "://"
            << server.address() << " from " << site << std::endl;
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (stopping) return;  // Serve ended by itself
    std::cerr << "harborsite: draining: no new connections; the calls in flight end first"
              << std::endl;
    server.Drain();
    // A call that outlives the drain is given up with the process; what it committed stays.
    std::thread([drain] {
      std::this_thread::sleep_for(drain);
      std::cerr << "harborsite: calls still running after the drain time; exiting" << std::endl;
      std::_Exit(1);
    }).detach();
  });
  const bool ok = server.Serve();
  stopping = true;
  // Ends the stopper's sigwait, which takes the signal: nothing is terminated.
  pthread_kill(stopper.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  stopper.join();
  return ok ? 0 : 1;
}
