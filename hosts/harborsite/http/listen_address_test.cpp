// Where harborsite listens: the --listen text, a port another process already listens on, and
// the address printed. Real sockets on loopback.
#include "hosts/harborsite/http/listen_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "hosts/harborsite/site_server.h"
#include "testing/status_assert.h"
#include "testing/test_env.h"

namespace quay {
namespace {

// Each row is parsed into a fresh ListenAddress, so no result can leak from one case into the
// next. The rows cover both ends of the port range, the first value past it (65536), and text a
// lenient number parser would let through, such as "80x" or " 80".
TEST(ListenAddress, Parsing) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:443", true, "0.0.0.0", 443},
      {"[::1]:8443", true, "::1", 8443},
      {"localhost:0", true, "localhost", 0},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535},
      {"127.0.0.1:99999", false, "", 0},  // once read as some other port
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
      {"127.0.0.1: 80", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {":8080", false, "", 0},
      {"[::1:8080", false, "", 0},
      {"127.0.0.1:000000080", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ListenAddress address;
    const Status parsed = ParseListenAddress(c.text, address);
    EXPECT_EQ(parsed.ok(), c.ok) << parsed.message();
    if (c.ok) {
      EXPECT_EQ(address.host, c.host);
      EXPECT_EQ(address.port, c.port);
    } else {
      EXPECT_FALSE(parsed.message().empty());
    }
  }
  // The message has to quote the port as typed, not a number it was turned into.
  ListenAddress address;
  const Status parsed = ParseListenAddress("127.0.0.1:99999", address);
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.message().find("invalid port \"99999\""), std::string::npos)
      << parsed.message();
}

// Port 0 makes the kernel pick a free port, so tests running side by side do not collide.
SiteServer::Options Loopback(int port) {
  SiteServer::Options options;
  options.host = "127.0.0.1";
  options.port = port;
  return options;
}

// The first server takes a free port and the second asks for that exact one. Both live in one
// process, which changes nothing for the kernel: the conflict is between sockets.
TEST(ListenAddress, ASecondServerOnABusyPortIsRefused) {
  SiteServer first{AccountStore{}, Ref<IDispatch>{}};
  ASSERT_TRUE(testing::IsOk(first.Bind(Loopback(0))));
  ASSERT_GT(first.port(), 0);
  EXPECT_EQ(first.address(), "127.0.0.1:" + std::to_string(first.port()));

  SiteServer second{AccountStore{}, Ref<IDispatch>{}};
  const Status bound = second.Bind(Loopback(first.port()));
  EXPECT_FALSE(bound.ok());
  EXPECT_NE(bound.message().find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
            std::string::npos)
      << bound.message();
}

// A listener that itself allows port sharing (as the web library's default options do) must
// not make harborsite share its port either.
TEST(ListenAddress, APortSharingListenerIsNotJoined) {
  // A bare socket plays the other process, since it needs SO_REUSEPORT, which
  // SetExclusiveListenOptions does not set.
  const int other = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(other, 0);
  const int yes = 1;
  setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  // Listening matters here: on Linux, two sockets that both set SO_REUSEADDR may bind the same
  // port as long as neither listens.
  ASSERT_EQ(listen(other, 4), 0);
  // The port was left 0 in the zeroed address, so the kernel's choice is read back from the text
  // after the last colon. An empty text would make stoi throw and fail the test.
  const std::string bound = BoundAddressText(other);
  const int port = std::stoi(bound.substr(bound.rfind(':') + 1));

  SiteServer server{AccountStore{}, Ref<IDispatch>{}};
  EXPECT_FALSE(server.Bind(Loopback(port)).ok());
  // Has to come before the second Bind, which also shows that a server whose Bind failed can be
  // bound again.
  close(other);
  // Once the other listener is gone the port is free again.
  EXPECT_TRUE(testing::IsOk(server.Bind(Loopback(port))));
  EXPECT_EQ(server.address(), "127.0.0.1:" + std::to_string(port));
}

TEST(ListenAddress, BoundIpv6AddressKeepsItsBrackets) {
  SiteServer server{AccountStore{}, Ref<IDispatch>{}};
  SiteServer::Options options;
  options.host = "::1";
  options.port = 0;
  // A machine may have no ::1, so a failed bind skips the test.
  if (const Status bound = server.Bind(options); !bound.ok()) {
    GTEST_SKIP() << "no IPv6 loopback: " << bound.message();
  }
  EXPECT_EQ(server.address(), "[::1]:" + std::to_string(server.port()));
}

// The program refuses a bad --listen before it touches the site folder.
TEST(ListenAddress, ProgramRefusesAnInvalidPort) {
  quay::testing::TempDir dir;
  for (const char* listen : {"127.0.0.1:99999", "127.0.0.1:http", "127.0.0.1"}) {
    SCOPED_TRACE(listen);
    // Error output is merged into the pipe, so `out` holds all the program printed and can explain
    // a failed check.
    const std::string command = std::string(QUAY_HARBORSITE_PATH) + " --site " +
                                dir.path().string() + " --listen " + listen + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The pipe has been read to its end by now, so the program cannot be stuck on a full pipe
    // while pclose() waits for it. WIFEXITED comes first because the exit code means nothing if a
    // signal ended the process.
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_EQ(out.find("serving"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace quay
