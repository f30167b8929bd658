// Whole transfers over the site transport (`transport=site`): the node has no FTP account and
// no FTP server is asked; a link that cuts the upload again and again still stores every row
// once; and the upload routes refuse what they must, leaving nothing behind.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "e2e/cutting_proxy.h"
#include "e2e/central_param.h"
#include "e2e/transfer_site.h"
#include "shared/wire/chunk_codec.h"
#include "shared/wire/sha256.h"
#include "shared/wire/upload_protocol.h"
#include "testing/test_env.h"

namespace quay::e2e {
namespace {

namespace fs = std::filesystem;

class SiteTransportTest : public ::testing::TestWithParam<Central> {
 protected:
  void SetUp() override {
    const std::optional<std::string> central = CentralConnect(GetParam());
    if (!central) GTEST_SKIP() << "no PostgreSQL test server";
    table_ = quay::testing::TestTableName(GetParam() == Central::SQLite ? "site_sq" : "site_pg");
    site_ = std::make_unique<TransferSite>(*central);
    Execute(site_->central_connect(), "DROP TABLE IF EXISTS " + table_);
    Execute(site_->central_connect(),
            "CREATE TABLE " + table_ + " (id integer PRIMARY KEY, label varchar(200))");
    Execute(site_->node_connect(), "CREATE TABLE " + table_ + " (id INTEGER, label TEXT)");
    const std::string schema = "table=" + table_ + ",insert:" + table_ + ",insert\n" +
                               "field=id,int,4,key,:id,int,4,key,\n" +
                               "field=label,varchar,200,,:label,varchar,200,,\n";
    TransferSite::Node dock;
    dock.name = "Dock";
    dock.transport = "site";
    dock.schema = schema;
    site_->AddNode(dock);
    TransferSite::Node pier;  // an FTP node, never synced here
    pier.name = "Pier";
    pier.ftp = "quay:none:127.0.0.1:9:";
    pier.schema = schema;
    site_->AddNode(pier);
    site_->WriteServerFile();
    password_ = RandomPassword();
    site_->AddAccount("dock", password_, {"Dock", "Pier"});
    site_->AddAccount("other", password_, {"Pier"});
  }

  void TearDown() override {
    if (site_) Execute(site_->central_connect(), "DROP TABLE IF EXISTS " + table_);
  }

  // `rows` rows of random labels at the node, ids 1..rows.
  void FillNode(int rows) {
    // Fresh labels each run: a central database kept between runs has seen every earlier file.
    std::mt19937 random(std::random_device{}());
    std::string sql;
    for (int id = 1; id <= rows; ++id) {
      if (sql.empty()) sql = "INSERT INTO " + table_ + " VALUES ";
      else sql += ",";
      std::string label;
      for (int i = 0; i < 60; ++i) label += static_cast<char>('a' + random() % 26);
      sql += "(" + std::to_string(id) + ",'" + label + "')";
      if (id % 5000 == 0 || id == rows) {
        Execute(site_->node_connect(), sql);
        sql.clear();
      }
    }
  }

  int64_t CentralCount(const std::string& what = "COUNT(*)") {
    return std::stoll(Query(site_->central_connect(), "SELECT " + what + " FROM " + table_)[0]);
  }

  // The node's copy of its last data file (kept with --keep-files).
  std::string NodeDataFile() {
    for (const auto& entry : fs::directory_iterator(site_->node_dir() / "ferrylink")) {
      if (entry.path().extension() == ".dat") return quay::testing::ReadFile(entry.path());
    }
    return {};
  }

  std::vector<std::string> PartFiles() {
    std::vector<std::string> parts;
    for (const auto& entry : fs::directory_iterator(site_->DataFile("Dock").parent_path())) {
      if (entry.path().filename().string().rfind(".quay-upload-", 0) == 0) {
        parts.push_back(entry.path().string());
      }
    }
    return parts;
  }

