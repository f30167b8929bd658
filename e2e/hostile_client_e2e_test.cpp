// The central site under slow and hostile clients, end to end against a real harborsite on
// loopback: slow and idle connections, oversized bodies, password guessing, forged log lines,
// pipelined requests, relative TLS paths and the modes of the files the transfer writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "e2e/transfer_site.h"
#include "server/test_site.h"
#include "shared/file_descriptor.h"
#include "testing/test_env.h"

namespace quay::e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A loopback connection from a source address of the test's choice (127.0.0.0/8 is all
// loopback), so that per-address limits can be driven from one machine.
FileDescriptor Connect(const std::string& url, const std::string& from = "127.0.0.1") {
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  FileDescriptor sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  EXPECT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  EXPECT_EQ(::connect(sock.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0)
      << std::strerror(errno);
  return sock;
}

void SendAll(int sock, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early; what it answered is what counts
    done += static_cast<size_t>(n);
  }
}

// Everything the server sends until it closes or `timeout` passes.
std::string ReceiveAll(int sock, std::chrono::milliseconds timeout,
                       const std::function<bool(const std::string&)>& enough = nullptr) {
  std::string got;
  const auto until = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || (enough && enough(got))) return got;
    pollfd fd{sock, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return got;
    char buffer[65536];
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

std::string Basic(const std::string& user, const std::string& password) {
  return httplib::make_basic_authentication_header(user, password).second;
}

long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = std::make_unique<TransferSite>();
    TransferSite::Node node;
    node.name = "site1";
    node.schema = "table=items,insert:items,insert\nfield=item,varchar,50,,:item,varchar,50,,\n";
    site_->AddNode(node);
    site_->WriteServerFile();
    site_->AddAccount("alice", "alice-pw", {"site1"});
  }

  std::string Start(TransferSite::StartOptions options = {}) { return site_->Start(options); }

  std::unique_ptr<httplib::Client> Client() {
    auto client = std::make_unique<httplib::Client>(site_->url());
    if (site_->url().rfind("https", 0) == 0) {
      client->set_ca_cert_path(site_->ca_cert().string());
      client->enable_server_certificate_verification(true);
    }
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    return client;
  }

  int Call(const std::string& user, const std::string& password, const std::string& method,
           const json& input, httplib::Headers* headers = nullptr) {
    auto client = Client();
    client->set_basic_auth(user, password);
    const auto response = client->Post("/api/" + method, input.dump(), "application/json");
    if (!response) return 0;
    if (headers) *headers = response->headers;
    return response->status;
  }

  std::unique_ptr<TransferSite> site_;
};

// Slow and idle connections hold no worker that a real node needs: with 64 of them open
// (from four addresses, each within its share), a normal request is answered within a second.
// The slow ones are closed at their header deadline; a fifth address over its share is turned
// away at once.
TEST_F(HostileClientTest, SixtyFourSlowConnectionsDoNotDelayANormalRequest) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    TransferSite::StartOptions options;
    options.tls = tls;
    options.extra = {"--head-timeout", "3"};
    const std::string url = Start(options);
    // The login is verified once beforehand, so the timed call measures the connection
    // handling, not the password hash.
    ASSERT_EQ(Call("alice", "alice-pw", "GetError", {{"nCookie", -1}}), 200);

    std::vector<FileDescriptor> slow;
    for (int i = 0; i < 64; ++i) {
      const std::string from = "127.0.0." + std::to_string(2 + i % 4);
      slow.push_back(Connect(url, from));
      // Half dribble the start of a request (or of a TLS hello), half stay idle.
      if (i % 2 == 0) SendAll(slow.back().get(), tls ? std::string("\x16\x03", 2) : "GET / HT");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto begin = Clock::now();
    EXPECT_EQ(Call("alice", "alice-pw", "GetError", {{"nCookie", -1}}), 200);
    const auto took = Clock::now() - begin;
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    if (!tls) {
      // Over its share (32 by default) an address hears 503 at once; the others wait for
      // their request until their deadline.
      std::vector<FileDescriptor> crowd;
      for (int i = 0; i < 33; ++i) crowd.push_back(Connect(url, "127.0.0.9"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      // Exactly one hears 503; any other that is readable already was closed by its deadline
      // (a very slow machine), with nothing said.
      int busy = 0;
      for (const FileDescriptor& sock : crowd) {
        pollfd fd{sock.get(), POLLIN, 0};
        if (::poll(&fd, 1, 0) != 1) continue;
        const std::string answer = ReceiveAll(sock.get(), std::chrono::seconds(1));
        if (answer.rfind("HTTP/1.1 503", 0) == 0) ++busy;
        else EXPECT_EQ(answer, "");
      }
      EXPECT_EQ(busy, 1);
    }
    // Every slow connection is closed by its deadline (3 s), well before 10 s.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (const FileDescriptor& sock : slow) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd fd{sock.get(), POLLIN, 0};
      ASSERT_EQ(::poll(&fd, 1, static_cast<int>(std::max<long long>(left.count(), 0))), 1)
          << "a slow connection was still open after 10 s";
    }
  }
}

