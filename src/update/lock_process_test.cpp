// The lock between real processes: a live holder keeps it, a killed one
// leaves a lock that the next taker takes over.
#include <gtest/gtest.h>

#include "lock_holder_process.h"
#include "sys/file_testing.h"
#include "update/lock.h"
#include "update/log.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;

TEST(LockBetweenProcesses, LiveHolderKeepsItKilledHolderLosesIt) {
  vn_sys::testing::TempFolder root;
  vn_sys::Process holder = start_lock_holder(root.path());
  ASSERT_TRUE(holder.is_open());

  const auto start = std::chrono::steady_clock::now();
  const auto busy = take_lock(root.path(), 600s);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().busy());
  // take_lock answers busy at the first refused delete instead of using up its 3 s of retries; a
  // limit of 2 s tells the two apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a live holder is found at once";
  const std::string prefix = "another update is running (process " + std::to_string(holder.id()) + ", ";
  EXPECT_EQ(busy.error().text().substr(0, prefix.size()), prefix);

  ASSERT_TRUE(holder.kill());
  // The holder has to be gone before the next take: while its handle on update.lock is open the
  // delete is refused, and take_lock would answer busy again.
  ASSERT_TRUE(holder.wait());
  log::Capture capture;
  auto lock = take_lock(root.path(), 600s);
  ASSERT_TRUE(lock) << lock.error().text();
  // The take-over warning, then the "taken" line of this process.
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_TRUE(capture.contains("WARN update.lock of process " + std::to_string(holder.id()) +
                               " (refreshed "));
  EXPECT_TRUE(capture.contains(" s ago) was open nowhere: taken over"));
  lock->release();
  EXPECT_FALSE(std::filesystem::exists(root.path() / "update.lock"));
}

}  // namespace
}  // namespace vn_update