  std::string table_, password_;
  std::unique_ptr<TransferSite> site_;
};

TEST_P(SiteTransportTest, WholeTransferWithoutFtp) {
  FillNode(3000);
  // No FTP server is named anywhere the programs could find one.
  const std::string ftp = quay::testing::Env("QUAY_TEST_FTP");
  unsetenv("QUAY_TEST_FTP");
  site_->Start();
  const auto sync = site_->Sync("Dock", "dock", password_, {"--keep-files"});
  ASSERT_EQ(sync.exit_code, 0) << sync.output;
  EXPECT_EQ(StepText(sync.output, "outcome"), "transfer complete") << sync.output;
  EXPECT_NE(StepText(sync.output, "transport").find("the site's HTTPS"), std::string::npos);
  EXPECT_EQ(CentralCount(), 3000);
  // The schema came as the site holds it, byte for byte.
  std::string schema_copy;
  for (const auto& entry : fs::directory_iterator(site_->node_dir() / "ferrylink")) {
    if (entry.path().extension() == ".shm") schema_copy = quay::testing::ReadFile(entry.path());
  }
  EXPECT_EQ(schema_copy,
            quay::testing::ReadFile(site_->DataFile("Dock").parent_path() / "Dock.shm"));
  // The file the site imported is the node's, byte for byte, and no part of it is left over.
  const std::string node_file = NodeDataFile();
  ASSERT_FALSE(node_file.empty());
  EXPECT_EQ(quay::testing::ReadFile(site_->DataFile("Dock")), node_file);
  EXPECT_TRUE(PartFiles().empty());

  // The history knows how the file came and what it cost on the wire (compressed).
  httplib::Client client(site_->url());
  client.set_basic_auth("dock", password_.c_str());
  const auto history = client.Get("/api/history?location=Dock");
  ASSERT_TRUE(history);
  const nlohmann::json list = nlohmann::json::parse(history->body, nullptr, false);
  ASSERT_TRUE(list.is_array() && list.size() == 1) << history->body;
  EXPECT_EQ(list[0].value("transport", ""), "site") << history->body;
  const int64_t wire = list[0].value("wire_bytes", int64_t{0});
  EXPECT_GT(wire, 0) << history->body;
  EXPECT_LT(wire, static_cast<int64_t>(node_file.size()) / 2) << history->body;
  if (!ftp.empty()) setenv("QUAY_TEST_FTP", ftp.c_str(), 1);
}

TEST_P(SiteTransportTest, CutUploadsCompleteAndStoreEveryRowOnce) {
  constexpr int kRows = 60000;
  constexpr size_t kChunk = 40 << 10;
  FillNode(kRows);
  const std::string url = site_->Start();
  const int site_port = std::stoi(url.substr(url.rfind(':') + 1));
  CuttingProxy::Plan plan;
  plan.seed = GetParam() == Central::SQLite ? 3 : 5;
  CuttingProxy proxy(site_port, plan);
  const auto sync = site_->Sync(
      "Dock", "dock", password_,
      {"--site", "http://127.0.0.1:" + std::to_string(proxy.port()), "--keep-files",
       "--chunk-bytes", std::to_string(kChunk), "--retry-for", "120"});
  ASSERT_EQ(sync.exit_code, 0) << sync.output;
  EXPECT_GE(proxy.cuts(), 12) << sync.output;
  EXPECT_EQ(CentralCount(), kRows);
  EXPECT_EQ(CentralCount("COUNT(DISTINCT id)"), kRows);
  const std::string node_file = NodeDataFile();
  EXPECT_EQ(quay::testing::ReadFile(site_->DataFile("Dock")), node_file);
  // What crossed the link, API calls and re-sent parts included, against the file compressed
  // as the node compresses it.
  ChunkCompressor compressor;
  size_t compressed = 0;
  std::string piece;
  for (size_t at = 0; at < node_file.size(); at += kChunk) {
    ASSERT_TRUE(compressor.Compress(std::string_view(node_file).substr(at, kChunk), &piece));
    compressed += piece.size();
  }
  std::printf("%d cuts; %lld bytes sent to the site for a %zu-byte file, %zu compressed\n",
              proxy.cuts(), static_cast<long long>(proxy.bytes_to_site()), node_file.size(),
              compressed);
  EXPECT_LE(static_cast<double>(proxy.bytes_to_site()), 1.1 * static_cast<double>(compressed))
      << "sent " << proxy.bytes_to_site() << " for " << compressed << " compressed bytes, "
      << proxy.cuts() << " cuts";
  EXPECT_TRUE(PartFiles().empty());
}

// Two syncs of one node at once: each upload is its own until its import takes it, so the
// centre stores one whole file once, and the other is the same file ("imported before").
TEST_P(SiteTransportTest, TwoSyncsOfOneNodeAtOnceDoNotMix) {
  FillNode(20000);
  site_->Start();
  ChildProcess::Result first, second;
  std::thread other([&] { second = site_->Sync("Dock", "dock", password_, {"--chunk-bytes", "65536"}); });
  first = site_->Sync("Dock", "dock", password_, {"--chunk-bytes", "65536"});
  other.join();
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(CentralCount(), 20000);
  EXPECT_EQ(CentralCount("COUNT(DISTINCT id)"), 20000);
  EXPECT_TRUE(PartFiles().empty());
}

// A host asked to stop while an import runs lets it finish: the node hears "transfer complete"
// and every row is stored, then the host exits cleanly. Its health check needs no login.
TEST_P(SiteTransportTest, AStoppingHostFinishesTheImportInFlight) {
  if (GetParam() != Central::SQLite) GTEST_SKIP() << "the host's side, one engine is enough";
  constexpr int kRows = 150000;
  FillNode(kRows);
  site_->Start();
  httplib::Client health(site_->url());
  auto answer = health.Get("/healthz");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ok\n");

  ChildProcess::Result sync;
  std::thread node([&] { sync = site_->Sync("Dock", "dock", password_); });
  // The upload is moved into place right before its import starts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fs::file_size(site_->DataFile("Dock")) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(fs::file_size(site_->DataFile("Dock")), 0u);
  const auto stopped = site_->harborsite()->Terminate();
  node.join();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
  EXPECT_NE(stopped.output.find("draining"), std::string::npos) << stopped.output;
  ASSERT_EQ(sync.exit_code, 0) << sync.output;
  EXPECT_EQ(StepText(sync.output, "outcome"), "transfer complete") << sync.output;
  EXPECT_EQ(CentralCount(), kRows);
}

TEST(SiteHealthTest, AHostThatCannotReachItsDatabaseIsUnavailable) {
  TransferSite site("Provider=PostgreSQL;Data Source=127.0.0.1:1;Initial Catalog=quay;"
                    "User Id=quay;Password=secret-pw;");
  site.WriteServerFile();
  site.Start();
  httplib::Client health(site.url());
  const auto answer = health.Get("/healthz");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->body, "unavailable: the central database cannot be reached\n");
  // Every other route still wants a login.
  EXPECT_EQ(health.Get("/dashboard")->status, 401);
}

INSTANTIATE_TEST_SUITE_P(Centrals, SiteTransportTest,
                         ::testing::Values(Central::SQLite, Central::PostgreSQL), CentralName);

// The upload routes' refusals, one site (central SQLite).
class SiteUploadRefusalTest : public SiteTransportTest {
 protected:
  void StartSite() {
    setenv("QUAY_UPLOAD_MAX_BYTES", "1000", 1);
    setenv("QUAY_UPLOAD_EXPIRY_SECONDS", "2", 1);
    setenv("QUAY_UPLOAD_PER_ACCOUNT", "3", 1);
    const std::string url = site_->Start();
    unsetenv("QUAY_UPLOAD_MAX_BYTES");
    unsetenv("QUAY_UPLOAD_EXPIRY_SECONDS");
    unsetenv("QUAY_UPLOAD_PER_ACCOUNT");
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
  }