// Credentials and the announced size are checked before any byte of the body is read: no
// login gives 401, a body over the limit 413, and the site's memory does not grow with what
// a client announces or sends.
TEST_F(HostileClientTest, OversizedBodiesAreRefusedBeforeTheyAreRead) {
  const std::string url = Start();
  const pid_t pid = site_->harborsite()->pid();
  ASSERT_EQ(Call("alice", "alice-pw", "GetError", {{"nCookie", -1}}), 200);
  const long before = ResidentKilobytes(pid);
  ASSERT_GT(before, 0);
  struct Case {
    const char* name;
    std::string credentials;  // "" for none
    std::string framing;      // the body's headers
    bool chunked;
    const char* status;
  } cases[] = {
      {"no login", "", "Content-Length: 200000000\r\n", false, "HTTP/1.1 401"},
      {"wrong login", Basic("nobody", "x"), "Content-Length: 200000000\r\n", false, "HTTP/1.1 401"},
      {"too large", Basic("alice", "alice-pw"), "Content-Length: 200000000\r\n", false,
       "HTTP/1.1 413"},
      {"waits for 100", "", "Content-Length: 200000000\r\nExpect: 100-continue\r\n", false,
       "HTTP/1.1 401"},
      {"chunked, too large", Basic("alice", "alice-pw"), "Transfer-Encoding: chunked\r\n", true,
       "HTTP/1.1 413"},
  };
  const std::string megabyte(1 << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileDescriptor sock = Connect(url);
    std::string head = "POST /api/GetError HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.framing;
    if (!c.credentials.empty()) head += "Authorization: " + c.credentials + "\r\n";
    SendAll(sock.get(), head + "\r\n");
    // The client sends 4 MB of its body without waiting (a waiting one sends nothing).
    if (std::string(c.framing).find("Expect") == std::string::npos) {
      for (int i = 0; i < 4; ++i) {
        SendAll(sock.get(), c.chunked ? "100000\r\n" + megabyte + "\r\n" : megabyte);
      }
    }
    const std::string answer = ReceiveAll(
        sock.get(), std::chrono::seconds(10),
        [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 200);
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
  }
  const long after = ResidentKilobytes(pid);
  EXPECT_LT(after - before, 32 * 1024) << before << " kB before, " << after << " kB after";
}

// Wrong passwords lock the account for a doubling time: the first four are checked and
// answered 401 (the fourth locks the account for 1 s), then every attempt (the right password too)
// hears 429 with Retry-After until the lock ends, without its password being checked. Each checked
// failure is logged.
TEST_F(HostileClientTest, GuessedPasswordsAreThrottledAndLogged) {
  Start();
  int refused = 0, throttled = 0;
  for (int i = 0; i < 20; ++i) {
    const int status = Call("alice", "guess" + std::to_string(i), "GetError", {{"nCookie", -1}});
    refused += status == 401;
    throttled += status == 429;
  }
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(throttled, 16);
  httplib::Headers headers;
  EXPECT_EQ(Call("alice", "alice-pw", "GetError", {{"nCookie", -1}}, &headers), 429);
  const auto retry = headers.find("Retry-After");
  ASSERT_NE(retry, headers.end());
  const int wait = std::stoi(retry->second);
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 2);
  std::this_thread::sleep_for(std::chrono::seconds(wait));
  EXPECT_EQ(Call("alice", "alice-pw", "GetError", {{"nCookie", -1}}), 200);

  for (int i = 1; i <= 4; ++i) {
    const std::string line = site_->harborsite()->WaitForLine(
        "harborsite: failed login for account \"alice\" from 127.0.0.1 (" + std::to_string(i) +
            " in a row",
        std::chrono::seconds(5));
    EXPECT_FALSE(line.empty()) << "failure " << i << " was not logged";
  }
}

// The client's error text reaches the transfer log as one line, whatever it holds.
TEST_F(HostileClientTest, AReportedErrorWithLineBreaksWritesOneLogLine) {
  Start();
  // The site's component reads its server file on the first transfer it opens.
  ASSERT_EQ(Call("alice", "alice-pw", "InitialSchema", {{"strLocation", "site1"}, {"strUser", ""}}),
            200);
  const std::string forged =
      "error:x\r\n20040305  9: 5: 7,site1,alice,success,parse data and transfered to database,";
  ASSERT_EQ(
      Call("alice", "alice-pw", "ReportError",
           {{"nCookieId", -1}, {"strLocation", "site1"}, {"strUser", ""}, {"strError", forged}}),
      200);
  const std::string log = site_->LogText();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.find(",site1,alice,failed,error report from location,error:x\\r\\n20040305"),
            std::string::npos)
      << log;
}

