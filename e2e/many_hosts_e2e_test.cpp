// Several harborsite hosts of one site folder behind nginx (round robin, no stickiness), which
// share their state in the central PostgreSQL database (site.conf: state = central): the calls
// of one transfer reach every host in turn, on the FTP path and over the site transport, and
// the rows are stored once and the transfer recorded once; a host killed while syncs run loses
// nothing they completed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include <httplib.h>

#include "e2e/transfer_site.h"
#include "testing/test_env.h"

namespace quay::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kNginx[] = "/usr/sbin/nginx";

// A loopback port nothing listens on now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool PortOpen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

// nginx on a free loopback port in front of `hosts`, writing each request's upstream to its
// access log; it runs as long as the object.
class Balancer {
 public:
  Balancer(const fs::path& dir, const std::vector<std::string>& hosts) : dir_(dir) {
    fs::create_directories(dir_);
    port_ = FreePort();
    std::string upstreams;
    for (const std::string& url : hosts) {
      upstreams += "    server " + url.substr(url.find("//") + 2) + " max_fails=0;\n";
    }
    const std::string d = dir_.string();
    std::ofstream(dir_ / "nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d
        << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
        << "events { worker_connections 512; }\n"
        << "http {\n"
        << "  log_format upstream '$upstream_addr';\n"
        << "  access_log " << d << "/access.log upstream;\n"
        << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
        << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
        << "  scgi_temp_path " << d << "/scgi;\n"
        << "  client_max_body_size 64m;\n"
        << "  upstream quay {\n" << upstreams << "  }\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
        << "    location / {\n      proxy_pass http://quay;\n"
        << "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n"
        << "      proxy_request_buffering off;\n      proxy_read_timeout 600s;\n"
        // A host that drains closes its listener: a request nginx had just handed it meets a
        // reset unread, and goes to the next host.
        << "      proxy_next_upstream error timeout non_idempotent;\n    }\n  }\n}\n";
    nginx_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kNginx, "-p", d, "-c", (dir_ / "nginx.conf").string()}, dir_);
    for (int i = 0; i < 100 && !PortOpen(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!PortOpen(port_)) {
      throw std::runtime_error("nginx did not start: " + nginx_->Terminate().output +
                               quay::testing::ReadFile(dir_ / "error.log"));
    }
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The upstreams that answered requests so far, each as often as it did.
  std::multiset<std::string> Upstreams() const {
    std::multiset<std::string> seen;
    std::ifstream in(dir_ / "access.log");
    for (std::string line; std::getline(in, line);) {
      // "a:1, b:2" when nginx tried more than one: the last answered.
      seen.insert(line.substr(line.rfind(' ') == std::string::npos ? 0 : line.rfind(' ') + 1));
    }
    return seen;
  }

 private:
  fs::path dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> nginx_;
};

// harborsite refuses to start on a site.conf it cannot follow, saying why.
TEST(SiteConfigStartTest, AHostRefusesWhatItCannotShare) {
  struct Case {
    const char* conf;
    const char* said;
  };
  const Case cases[] = {
      {"state = central\n", "state = central needs a PostgreSQL central database"},
      {"state = somewhere\n", "site.conf:1: expected state = local|central"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    TransferSite site;  // a central SQLite file
    TransferSite::Node node;
    node.name = "Dock";
    node.schema = "table=t,insert:t,insert\nfield=id,int,4,key,:id,int,4,key,\n";
    site.AddNode(node);
    site.WriteServerFile();
    std::ofstream(site.site_dir() / "site.conf") << c.conf;
    try {
      site.Start();
      ADD_FAILURE() << "harborsite started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
  }
}

class ManyHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string central = quay::testing::PostgresConnectString();
    if (central.empty()) GTEST_SKIP() << "no PostgreSQL test server";
    if (!fs::exists(kNginx)) GTEST_SKIP() << "no nginx (scripts/install-deps installs it)";
    table_ = quay::testing::TestTableName("many_hosts");
    site_ = std::make_unique<TransferSite>(central);
    Execute(central, "DROP TABLE IF EXISTS " + table_);
    Execute(central, "CREATE TABLE " + table_ +
                         " (node varchar(40), id integer, label varchar(100),"
                         " PRIMARY KEY (node, id))");
    std::ofstream(site_->site_dir() / "site.conf") << "# every host shares its state\n"
                                                       "state = central\n";
    password_ = RandomPassword();
    // An account of this test alone: the uploads and login counts of the central database
    // outlive a test.
    std::mt19937 random(std::random_device{}());
    account_ = "dock" + std::to_string(random() % 1000000);
  }

  void TearDown() override {
    hosts_.clear();
    if (site_) Execute(site_->central_connect(), "DROP TABLE IF EXISTS " + table_);
  }

  // A node named `name` + a random suffix (the central history outlives the test), with its
  // own SQLite database of `rows` rows; `transport` "site" or "" (FTP); the table's operation.
  std::string AddNode(const std::string& name, const std::string& transport, int rows,
                      const std::string& operation = "insert") {
    std::mt19937 random(std::random_device{}());
    const std::string location = name + std::to_string(random() % 1000000);
    quay::testing::WriteFile(site_->node_dir() / (location + ".db"), "");
    const std::string connect = NodeConnect(location);
    Execute(connect, "CREATE TABLE " + table_ + " (node TEXT, id INTEGER, label TEXT)");
    std::string sql = "INSERT INTO " + table_ + " VALUES ";
    for (int id = 1; id <= rows; ++id) {
      sql += (id > 1 ? ",('" : "('") + location + "'," + std::to_string(id) + ",'row " +
             std::to_string(random()) + "')";
    }
    Execute(connect, sql);
    TransferSite::Node node;
    node.name = location;
    node.connect = connect;
    node.transport = transport;
    node.schema = "table=" + table_ + "," + operation + ":" + table_ + "," + operation + "\n" +
                  "field=node,varchar,40,key,:node,varchar,40,key,\n" +
                  "field=id,int,4,key,:id,int,4,key,\n" +
                  "field=label,varchar,100,,:label,varchar,100,,\n";
    site_->AddNode(node);
    locations_.insert(location);
    return location;
  }

  // Starts `count` hosts of the site and nginx in front of them; account_ may transfer every
  // node.
  void StartHosts(int count) {
    site_->WriteServerFile();
    site_->AddAccount(account_, password_, locations_);
    urls_.push_back(site_->Start());
    for (int i = 1; i < count; ++i) {
      std::string url;
      hosts_.push_back(site_->StartHost(&url));
      urls_.push_back(url);
    }
    balancer_ = std::make_unique<Balancer>(site_->site_dir().parent_path() / "nginx", urls_);
    site_->UseUrl(balancer_->url());
  }

  // The node database of `location` (AddNode's).
  std::string NodeConnect(const std::string& location) const {
    return "Provider=SQLite;Data Source=" + (site_->node_dir() / (location + ".db")).string() +
           ";";
  }

  int64_t CentralRows(const std::string& location) {
    return std::stoll(Query(site_->central_connect(),
                            "SELECT count(*) FROM " + table_ + " WHERE node = '" + location +
                                "'")[0]);
  }

  // The history's transfers of `location`: "outcome|failure|ended", one a transfer.
  std::vector<std::string> History(const std::string& location) {
    return Query(site_->central_connect(),
                 "SELECT outcome || '|' || failure || '|' || (ended IS NOT NULL)::text FROM "
                 "quay_history WHERE location = '" + location + "' ORDER BY id");
  }

  std::string table_, password_, account_;
  std::set<std::string> locations_;
  std::unique_ptr<TransferSite> site_;
  std::vector<std::unique_ptr<ChildProcess>> hosts_;
  std::vector<std::string> urls_;
  std::unique_ptr<Balancer> balancer_;
};

TEST_F(ManyHostsTest, EveryHostServesTheCallsOfOneTransferInTurn) {
  struct Case {
    const char* name;
    const char* transport;
  };
  std::vector<Case> cases = {{"Site", "site"}};
  if (quay::testing::HaveEnv("QUAY_TEST_FTP")) cases.push_back({"Ftp", ""});
  std::vector<std::string> locations;
  for (const Case& c : cases) locations.push_back(AddNode(c.name, c.transport, 500));
  StartHosts(2);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::multiset<std::string> before = balancer_->Upstreams();
    const auto sync = site_->Sync(locations[i], account_, password_);
    ASSERT_EQ(sync.exit_code, 0) << sync.output;
    EXPECT_EQ(StepText(sync.output, "outcome"), "transfer complete") << sync.output;
    EXPECT_EQ(CentralRows(locations[i]), 500);
    EXPECT_EQ(History(locations[i]), std::vector<std::string>{"||true"});
    // Both hosts answered calls of this transfer.
    std::multiset<std::string> during = balancer_->Upstreams();
    for (const std::string& seen : before) during.erase(during.find(seen));
    for (const std::string& url : urls_) {
      EXPECT_GT(during.count(url.substr(url.find("//") + 2)), 0u) << url;
    }
  }
}

