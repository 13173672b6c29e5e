/*
 * Runs UniqueHandle on real event objects and asks the system after each step whether the handle
 * is still open, covering moves, scope end, release and the two values that mean nothing is held.
 */
#include "sys/handle.h"

#include <windows.h>
#include <gtest/gtest.h>

namespace vn_sys {
namespace {

// Fails for a closed handle. Handle values can be reused, so ask right after the close, before
// anything else opens one.
bool is_open_handle(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

TEST(UniqueHandle, ClosesWhatItHoldsOnce) {
  const HANDLE first_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE second_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(first_event, nullptr);
  ASSERT_NE(second_event, nullptr);
  {
    UniqueHandle first(first_event);
    UniqueHandle second(second_event);
    UniqueHandle moved(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(moved.get(), first_event);
    // Move assignment closes what the target held.
    second = std::move(moved);
    EXPECT_FALSE(is_open_handle(second_event));
    EXPECT_TRUE(is_open_handle(first_event));
  }
  EXPECT_FALSE(is_open_handle(first_event));
}

TEST(UniqueHandle, BothFailureValuesHoldNothing) {
  EXPECT_FALSE(UniqueHandle().valid());
  EXPECT_FALSE(UniqueHandle(nullptr).valid());
  // The value stays stored as given, but is_valid refuses it, so the destructor closes nothing.
  EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE).valid());
}

TEST(UniqueHandle, ReleaseHandsOver) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    UniqueHandle owner(event);
    EXPECT_EQ(owner.release(), event);
  }
  EXPECT_TRUE(is_open_handle(event));
  // The temporary owns the event just long enough to close it; its destructor then finds nullptr.
  UniqueHandle(event).reset();
  EXPECT_FALSE(is_open_handle(event));
}

}  // namespace
}  // namespace vn_sys
