/*
 * Tests look_at and pulse_at as plain functions: elapsed time and the cancel flag are passed in as
 * arguments, so no window, second thread or waiting is needed.
 */
#include "launcher/plate/plate_window.h"

#include <gtest/gtest.h>

namespace vn_launcher {
namespace {

using namespace std::chrono_literals;

TEST(PlateLook, ShowsTheLatestViewOnlyAfterAWhileAndNeverOverABox) {
  const PlateView installing{std::nullopt, "1.0.6-a", 5, 10, PlateState::Installing};
  const PlateView starting{std::nullopt, "1.0.6-a", 0, 0, PlateState::Starting};
  // 299 and 300 ms sit on either side of the delay. The button is decided apart from visibility:
  // at 299 ms, or under a box, the plate is hidden but button_shown is already true.
  const struct {
    std::optional<PlateView> view;
    std::chrono::milliseconds since;
    bool box, cancelled, visible, button_shown, button_enabled;
  } cases[] = {
      {std::nullopt, 5000ms, false, false, false, false, true},
      {installing, 299ms, false, false, false, true, true},
      {installing, 300ms, false, false, true, true, true},
      {installing, 5000ms, true, false, false, true, true},
      {installing, 5000ms, false, true, true, true, false},
      {starting, 5000ms, false, false, true, false, true},
  };
  for (const auto& c : cases) {
    PlateShared shared;
    if (c.view) shared.store_view(*c.view);
    // Wakes nobody: the handle is still 0 and no wake function was given.
    shared.set_box_open(c.box);
    const PlateLook look = look_at(shared, c.since, c.cancelled);
    EXPECT_FALSE(look.destroy);
    EXPECT_EQ(look.visible, c.visible) << c.since.count();
    EXPECT_EQ(look.text.has_value(), c.view.has_value());
    EXPECT_EQ(look.button_shown, c.button_shown) << c.since.count();
    EXPECT_EQ(look.button_enabled, c.button_enabled);
  }
}

TEST(PlateLook, EndedFlowDestroysTheWindow) {
  PlateShared shared;
  // With a view and 5000 ms gone the plate would be visible, so this shows that the ended flow
  // takes precedence.
  shared.store_view(PlateView{});
  shared.finish();
  EXPECT_TRUE(look_at(shared, 5000ms, false).destroy);
}

TEST(PlateLook, PulseRisesAndFallsWithinOnePeriod) {
  const struct {
    // 300 ms lies on the way up and 900 ms on the way down, with the same value; 1500 ms is 300 ms
    // into the second period.
    std::chrono::milliseconds at;
    float value;
  } cases[] = {{0ms, 0.12f}, {300ms, 0.31f}, {600ms, 0.50f}, {900ms, 0.31f}, {1200ms, 0.12f}, {1500ms, 0.31f}};
  for (const auto& c : cases) EXPECT_NEAR(pulse_at(c.at), c.value, 1e-5) << c.at.count();
}

}  // namespace
}  // namespace vn_launcher