// Pipelined requests are answered, in order, on the one connection; one that asks to close
// ends the connection after its answer, and what was sent after it is not answered.
TEST_F(HostileClientTest, PipelinedRequestsAreAnsweredInOrder) {
  const std::string url = Start();
  const std::string auth = "Authorization: " + Basic("alice", "alice-pw") + "\r\n";
  auto post = [&](const std::string& more = "") {
    const std::string body = R"({"nCookie":-1})";
    return "POST /api/GetError HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + more +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  const std::string close = "Connection: close\r\n";
  struct Case {
    const char* name;
    std::string requests;  // sent in one write
    std::vector<std::string> statuses;
  } cases[] = {
      {"three, the last closes",
       post() + "GET /nothing HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n" + post(close),
       {"200", "404", "200"}},
      {"three, the second closes", post() + post(close) + post(), {"200", "200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileDescriptor sock = Connect(url);
    SendAll(sock.get(), c.requests);
    const std::string got = ReceiveAll(sock.get(), std::chrono::seconds(10));  // to the close
    std::vector<std::string> statuses;
    for (size_t at = got.find("HTTP/1.1 "); at != std::string::npos;
         at = got.find("HTTP/1.1 ", at + 1)) {
      statuses.push_back(got.substr(at + 9, 3));
    }
    EXPECT_EQ(statuses, c.statuses) << got;
  }
}

// TLS files named relative to the folder harborsite was started in are found there, not in
// the site folder.
TEST_F(HostileClientTest, RelativeTlsPathsAreTakenFromTheStartFolder) {
  TransferSite::StartOptions options;
  options.tls = true;
  options.relative_tls = true;
  Start(options);
  EXPECT_EQ(Call("alice", "alice-pw", "GetError", {{"nCookie", -1}}), 200);
}

// The transfer log is created readable by owner and group only.
TEST_F(HostileClientTest, TheTransferLogIsNotReadableByOthers) {
  Start();
  ASSERT_EQ(Call("alice", "alice-pw", "InitialSchema", {{"strLocation", "site1"}, {"strUser", ""}}),
            200);
  struct stat st {};
  ASSERT_EQ(stat(site_->LogFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077 & ~0040, 0u) << std::oct << (st.st_mode & 07777);
}

// The node's part run with its four texts from a file (never on the command line, where `ps`
// shows them) stores the data file; what it leaves in its working folder is not readable by
// others.
TEST_F(HostileClientTest, TheNodeReadsItsTextsFromAFileAndKeepsItsFilesPrivate) {
  if (!quay::testing::HaveEnv("QUAY_TEST_FTP")) GTEST_SKIP();
  Execute(site_->node_connect(), "CREATE TABLE items (item TEXT)");
  Execute(site_->node_connect(), "INSERT INTO items VALUES ('apples')");
  Start();
  auto client = Client();
  client->set_basic_auth("alice", "alice-pw");
  auto call = [&](const std::string& method, const json& input) {
    const auto response = client->Post("/api/" + method, input.dump(), "application/json");
    EXPECT_TRUE(response && response->status == 200) << method;
    return response ? json::parse(response->body, nullptr, false) : json();
  };
  const int cookie =
      call("InitialSchema", {{"strLocation", "site1"}, {"strUser", ""}}).value("p_nCookie", -1);
  std::string texts;
  for (const char* getter : {"GetFtp", "GetConnect", "GetSchema", "GetDestination"}) {
    texts += call(getter, {{"nCookie", cookie}}).value("pVal", std::string()) + "\n";
  }
  const auto file = site_->node_dir() / "texts";
  std::ofstream(file) << texts;

  const auto missing = site_->Ferrylink({"transfer", "--from", "no-such-file"});
  EXPECT_EQ(missing.exit_code, 2) << missing.output;
  const auto empty_input = site_->Ferrylink({"transfer", "--from", "-"});  // stdin: /dev/null
  EXPECT_EQ(empty_input.exit_code, 2) << empty_input.output;
  EXPECT_NE(empty_input.output.find("must hold four lines"), std::string::npos);
  const auto result = site_->Ferrylink({"transfer", "--from", file.string()});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(quay::testing::ReadFile(site_->DataFile("site1")), "");

  int checked = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(site_->node_dir() / "ferrylink")) {
    struct stat st {};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0027, 0u) << entry.path() << " " << std::oct << (st.st_mode & 07777);
    ++checked;
  }
  EXPECT_GE(checked, 2) << "the schema file and the data file";
}

// harborsite warns at start while the cipher key is the published default, and only then.
TEST_F(HostileClientTest, TheDefaultCipherKeyIsWarnedAbout) {
  const std::string saved = quay::testing::Env("QUAY_CIPHER_KEY");
  struct Case {
    const char* key;
    bool warned;
  } cases[] = {{"plum kites drift past an owl!!", true}, {"a key of this site's own", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    setenv("QUAY_CIPHER_KEY", c.key, 1);  // inherited by harborsite
    Start();
    const std::string output = site_->harborsite()->Terminate().output;
    EXPECT_EQ(output.find("harborsite: warning: the cipher key is the built-in default") !=
                  std::string::npos,
              c.warned)
        << output;
  }
  if (saved.empty())
    unsetenv("QUAY_CIPHER_KEY");
  else
    setenv("QUAY_CIPHER_KEY", saved.c_str(), 1);
}

}  // namespace
}  // namespace quay::e2e
