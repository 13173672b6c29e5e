/*
 * Tries the lock inside one process: first the two text helpers and the error texts, then
 * take_lock on real files in a temporary folder. Most lock files are written by hand with a time
 * before or after now, and the outcome is judged by the error text or by the log lines a Capture
 * collects. An open handle on update.lock makes the taker answer busy; without one the lock is
 * taken over, whatever time it names.
 */
#include "update/lock.h"

#include <gtest/gtest.h>

#include "sys/env.h"
#include "sys/file_testing.h"
#include "update/log.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;

std::uint64_t ms_from_now(std::chrono::milliseconds offset) {
  const auto t = std::chrono::system_clock::now() + offset;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// A "time" that far ahead of now, past what a signed count of milliseconds
// holds; half a second more, so that whole seconds do not tip while the test
// runs.
std::uint64_t ms_ahead(std::uint64_t seconds) { return ms_from_now(0ms) + seconds * 1000 + 500; }

// Seconds: 2^63 ms lie below, and the farthest leaves a day below 2^64 ms
// (the tests before this one may take a while).
constexpr std::uint64_t k_far = 9'300'000'000'000'000;
// Dividing by 1000 rounds down, and the day taken off also leaves room for the extra 500 ms of
// ms_ahead, so the sum there stays below 2^64.
const std::uint64_t k_farthest = (~std::uint64_t{0} - ms_from_now(0ms)) / 1000 - 86'400;

std::string read_text(const fs::path& path) {
  auto bytes = vn_sys::read_file(path);
  return bytes ? *bytes : "(unreadable)";
}

// The two values are judged apart, and a bad one is dropped rather than bent to fit: 4294967295 is
// the largest 32-bit pid, and one more gives no pid instead of 0. A negative, fractional or quoted
// number counts as absent.
TEST(ParseLockContent, ReadsWhatHoldersWrite) {
  const struct {
    std::string text;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint64_t> time;
  } cases[] = {
      {"{\"pid\":42,\"time\":1700000000000}\n", 42, 1700000000000},
      {"{\"time\":5,\"pid\":4294967295}", 4294967295u, 5},
      {"{\"pid\":4294967296,\"time\":-1}", std::nullopt, std::nullopt},
      {"{\"pid\":1.5,\"time\":\"7\"}", std::nullopt, std::nullopt},
      {"[1,2]", std::nullopt, std::nullopt},
      {"garbage", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto content = parse_lock_content(c.text);
    EXPECT_EQ(content.pid, c.pid) << c.text;
    EXPECT_EQ(content.time_ms, c.time) << c.text;
  }
  EXPECT_EQ(lock_content(7, 99), "{\"pid\":7,\"time\":99}\n");
}

TEST(LockError, Texts) {
  // Seconds are cut, not rounded: 5999 / 1000 gives 5.
  EXPECT_EQ((LockError{LockBusy{1234, 5999ms}}.text()), "another update is running (process 1234, 5 s ago)");
  EXPECT_EQ((LockError{LockBusy{std::nullopt, 0ms}}.text()), "another update is running");
  // The largest age there is: 2^64 - 1 ms, divided by 1000 without passing through a signed type.
  EXPECT_EQ((LockError{LockBusy{7, LockAge(~std::uint64_t{0})}}.text()),
            "another update is running (process 7, 18446744073709551 s ago)");
}

std::string holder(std::string_view what) {
  return "INFO update.lock " + std::string(what) + " by process " +
         std::to_string(vn_sys::current_process_id());
}

TEST(TakeLock, WritesTheHolderLineAndReleaseDeletesIt) {
  vn_sys::testing::TempFolder root;
  {
    log::Capture capture;
    auto lock = take_lock(root.path(), 600s);
    ASSERT_TRUE(lock) << lock.error().text();
    const auto content = parse_lock_content(read_text(root.path() / "update.lock"));
    EXPECT_EQ(content.pid, vn_sys::current_process_id());
    ASSERT_TRUE(content.time_ms);
    // Both are unsigned, so the smaller is taken from the larger; the other way round would wrap
    // to a huge number.
    EXPECT_LT(*content.time_ms > ms_from_now(0ms) ? *content.time_ms - ms_from_now(0ms)
                                                  : ms_from_now(0ms) - *content.time_ms,
              60000u);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{holder("taken")});
    lock->release();
    EXPECT_FALSE(fs::exists(root.path() / "update.lock"));
    // The file is already closed, so this call returns before it logs or deletes.
    lock->release();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{holder("taken"), holder("released")}))
        << "released once, and said so once";
  }
  auto again = take_lock(root.path(), 600s);
  ASSERT_TRUE(again);
  again = take_lock(root.path() / "missing-folder", 600s);  // a failure does not release
  EXPECT_FALSE(again);
  EXPECT_FALSE(again.error().busy());
}