// A guesser gains nothing by spreading wrong passwords over the hosts.
TEST_F(ManyHostsTest, WrongPasswordsCountAtEveryHost) {
  AddNode("Guess", "site", 1);
  StartHosts(2);
  // This address's own count, from earlier runs against the same database, starts afresh.
  Execute(site_->central_connect(), "DELETE FROM quay_login_failures WHERE key = 'i127.0.0.1'");
  const auto status = [&](size_t host, const std::string& password) {
    httplib::Client client(urls_[host]);
    client.set_basic_auth(account_.c_str(), password.c_str());
    const auto answer = client.Get("/api/history");
    return answer ? answer->status : -1;
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(status(i % 2, "wrong"), 401) << i;
  // The fourth failure locked the account, at both hosts, right password or not.
  EXPECT_EQ(status(0, "wrong"), 429);
  EXPECT_EQ(status(1, password_), 429);
}

TEST_F(ManyHostsTest, AHostKilledWhileSyncsRunLosesNothingTheyCompleted) {
  constexpr int kSyncs = 100;
  constexpr int kRows = 2000;
  std::vector<std::string> locations;
  for (int i = 0; i < kSyncs; ++i) locations.push_back(AddNode("Kill", "site", kRows));
  StartHosts(3);
  std::vector<std::unique_ptr<ChildProcess>> syncs;
  for (const std::string& location : locations) {
    syncs.push_back(site_->StartSync(location, account_, password_, {"--retry-for", "30"}));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(hosts_[0]->pid(), SIGKILL), 0);
  int completed = 0;
  for (size_t i = 0; i < syncs.size(); ++i) {
    SCOPED_TRACE(locations[i]);
    const ChildProcess::Result result = syncs[i]->Wait();
    const int64_t rows = CentralRows(locations[i]);
    const std::vector<std::string> history = History(locations[i]);
    if (result.exit_code == 0) {
      ++completed;
      // Stored once, whole, and recorded once as a success.
      EXPECT_EQ(rows, kRows) << result.output;
      EXPECT_EQ(std::count(history.begin(), history.end(), "||true"), 1) << result.output;
    } else {
      // Reported as failed: all of the file or nothing of it.
      EXPECT_TRUE(rows == 0 || rows == kRows) << rows << "\n" << result.output;
      EXPECT_NE(StepText(result.output, "outcome"), "transfer complete") << result.output;
    }
  }
  // The two hosts left carry on: the syncs that failed complete now.
  for (size_t i = 0; i < syncs.size(); ++i) {
    if (CentralRows(locations[i]) == kRows) continue;
    const auto again = site_->Sync(locations[i], account_, password_);
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(CentralRows(locations[i]), kRows);
  }
  RecordProperty("completed_before_retry", completed);
}

// Every host in turn is stopped (SIGTERM: it drains) and started again while syncs run: the
// balancer sends the calls a draining host no longer takes to the others, and no sync fails.
TEST_F(ManyHostsTest, ARollingRestartFailsNoSync) {
  constexpr int kNodes = 4;
  std::vector<std::string> locations;
  for (int i = 0; i < kNodes; ++i) locations.push_back(AddNode("Roll", "site", 3000, "update_insert"));
  StartHosts(2);
  std::vector<ChildProcess*> hosts = {site_->harborsite(), hosts_[0].get()};
  std::atomic<bool> restarting{true};
  std::vector<std::thread> runners;
  std::vector<std::vector<ChildProcess::Result>> results(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    runners.emplace_back([&, i] {
      // Each node syncs again and again (a changed row makes each file a new one).
      for (int round = 0; restarting || round < 2; ++round) {
        Execute(NodeConnect(locations[i]),
                "UPDATE " + table_ + " SET label = 'round " + std::to_string(round) +
                    "' WHERE id = 1");
        results[i].push_back(site_->Sync(locations[i], account_, password_));
      }
    });
  }
  std::vector<std::unique_ptr<ChildProcess>> restarted;
  for (size_t h = 0; h < urls_.size(); ++h) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(::kill(hosts[h]->pid(), SIGTERM), 0);
    const ChildProcess::Result stopped = hosts[h]->Wait();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
    std::string url;
    restarted.push_back(site_->StartHost(&url, urls_[h].substr(urls_[h].find("//") + 2)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  restarting = false;
  for (std::thread& runner : runners) runner.join();
  for (int i = 0; i < kNodes; ++i) {
    SCOPED_TRACE(locations[i]);
    EXPECT_GE(results[i].size(), 2u);
    for (const ChildProcess::Result& result : results[i]) {
      EXPECT_EQ(result.exit_code, 0) << result.output;
    }
    EXPECT_EQ(CentralRows(locations[i]), 3000);
    const std::vector<std::string> history = History(locations[i]);
    EXPECT_EQ(history.size(), results[i].size());
    EXPECT_EQ(std::count(history.begin(), history.end(), "||true"),
              static_cast<std::ptrdiff_t>(results[i].size()));
  }
}

}  // namespace
}  // namespace quay::e2e
