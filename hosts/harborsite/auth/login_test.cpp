// The login throttle and the login cache, stepped by a clock of the test's own; the whole
// login path against a real account store.
#include <gtest/gtest.h>

#include <httplib.h>

#include <vector>

#include "hosts/harborsite/auth/login_cache.h"
#include "hosts/harborsite/auth/login_throttle.h"
#include "hosts/harborsite/auth/site_login.h"
#include "testing/status_assert.h"

namespace quay {
namespace {

using std::chrono::seconds;
using Clock = LoginThrottle::Clock;

// Each step drives the count up to `failure` and compares the lock that last failure brought. The
// fourth failure is the first beyond the free three and costs 1 s; the twelfth has doubled eight
// times, 256 s; the thirteenth would be 512 s and is cut to 300.
TEST(LoginThrottleTest, WrongPasswordsLockTheAccountForADoublingTime) {
  LoginThrottle throttle;  // 3 free failures per account, then 1 s, 2 s, 4 s ... up to 5 min
  Clock::time_point now{};
  struct Step {
    int failure;
    seconds locked_for;
  } steps[] = {{1, seconds(0)},    {2, seconds(0)},   {3, seconds(0)}, {4, seconds(1)},
               {5, seconds(2)},    {6, seconds(4)},   {7, seconds(8)}, {12, seconds(256)},
               {13, seconds(300)}, {40, seconds(300)}};
  int failures = 0;
  for (const Step& step : steps) {
    LoginThrottle::Failure last;
    while (failures < step.failure) {
      ASSERT_EQ(throttle.RetryAfter("ann", "10.0.0." + std::to_string(failures), now), seconds(0))
          << "failure " << failures + 1 << " came too early";
      // One address per guess: only the account's count locks.
      last = throttle.RecordFailure("ann", "10.0.0." + std::to_string(failures), now);
      ++failures;
      // The clock moves by exactly the announced lock, and the next round expects no wait: a
      // client that waits as long as it was told is let in.
      if (failures < step.failure) now += last.locked_for;
    }
    EXPECT_EQ(last.account_failures, step.failure);
    EXPECT_EQ(last.locked_for, step.locked_for) << "after failure " << step.failure;
    // The address is a fresh one, so the wait can come from the account's count alone; bob at the
    // same address has none.
    EXPECT_EQ(throttle.RetryAfter("ann", "10.9.9.9", now), step.locked_for);
    EXPECT_EQ(throttle.RetryAfter("bob", "10.9.9.9", now), seconds(0)) << "another account";
    now += step.locked_for;
  }
}

// Eleven names fail once each, so no account passes its own free failures and only the address is
// locked, for 1 s after the first failure beyond its ten. RecordSuccess is given an account and no
// address, so the address stays locked.
TEST(LoginThrottleTest, AnAddressGuessingManyNamesIsLockedAndASuccessDoesNotFreeIt) {
  LoginThrottle throttle;  // 10 free failures per address
  Clock::time_point now{};
  for (int i = 0; i < 11; ++i) throttle.RecordFailure("name" + std::to_string(i), "10.0.0.1", now);
  EXPECT_EQ(throttle.RetryAfter("someone", "10.0.0.1", now), seconds(1));
  EXPECT_EQ(throttle.RetryAfter("someone", "10.0.0.2", now), seconds(0));
  throttle.RecordSuccess("mine");
  EXPECT_EQ(throttle.RetryAfter("other", "10.0.0.1", now), seconds(1));
}

TEST(LoginThrottleTest, ARightPasswordResetsTheAccountAndOldFailuresAreForgotten) {
  LoginThrottle throttle;
  Clock::time_point now{};
  for (int i = 0; i < 3; ++i) throttle.RecordFailure("ann", "a" + std::to_string(i), now);
  throttle.RecordSuccess("ann");
  // Without the reset this would be the fourth failure in a row; a count of 1 shows that the
  // success erased the entry.
  EXPECT_EQ(throttle.RecordFailure("ann", "b", now).account_failures, 1);
  // A gap longer than the time failures are remembered makes the next one start again at 1.
  now += std::chrono::minutes(16);
  EXPECT_EQ(throttle.RecordFailure("ann", "c", now).account_failures, 1);
}

// The lifetime is open at its end: at 59 s the login is known, at exactly 60 s it is not. The
// cache holds two entries, so that the third login has to push one out.
TEST(LoginCacheTest, RemembersAVerifiedLoginForItsLifetimeOnly) {
  LoginCache cache(seconds(60), 2);
  const Clock::time_point start{};
  cache.Remember("ann", "pw", start);
  EXPECT_TRUE(cache.Known("ann", "pw", start + seconds(59)));
  EXPECT_FALSE(cache.Known("ann", "pw", start + seconds(60)));
  EXPECT_FALSE(cache.Known("ann", "pw2", start));
  EXPECT_FALSE(cache.Known("ann:", "pw", start));
  // The name's length is part of the key: "an" + "npw" is not "ann" + "pw".
  EXPECT_FALSE(cache.Known("an", "npw", start));
  // Full: the oldest goes.
  cache.Remember("bob", "x", start + seconds(1));
  // ann would have lasted until 60 s, but the cache is full, so the entry with the earliest expiry
  // goes although it is still valid.
  cache.Remember("cy", "y", start + seconds(2));
  EXPECT_FALSE(cache.Known("ann", "pw", start + seconds(3)));
  EXPECT_TRUE(cache.Known("bob", "x", start + seconds(3)));
  EXPECT_TRUE(cache.Known("cy", "y", start + seconds(3)));
}

// The cases run in order against one SiteLogin and build on each other: the accepted login fills
// the cache that the last check relies on, and the wrong password counts towards the later lock.
TEST(SiteLoginTest, ChecksCredentialsThrottlesGuessesAndLogsEachFailure) {
  AccountStore accounts;
  ASSERT_TRUE(testing::IsOk(accounts.Set("ann", "right", {"Harbor"})));
  std::vector<std::string> log;
  const SiteAccounts site_accounts(std::move(accounts));
  SiteLogin login(site_accounts, {}, [&](const std::string& line) { log.push_back(line); });
  auto basic = [](const std::string& pair) {
    const size_t colon = pair.find(':');
    return httplib::make_basic_authentication_header(pair.substr(0, colon), pair.substr(colon + 1))
        .second;
  };
  struct Case {
    std::string header;
    SiteLogin::Outcome outcome;
  } cases[] = {
      {"", SiteLogin::Outcome::Refused},
      {"Bearer x", SiteLogin::Outcome::Refused},
      {"Basic !!!", SiteLogin::Outcome::Refused},
      {basic("ann:right"), SiteLogin::Outcome::Ok},
      {basic("ann:right"), SiteLogin::Outcome::Ok},  // from the cache
      {basic("ann:wrong"), SiteLogin::Outcome::Refused},
      {basic("ann\r\nforged:wrong"), SiteLogin::Outcome::Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(login.Check(c.header, "127.0.0.1").outcome, c.outcome) << c.header;
  }
  // Four cases are refused but only two are logged: a missing, foreign or undecodable header names
  // no account and is not a guess. The first logged line shows 1 for the address, so those headers
  // were not counted against it either.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            "harborsite: failed login for account \"ann\" from 127.0.0.1 (1 in a row for the "
            "account, 1 for the address); next login allowed in 0 s");
  // The line break in the name must appear escaped; written raw, it would let a client start a log
  // line of its own.
  EXPECT_NE(log[1].find("\"ann\\r\\nforged\""), std::string::npos) << log[1];
  // Three more wrong passwords lock the account; the right one waits, unless it was verified
  // a moment ago.
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    // With the one wrong password from the table these make four failures for ann. The fourth sets
    // the lock but is itself still answered as Refused; the next attempt is the first to be
    // Throttled.
    EXPECT_EQ(login.Check(basic("ann:wrong"), address).outcome, SiteLogin::Outcome::Refused);
  }
  const SiteLogin::Result locked = login.Check(basic("ann:wrong"), "127.0.0.5");
  EXPECT_EQ(locked.outcome, SiteLogin::Outcome::Throttled);
  // Waits are rounded up to whole seconds, so even the last fraction of the 1 s lock reads as 1.
  EXPECT_GE(locked.retry_after, seconds(1));
  EXPECT_EQ(login.Check(basic("ann:right"), "127.0.0.4").outcome, SiteLogin::Outcome::Ok);
}

}  // namespace
}  // namespace quay
