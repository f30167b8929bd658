/*
 * Checks the in-memory list and the expiry thread; no test here sets a central database. Entry
 * ages come from ManualClock, so half an hour passes by a call of Set, while WaitFor polls in real
 * time for what the thread does. Each store is declared after the Mutex and clock it borrows, so
 * it is destroyed first and its thread is joined while both still exist.
 */
#include "server/cookie_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace quay {
namespace {

using Field = CookieEntry::Field;

// A clock the test sets by hand; read by the store and by its expiry thread.
class ManualClock {
 public:
  explicit ManualClock(LocalTime start) : seconds_(0), start_(start) {}
  LocalClock Function() {
    return [this] { return AddSeconds(start_, seconds_.load()); };
  }
  void Set(int64_t secondsAfterStart) { seconds_ = secondsAfterStart; }
  LocalTime At(int64_t secondsAfterStart) const { return AddSeconds(start_, secondsAfterStart); }

 private:
  // Atomic because the expiry thread may read it through Function while the test calls Set; start_
  // does not change after construction and needs no guard.
  std::atomic<int64_t> seconds_;
  LocalTime start_;
};

LocalTime Noon() {
  LocalTime t;
  t.year = 2004;
  t.month = 3;
  t.day = 5;
  t.hour = 12;
  return t;
}

CookieEntry Entry(int32_t cookie, LocalTime created, std::u16string error = u"") {
  CookieEntry e;
  e.cookie = cookie;
  e.created = created;
  e.error = std::move(error);
  // The last digit of the cookie marks the entry, so cookie 7 gets `ftp7`; this works for cookies
  // that are not negative.
  e.ftp = u"ftp" + std::u16string(1, char16_t(u'0' + cookie % 10));
  return e;
}

// Polls every 2 ms and returns false once the limit has passed, so a thread that never purges
// fails the test instead of hanging it.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(CookieStoreTest, CookiesAreConsecutiveAndSharedByEveryStore) {
  const int32_t a = CookieStore::NextCookie();
  const int32_t b = CookieStore::NextCookie();
  // Only the step between the two is fixed: the counter belongs to the whole process, so earlier
  // tests may have moved it past 0.
  EXPECT_EQ(b, a + 1);
  EXPECT_GE(a, 0);
}

TEST(CookieStoreTest, FindCopiesTheFieldOfTheFirstMatchingEntry) {
  Mutex lock;
  CookieStore store(lock, CurrentLocalTime);
  CookieEntry e = Entry(7, Noon(), u"why");
  e.connect = u"c";
  e.schemafile = u"s";
  e.datafile = u"d";
  e.descriptor = u"desc";
  e.html = u"<table>";
  store.Add(e);
  EXPECT_EQ(store.Find(7, Field::Ftp), u"ftp7");
  EXPECT_EQ(store.Find(7, Field::Connect), u"c");
  EXPECT_EQ(store.Find(7, Field::SchemaFile), u"s");
  EXPECT_EQ(store.Find(7, Field::DataFile), u"d");
  EXPECT_EQ(store.Find(7, Field::Error), u"why");
  EXPECT_EQ(store.Find(7, Field::Descriptor), u"desc");
  EXPECT_EQ(store.Find(7, Field::Html), u"<table>");
  EXPECT_EQ(store.Find(8, Field::Ftp), std::nullopt);
}

TEST(CookieStoreTest, RemoveTakesOneEntryAndKeepsTheOrderOfTheRest) {
  Mutex lock;
  CookieStore store(lock, CurrentLocalTime);
  for (int32_t c : {1, 2, 3}) store.Add(Entry(c, Noon()));
  // Neither -1 nor an unknown cookie may take an entry away.
  store.Remove(-1);
  store.Remove(42);
  EXPECT_EQ(store.size(), 3u);
  store.Remove(2);
  EXPECT_EQ(store.size(), 2u);
  EXPECT_FALSE(store.Contains(2));
  EXPECT_TRUE(store.Contains(1));
  EXPECT_TRUE(store.Contains(3));
}

TEST(CookieStoreTest, PurgeKeepsEntriesYoungerThanThirtyMinutes) {
  ManualClock clock(Noon());
  Mutex lock;
  CookieStore store(lock, clock.Function());
  const int64_t kThirtyMinutes = 30 * 60;
  // Now is 1900 seconds after noon. Entry 1, made at second 99, is 1801 seconds old and goes;
  // entry 2, made at 101, is 1799 seconds old and stays.
  clock.Set(kThirtyMinutes + 100);
  store.Add(Entry(1, clock.At(100 - 1)));   // 30:01 old
  store.Add(Entry(2, clock.At(101)));       // 29:59 old
  store.Add(Entry(3, clock.At(100 - 60)));  // 31:00 old
  store.Add(Entry(4, clock.At(kThirtyMinutes + 100)));  // new
  EXPECT_EQ(store.PurgeExpired(), 2u);
  EXPECT_FALSE(store.Contains(1));
  EXPECT_TRUE(store.Contains(2));
  EXPECT_FALSE(store.Contains(3));
  EXPECT_TRUE(store.Contains(4));
}

TEST(CookieStoreTest, PurgeWorksAcrossMidnightAndMonthEnds) {
  LocalTime lateEvening = Noon();
  lateEvening.month = 2;
  lateEvening.day = 29;  // 2004 is a leap year
  lateEvening.hour = 23;
  lateEvening.minute = 50;
  ManualClock clock(lateEvening);
  Mutex lock;
  CookieStore store(lock, clock.Function());
  store.Add(Entry(1, clock.At(0)));
  clock.Set(29 * 60 + 59);  // 00:19:59 on 1 March
  EXPECT_EQ(store.PurgeExpired(), 0u);
  // Now 00:20:01, one second past the limit of an entry made at 23:50:00 the day before.
  clock.Set(30 * 60 + 1);
  EXPECT_EQ(store.PurgeExpired(), 1u);
}

TEST(CookieStoreTest, ExpiryThreadPurgesAtStartAndWhenWoken) {
  ManualClock clock(Noon());
  Mutex lock;
  CookieStore store(lock, clock.Function());
  clock.Set(3600);
  store.Add(Entry(1, clock.At(0)));  // an hour old before the thread starts
  store.StartExpiryThread();
  // The loop raises the count under event_lock_ and gives that lock up only by waiting, so a count
  // of 1 means the first purge is complete.
  ASSERT_TRUE(WaitFor([&] { return store.PurgeRuns() >= 1; }));
  EXPECT_FALSE(store.Contains(1));

  store.Add(Entry(2, clock.At(3600)));
  clock.Set(3600 + 31 * 60);
  // Read before Wake, so that a higher count proves a further purge. The clock already stands 31
  // minutes past the creation of entry 2, so that purge must drop it.
  const uint64_t runs = store.PurgeRuns();
  store.Wake();
  ASSERT_TRUE(WaitFor([&] { return store.PurgeRuns() > runs; }));
  EXPECT_FALSE(store.Contains(2));
  store.StopExpiryThread();
}

TEST(CookieStoreTest, StoppingReturnsPromptlyWhileTheThreadWaits) {
  Mutex lock;
  auto store = std::make_unique<CookieStore>(lock, CurrentLocalTime);
  store->StartExpiryThread();
  // Makes sure the thread has finished its first purge and gone into its wait, the state this test
  // is about.
  ASSERT_TRUE(WaitFor([&] { return store->PurgeRuns() >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  store.reset();  // the destructor sets the stop event and joins
  // Five seconds is far below the 30-second wake interval, so a stop that merely waited for the
  // timeout would normally fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quay