TEST(TakeLock, BusyWhileAnotherHandleHoldsIt) {
  vn_sys::testing::TempFolder root;
  auto first = take_lock(root.path(), 600s);
  ASSERT_TRUE(first);
  // The holder may be this very process: what counts is the first lock's open handle, which shares
  // reading, so the pid and time can be shown, but not deleting.
  const auto second = take_lock(root.path(), 600s);
  ASSERT_FALSE(second);
  ASSERT_TRUE(second.error().busy());
  EXPECT_EQ(second.error().text(),
            "another update is running (process " + std::to_string(vn_sys::current_process_id()) +
                ", 0 s ago)");
  EXPECT_TRUE(fs::exists(root.path() / "update.lock"));
}

TEST(TakeLock, BusyHolderFarInTheFutureShowsTheDistance) {
  vn_sys::testing::TempFolder root;
  const fs::path path = root.path() / "update.lock";
  vn_sys::testing::write_text(path, lock_content(4242, ms_ahead(k_far)));
  // Opened without sharing deletes, this handle plays the live holder, although the file names
  // process 4242.
  auto held = vn_sys::File::open(path, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                 vn_sys::ShareRead | vn_sys::ShareWrite);
  ASSERT_TRUE(held);
  const auto taken = take_lock(root.path(), 600s);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(),
            "another update is running (process 4242, " + std::to_string(k_far) + " s ago)");
}

TEST(TakeLock, TakesOverLocksOpenNowhere) {
  // The limit is 600 whole seconds, and the distance counts both ways: 10 min and 500 ms ahead is
  // cut to 600 s, not above the limit, while 660 s is. The times are fixed when the table is
  // built, so the cases ahead of now must be reached within their spare half second.
  const struct {
    std::string content;
    std::string warning;
  } cases[] = {
      {lock_content(4242, ms_from_now(-20min)), "WARN update.lock of process 4242 not refreshed for 1200 s: taken over"},
      {lock_content(4242, ms_from_now(-5min)), "WARN update.lock of process 4242 (refreshed 300 s ago) was open nowhere: taken over"},
      {lock_content(4242, ms_from_now(10min + 500ms)), "WARN update.lock of process 4242 (refreshed 600 s ago) was open nowhere: taken over"},
      {lock_content(4242, ms_from_now(-11min)), "WARN update.lock of process 4242 not refreshed for 660 s: taken over"},
      {lock_content(4242, ms_ahead(k_far)), "WARN update.lock of process 4242 not refreshed for " + std::to_string(k_far) + " s: taken over"},
      {lock_content(4242, ms_ahead(k_farthest)), "WARN update.lock of process 4242 not refreshed for " + std::to_string(k_farthest) + " s: taken over"},
      // No time to read: the age comes from the file, which was just written.
      {"garbage", "WARN update.lock of process none (refreshed 0 s ago) was open nowhere: taken over"},
  };
  for (const auto& c : cases) {
    vn_sys::testing::TempFolder root;
    vn_sys::testing::write_text(root.path() / "update.lock", c.content);
    log::Capture capture;
    auto lock = take_lock(root.path(), 600s);
    ASSERT_TRUE(lock) << lock.error().text();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{c.warning, holder("taken")}));
    EXPECT_EQ(parse_lock_content(read_text(root.path() / "update.lock")).pid,
              vn_sys::current_process_id());
  }
}

}  // namespace
}  // namespace vn_update
