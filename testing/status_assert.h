// IsOk: a Status as a GoogleTest assertion result, so that a failed check prints the
// operation's own error text: ASSERT_TRUE(testing::IsOk(store.Load(path))).
#pragma once

#include <gtest/gtest.h>

#include "shared/status.h"

namespace quay::testing {

inline ::testing::AssertionResult IsOk(const Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.message();
}

}  // namespace quay::testing
