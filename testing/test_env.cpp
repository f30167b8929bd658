/*
 * Gives tests their surroundings: server coordinates from environment variables, table names per
 * test, and files and folders on disk. The connect functions that need a server first go through
 * the check that records a skip or a failure in the running test, and their empty result tells the
 * caller to leave its body. The two folder classes undo their change in the destructor and drop
 * file system errors there.
 */
#include "testing/test_env.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quay::testing {

// getenv gives null for an unset variable, which must not reach the std::string constructor; a
// variable set to an empty value reads the same as an unset one.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool HaveEnv(const char* name) {
  if (!Env(name).empty()) return true;
  if (Env("CI") == "true") {
    ADD_FAILURE() << name << " is not set: CI must run this test against the real server "
                  << "(run it through scripts/with-test-servers)";
  } else {
    // Records a skip; the caller returns from the test body on our false.
    ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, __FILE__, __LINE__,
                                      name) = ::testing::Message();
  }
  return false;
}

std::string PostgresConnectString() {
  if (!HaveEnv("QUAY_TEST_PG")) return {};
  return Env("QUAY_TEST_PG");
}

std::string PostgresNodeConnectString() {
  if (!HaveEnv("QUAY_TEST_PG_NODE")) return {};
  return Env("QUAY_TEST_PG_NODE");
}

std::string MariaDbConnectString() {
  if (!HaveEnv("QUAY_TEST_MARIADB")) return {};
  return Env("QUAY_TEST_MARIADB");
}

std::string PostgresOdbcConnectString() {
  if (!HaveEnv("QUAY_TEST_PG_ODBC")) return {};
  return Env("QUAY_TEST_PG_ODBC");
}

std::string SqliteOdbcConnectString(const std::string& path) {
  return "Provider=ODBC;Driver=SQLite3;Database=" + path + ";";
}

std::string TestTableName(const std::string& prefix) {
  // Null unless a test is running, so SetUpTestSuite or a static initializer cannot call this.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = std::string(info->test_suite_name()) + "." + info->name();
  uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same name on every run and machine
  for (unsigned char c : test) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  std::string name = prefix + "_" + hex;
  // The prefix is cleaned too: Sales-A gives sales_a_ and the 16 hex digits.
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    c = std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
  }
  return name;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also shows here, since the stream keeps its failed state through write.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "quay-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs this writable string.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  // If this throws, the folder is unchanged and no destructor runs.
  std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

}  // namespace quay::testing