  std::unique_ptr<httplib::Client> As(const std::string& account) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_basic_auth(account.c_str(), password_.c_str());
    return client;
  }

  int32_t Open(const std::string& location, const std::string& account = "dock") {
    auto result = As(account)->Post("/api/InitialSchema",
                                    nlohmann::json{{"strLocation", location}}.dump(),
                                    "application/json");
    if (!result || result->status != 200) return -1;
    return nlohmann::json::parse(result->body).value("p_nCookie", -1);
  }

  // Announces `length` bytes with the digest of `digest_of`; the answer.
  httplib::Result Announce(int32_t cookie, uint64_t length, const std::string& digest_of,
                           const std::string& account = "dock") {
    return As(account)->Post(
        ("/transfer/upload?cookie=" + std::to_string(cookie)).c_str(),
        nlohmann::json{{"length", length}, {"sha256", Sha256::Hex(digest_of)}}.dump(),
        "application/json");
  }

  httplib::Result Put(const std::string& id, uint64_t offset, const std::string& body,
                      size_t plain_length, const std::string& digest_of, bool zstd = false,
                      const std::string& account = "dock") {
    httplib::Headers headers = {{kUploadOffsetHeader, std::to_string(offset)},
                                {kChunkLengthHeader, std::to_string(plain_length)},
                                {kChunkSha256Header, Sha256::Hex(digest_of)}};
    if (zstd) headers.emplace(kChunkEncodingHeader, "zstd");
    return As(account)->Put(("/transfer/upload/" + id).c_str(), headers, body,
                            "application/octet-stream");
  }

