/*
 * Checks the answers to the end of a session, the log lines that go with them and the bounded wait
 * of the last moment. The run is played by a callback that says whether it is at work, so no real
 * session or launcher is needed.
 */
#include "launcher/session_end.h"

#include <gtest/gtest.h>

#include <thread>

#include "launcher/messages.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

using namespace std::chrono_literals;
using vn_sys::SessionEndQuery;
using vn_sys::SessionEndReason;

// Every end cancels; only a run at work holds it, and never a critical end.
TEST(SessionEnd, CancelsAndHoldsOnlyWhileTheRunIsAtWork) {
  // The second value of a query is whether the end is critical. The two log-off rows let the
  // session end for different reasons: in one nothing is at work, in the other the end is critical
  // although work goes on, and so no hold is logged.
  const struct {
    SessionEndQuery query;
    bool at_work;
    bool may_end;
    std::vector<std::string> lines;
  } cases[] = {
      {{SessionEndReason::ShutDown, false}, true, false,
       {"INFO the session ends (shutdown or restart): cancelled",
        "INFO the end of the session is held until the run has stopped"}},
      {{SessionEndReason::LogOff, false}, false, true, {"INFO the session ends (log-off): cancelled"}},
      {{SessionEndReason::LogOff, true}, true, true, {"INFO the session ends (log-off, critical): cancelled"}},
      {{SessionEndReason::CloseApp, false}, true, false,
       {"INFO the session ends (an installer closes programs): cancelled",
        "INFO the end of the session is held until the run has stopped"}},
  };
  // Each case gets a fresh object, since the cancel is told once per object and a shared one would
  // log it for the first case only.
  for (const auto& c : cases) {
    std::atomic<bool> cancel{false};
    SessionEnd session(cancel, [&] { return c.at_work; });
    vn_update::log::Capture capture;
    EXPECT_EQ(session.may_end(c.query), c.may_end) << c.lines.front();
    EXPECT_TRUE(cancel.load());
    EXPECT_EQ(capture.lines(), c.lines);
    EXPECT_EQ(session.hold_reason(), messages::finishing_a_write().text);
  }
}

// Asked again (a person called a log-off off and tried once more): the
// cancel is told once, the hold each time.
TEST(SessionEnd, TellsTheCancelOnce) {
  // The flag being set already does not silence the log: whether the cancel was told is kept apart
  // from the flag.
  std::atomic<bool> cancel{true};  // Cancel pressed before
  SessionEnd session(cancel, [] { return true; });
  vn_update::log::Capture capture;
  EXPECT_FALSE(session.may_end({}));
  EXPECT_FALSE(session.may_end({}));
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"INFO the session ends (shutdown or restart): cancelled",
                                                       "INFO the end of the session is held until the run has stopped",
                                                       "INFO the end of the session is held until the run has stopped"}));
}

// The last moment waits for the run to stop, within its limit.
TEST(SessionEnd, EndingWaitsForTheRunToStopWithinTheLimit) {
  // With a limit of 400 ms, a run that stops after 100 ms ends the wait early and without a
  // warning; one that never stops uses up the limit and is warned about.
  const struct {
    std::chrono::milliseconds stops_after;  // zero: never
    bool warned;
  } cases[] = {{100ms, false}, {0ms, true}};
  for (const auto& c : cases) {
    std::atomic<bool> cancel{false};
    std::atomic<bool> at_work{true};
    SessionEnd session(cancel, [&] { return at_work.load(); }, 400ms);
    std::thread stopper([&] {
      if (c.stops_after == 0ms) return;
      std::this_thread::sleep_for(c.stops_after);
      at_work = false;
    });
    vn_update::log::Capture capture;
    const auto start = std::chrono::steady_clock::now();
    session.ending();
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_TRUE(cancel.load());
    EXPECT_GE(took, c.warned ? 400ms : c.stops_after);
    // The 300 ms bound lies below the 400 ms limit, so passing it shows that the wait ended
    // because the run stopped.
    EXPECT_LT(took, c.warned ? 5s : 300ms);
    EXPECT_EQ(capture.contains("WARN the session ends while the run is still at work"), c.warned);
  }
}

}  // namespace
}  // namespace vn_launcher
