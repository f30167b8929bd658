// Central: which database the central site of a parameterised end-to-end test uses, the name
// it gives the test, and the connect string TransferSite takes for it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/test_env.h"

namespace quay::e2e {

enum class Central { SQLite, PostgreSQL };

inline std::string CentralName(const ::testing::TestParamInfo<Central>& info) {
  return info.param == Central::SQLite ? "SQLite" : "PostgreSQL";
}

// "" for the site's own SQLite file, or the PostgreSQL test server's string; nothing when that
// server is not configured (the test skips).
inline std::optional<std::string> CentralConnect(Central central) {
  if (central == Central::SQLite) return std::string();
  std::string connect = quay::testing::PostgresConnectString();
  if (connect.empty()) return std::nullopt;
  return connect;
}

}  // namespace quay::e2e
