// The end of the session as Windows brings it: the hidden window of quiet
// mode asked as the system asks it, answering for the launcher's decision.
#include <windows.h>

#include <gtest/gtest.h>

#include "launcher/session_end.h"
#include "sys/session_end.h"

namespace vn_launcher {
namespace {

TEST(SessionEndWindow, AnswersForTheLauncherAsTheSystemAsks) {
  const struct {
    LPARAM flags;
    bool at_work;
    LRESULT answer;
  } cases[] = {
      {ENDSESSION_LOGOFF, true, FALSE},
      {0, true, FALSE},
      {ENDSESSION_CLOSEAPP, true, FALSE},
      {ENDSESSION_LOGOFF, false, TRUE},
      {static_cast<LPARAM>(ENDSESSION_CRITICAL), true, TRUE},
  };
  for (const auto& c : cases) {
    std::atomic<bool> cancel{false};
    std::atomic<bool> at_work{c.at_work};
    SessionEnd session(cancel, [&] { return at_work.load(); });
    const vn_sys::SessionEndWindow hidden(session);
    const HWND window = reinterpret_cast<HWND>(hidden.window());
    if (window == nullptr) GTEST_SKIP() << "no window can be made here (under Wine: no display)";
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow()) << "top-level: the system asks it";

    DWORD_PTR answer = 2;
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, c.flags, SMTO_BLOCK, 5000, &answer));
    EXPECT_EQ(static_cast<LRESULT>(answer), c.answer) << c.flags << " " << c.at_work;
    EXPECT_TRUE(cancel.load());
    // The last moment returns once the run has stopped.
    at_work = false;
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, c.flags, SMTO_BLOCK, 5000, &answer));
  }
}

}  // namespace
}  // namespace vn_launcher
