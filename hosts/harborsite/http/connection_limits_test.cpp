// The limits' command-line options and the count of connections per address.
#include "hosts/harborsite/http/connection_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quay {
namespace {

// `known` expects a result at all, `error` a non-empty message in it. The values sit on or just
// past the ends of the ranges, such as 3601 seconds or 1001 imports, or are not plain numbers,
// such as "64 ".
TEST(ConnectionLimitsTest, OptionsSetTheirLimitOrSayWhatIsWrong) {
  struct Case {
    const char* option;
    const char* value;
    bool known;
    bool error;
  } cases[] = {
      {"--head-timeout", "2", true, false},
      {"--head-timeout", "0", true, true},
      {"--body-timeout", "x", true, true},
      {"--keep-alive-timeout", "3601", true, true},
      {"--max-body", "0", true, false},
      {"--max-body", "-1", true, true},
      {"--max-connections-per-address", "1", true, false},
      {"--max-workers", "1", true, true},
      {"--max-workers", "64 ", true, true},
      {"--max-imports", "1", true, false},
      {"--max-imports", "0", true, true},
      {"--max-imports", "1001", true, true},
      {"--listen", "127.0.0.1:1", false, false},
  };
  for (const Case& c : cases) {
    // Fresh limits for each case, so no case sees a value set by an earlier one.
    ConnectionLimits limits;
    const std::optional<Status> parsed = ParseLimitOption(c.option, c.value, limits);
    const std::string error = parsed ? parsed->message() : std::string();
    EXPECT_EQ(parsed.has_value(), c.known) << c.option;
    EXPECT_EQ(!error.empty(), c.error) << c.option << " " << c.value << ": " << error;
  }
  ConnectionLimits limits;
  const std::optional<Status> head = ParseLimitOption("--head-timeout", "2", limits);
  const std::optional<Status> body = ParseLimitOption("--max-body", "4096", limits);
  // Tests that each result exists before asking it for ok(), and stops the test if either option
  // failed.
  ASSERT_TRUE(head && head->ok() && body && body->ok());
  EXPECT_EQ(limits.head_timeout, std::chrono::seconds(2));
  EXPECT_EQ(limits.max_body_bytes, 4096u);
}

TEST(AddressSlotsTest, EachAddressHoldsItsShareAndGetsItBackOnRelease) {
  AddressSlots slots(2);
  std::vector<AddressSlots::Slot> held;
  // Growing the vector moves the Slots. A moved-from Slot has no owner, so destroying it releases
  // nothing.
  held.push_back(slots.Take("10.0.0.1"));
  held.push_back(slots.Take("10.0.0.1"));
  EXPECT_TRUE(held[0] && held[1]);
  EXPECT_FALSE(slots.Take("10.0.0.1"));
  // The temporary Slot dies at the end of this statement, which is why the count on the next line
  // is 0 again.
  EXPECT_TRUE(slots.Take("10.0.0.2"));  // given back at once
  EXPECT_EQ(slots.Count("10.0.0.2"), 0);
  // Destroys the second Slot. The count of 1 that follows also shows that the refused Take left
  // nothing behind.
  held.pop_back();
  EXPECT_EQ(slots.Count("10.0.0.1"), 1);
  EXPECT_TRUE(slots.Take("10.0.0.1"));
}

}  // namespace
}  // namespace quay