  static std::string IdOf(const httplib::Result& result) {
    return result ? nlohmann::json::parse(result->body).value("id", std::string()) : "";
  }

  int port_ = 0;
};

TEST_P(SiteUploadRefusalTest, EachRefusalHasItsStatusAndLeavesNothing) {
  if (GetParam() != Central::SQLite) GTEST_SKIP() << "one engine is enough for the routes";
  StartSite();
  const std::string file = "0123456789";
  const int32_t cookie = Open("Dock");
  ASSERT_GE(cookie, 0);

  EXPECT_EQ(Announce(cookie, 1001, file)->status, 413);             // oversize announced
  EXPECT_EQ(Announce(cookie, 10, file, "other")->status, 403);       // another account's cookie
  EXPECT_EQ(Announce(Open("Pier"), 10, file)->status, 409);          // an FTP node
  EXPECT_EQ(As("dock")->Get(("/transfer/schema?cookie=" + std::to_string(Open("Pier"))).c_str())
                ->status,
            409);
  EXPECT_EQ(As("other")->Get(("/transfer/schema?cookie=" + std::to_string(cookie)).c_str())
                ->status,
            403);

  const std::string id = IdOf(Announce(cookie, file.size(), file));
  ASSERT_TRUE(IsUploadId(id));
  ChunkCompressor compressor;
  std::string bomb;
  ASSERT_TRUE(compressor.Compress(std::string(32 << 20, '\0'), &bomb));
  struct Case {
    const char* what;
    uint64_t offset;
    std::string body;
    size_t plain_length;
    std::string digest_of;
    bool zstd;
    const char* account;
    int status;
  };
  const Case cases[] = {
      {"wrong offset", 5, "56789", 5, "56789", false, "dock", 409},
      {"wrong chunk checksum", 0, file, 10, "something else", false, "dock", 422},
      {"oversize sent", 0, file + "X", 11, file + "X", false, "dock", 413},
      {"decompression bomb", 0, bomb, 10, file, true, "dock", 413},
      {"damaged zstd", 0, "not zstd", 10, file, true, "dock", 400},
      {"another account's upload", 0, file, 10, file, false, "other", 404},
  };
  for (const Case& c : cases) {
    const auto result = Put(id, c.offset, c.body, c.plain_length, c.digest_of, c.zstd, c.account);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what << ": " << result->body;
  }
  // Nothing of them was written.
  const auto state = As("dock")->Get(("/transfer/upload/" + id).c_str());
  ASSERT_TRUE(state);
  EXPECT_EQ(nlohmann::json::parse(state->body).value("offset", -1), 0) << state->body;
  EXPECT_EQ(As("other")->Get(("/transfer/upload/" + id).c_str())->status, 404);

  // A whole-file digest that differs: the commit is refused, the upload discarded, and the
  // import of the transfer refused with nothing stored.
  const int32_t cookie2 = Open("Dock");
  const std::string id2 = IdOf(Announce(cookie2, file.size(), "abcdefghij"));
  ASSERT_TRUE(IsUploadId(id2));
  ASSERT_EQ(Put(id2, 0, file, 10, file)->status, 200);
  const auto commit = As("dock")->Post(("/transfer/upload/" + id2 + "/commit").c_str());
  EXPECT_EQ(commit->status, 422) << commit->body;
  const auto import = As("dock")->Post(
      "/api/ParseDataToStore",
      nlohmann::json{{"nCookie", cookie2}, {"strLocation", "Dock"}}.dump(), "application/json");
  EXPECT_EQ(import->status, 409) << import->body;
  EXPECT_EQ(CentralCount(), 0);
  EXPECT_EQ(quay::testing::ReadFile(site_->DataFile("Dock")), "");

  // An upload left alone expires with its part file.
  ASSERT_FALSE(PartFiles().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(As("dock")->Get(("/transfer/upload/" + id).c_str())->status, 404);
  EXPECT_TRUE(PartFiles().empty());

  // An account holds a bounded number of uploads at once.
  const int32_t cookie3 = Open("Dock");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Announce(cookie3, 10, file)->status, 200) << i;
  const auto fourth = Announce(cookie3, 10, file);
  EXPECT_EQ(fourth->status, 429) << fourth->body;
}

INSTANTIATE_TEST_SUITE_P(Centrals, SiteUploadRefusalTest, ::testing::Values(Central::SQLite),
                         CentralName);

}  // namespace
}  // namespace quay::e2e
