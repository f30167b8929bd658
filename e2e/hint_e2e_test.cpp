// The failures a node's administrator meets first, each run for real through harborsite, the
// FTP servers of scripts/with-test-servers and `ferrylink sync`: the failing step keeps its own
// text (it is what the site logs and peers compare), and a "hint:" line or the site's answer
// says what to do about it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "component/object_host.h"
#include "e2e/transfer_site.h"
#include "testing/test_env.h"

namespace quay::e2e {
namespace {

// Environment variables set (or, without a value, removed) while ferrylink runs; the site
// started before them keeps what it read.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const Environment& changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      Set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Set(it->first, it->second);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  Environment saved_;
};

// The node's one table, as the node's database holds it.
constexpr char kSchema[] =
    "table=items,insert:items,insert\n"
    "field=item,varchar,50,,:item,varchar,50,,\n"
    "field=qty,int,4,,:qty,int,4,,\n";

// How the node runs `ferrylink sync` against the site of a case.
struct NodeRun {
  std::vector<std::string> options;  // after the usual ones; a second --site wins
  Environment environment;
};

struct Case {
  const char* what;
  const char* location = "site1";  // the location and the account ferrylink asks for
  const char* user = "alice";
  bool tls = false;              // the site speaks HTTPS only
  const char* schema = kSchema;  // the schema file of both nodes
  const char* ftp = nullptr;     // the variable holding the node's FTP string; null: the plain one
  std::function<NodeRun(const TransferSite&)> node;
  const char* step;      // the step whose text is the failure's own
  std::string original;  // a part of that text, as the site, libcurl or the control wrote it
  std::string hint;      // a part of the hint
  // The site's answer carries the hint, after its own text, instead of a "hint:" line.
  bool site_hint = false;
};

TEST(HintTest, EachFailureKeepsItsTextAndSaysWhatToDo) {
  if (!quay::testing::HaveEnv("QUAY_TEST_FTP") || !quay::testing::HaveEnv("QUAY_TEST_FTPS") ||
      !quay::testing::HaveEnv("QUAY_TEST_FTP_CA")) {
    GTEST_SKIP() << "needs scripts/with-test-servers";
  }
  const std::string other_ca = quay::testing::Env("QUAY_TEST_FTP_CA");
  const Case cases[] = {
      {.what = "an HTTPS site whose CA the node was not given",
       .tls = true,
       .node = [](const TransferSite&) { return NodeRun{}; },
       .step = "InitialSchema",
       .original = "SSL certificate problem",
       .hint = "with --ca-cert FILE"},
      {.what = "an HTTPS site checked against another CA",
       .tls = true,
       .node =
           [&](const TransferSite&) {
             return NodeRun{{"--ca-cert", other_ca}, {}};
           },
       .step = "InitialSchema",
       .original = "SSL certificate problem",
       .hint = "not signed by the CA of " + other_ca},
      {.what = "an FTP server whose CA the node was not given",
       .ftp = "QUAY_TEST_FTPS",
       .node =
           [](const TransferSite&) {
             return NodeRun{{}, {{"QUAY_FTP_CA_FILE", {}}}};
           },
       .step = "ToTransferData",
       .original = "error:when setup ftp connection\nerror:SSL certificate problem",
       .hint = "set QUAY_FTP_CA_FILE to the CA file"},
      {.what = "a node with another cipher key than the site's",
       .node =
           [](const TransferSite&) {
             return NodeRun{{}, {{"QUAY_CIPHER_KEY", "not the key the site enciphers with"}}};
           },
       .step = "ToTransferData",
       .original = "error:the ftp string format is wrong,",
       .hint = "the node's cipher key (QUAY_CIPHER_KEY, else the cipher-key file under "
               "QUAY_CONFIG_DIR"},
      {.what = "a node whose registry does not know the transfer control",
       .node =
           [](const TransferSite& site) {
             return NodeRun{{}, {{"QUAY_REGISTRY", (site.node_dir() / "no-registry").string()}}};
           },
       .step = "ToTransferData",
       .original = "no class is registered as Ferrylink.FerrylinkCtrl",
       .hint = RegisterHint("libferrylink.so")},
      {.what = "http:// to a site that speaks HTTPS",
       .tls = true,
       .node =
           [](const TransferSite& site) {
             return NodeRun{{"--site", "http://" + site.url().substr(sizeof "https://" - 1)}, {}};
           },
       .step = "InitialSchema",
       .original = "Recv failure: Connection reset by peer",
       .hint = "the site may speak HTTPS: try --site https://127.0.0.1:"},
      {.what = "an administrator asking for a location the server file does not have",
       .location = "shop9",
       .user = "admin",
       .node = [](const TransferSite&) { return NodeRun{}; },
       .step = "InitialSchema",
       .original = "(HTTP 403): account admin may not transfer location shop9",
       .hint = "; the server file quaycfg.app has no location shop9: check the name",
       .site_hint = true},
      {.what = "a node's account asking for a location the server file does not have",
       .location = "shop9",
       .node = [](const TransferSite&) { return NodeRun{}; },
       .step = "InitialSchema",
       .original = "(HTTP 403): account alice may not transfer location shop9",
       .hint = "; the server file quaycfg.app has no location shop9: check the name",
       .site_hint = true},
      {.what = "an administrator asking for a location outside its list",
       .location = "site2",
       .user = "admin",
       .node = [](const TransferSite&) { return NodeRun{}; },
       .step = "InitialSchema",
       .original = "(HTTP 403): account admin may not transfer location site2",
       .hint = "; an administrator reads every node's history but transfers only the locations "
               "of its own list: quayctl account set admin --locations A,B",
       .site_hint = true},
      {.what = "a schema field the node's table does not have",
       .schema = "table=items,insert:items,insert\n"
                 "field=item,varchar,50,,:item,varchar,50,,\n"
                 "field=quantity,int,4,,:quantity,int,4,,\n",
       .node = [](const TransferSite&) { return NodeRun{}; },
       .step = "ToTransferData",
       .original = "error:no such column: quantity\nerror:when extract data",
       .hint = "the failing SELECT ran on table items of the schema file \\e2e-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferSite site;
    for (const char* name : {"site1", "site2"}) {
      TransferSite::Node node;
      node.name = name;
      node.schema = c.schema;
      if (c.ftp) node.ftp = quay::testing::Env(c.ftp);
      site.AddNode(node);
    }
    site.WriteServerFile();
    site.AddAccount("alice", "alice-pw", {"site1"});
    site.AddAccount("admin", "admin-pw", {"site1"}, /*admin=*/true);
    Execute(site.node_connect(), "CREATE TABLE items (item TEXT, qty INTEGER)");
    Execute(site.node_connect(), "INSERT INTO items VALUES ('apples', 40)");
    site.Start(c.tls);

    const NodeRun run = c.node(site);
    ChildProcess::Result result;
    {
      ScopedEnvironment environment(run.environment);
      result = site.Sync(c.location, c.user, std::string(c.user) + "-pw", run.options);
    }
    EXPECT_EQ(result.exit_code, 1) << result.output;
    const std::string failed = StepText(result.output, c.step);
    const size_t original = failed.find(c.original);
    EXPECT_NE(original, std::string::npos) << result.output;
    if (c.site_hint) {
      const size_t hint = failed.find(c.hint);
      EXPECT_NE(hint, std::string::npos) << result.output;
      EXPECT_GT(hint, original) << result.output;
      EXPECT_EQ(StepText(result.output, "hint"), "<none>") << result.output;
    } else {
      EXPECT_NE(StepText(result.output, "hint").find(c.hint), std::string::npos) << result.output;
      // The hint follows the failing step's text.
      EXPECT_LT(result.output.find(std::string(c.step) + ":"), result.output.find("\nhint:"))
          << result.output;
    }
  }
}

}  // namespace
}  // namespace quay::e2e
