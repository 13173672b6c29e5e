/*
 * Checks PlateUi and PlateShared with no window and no real box. Fixture plugs in recorders:
 * wake-ups go to `wakes`, boxes to `boxes` with one fixed answer, and progress text to `lines`. A
 * test sets a window handle where wake-ups matter, calls the interface and compares the records.
 */
#include "launcher/plate/plate_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/messages.h"

namespace vn_launcher {
namespace {

struct Box {
  std::string text;
  bool warning_sound;
  vn_sys::BoxKind kind;
  bool box_open_meanwhile;
};

// A plate whose boxes are recorded and answered with `answer`.
struct Fixture {
  // The callbacks hold `this`, so a Fixture must stay where it was built and not be copied.
  // `shared` is declared before `ui` because `ui` is built from it.
  explicit Fixture(bool answer = true)
      : shared(std::make_shared<PlateShared>([this](std::uintptr_t w) { wakes.push_back(w); })),
        ui(
            shared,
            [this, answer](std::string_view text, bool sound, vn_sys::BoxKind kind) {
              // Reads the flag while the box is up, which shows that it was set before the box
              // function ran.
              boxes.push_back({std::string(text), sound, kind, shared->box_open()});
              return answer;
            },
            [this](std::string_view line) { lines += line; }) {}

  std::vector<std::uintptr_t> wakes;
  std::vector<Box> boxes;
  std::string lines;
  std::shared_ptr<PlateShared> shared;
  PlateUi ui;
};

TEST(PlateUi, ANoteShowsNothing) {
  Fixture f;
  // With a handle set, a box opened by mistake would also show up as a wake-up.
  f.shared->set_window(7);
  f.ui.tell(messages::up_to_date("1.0.6-abc1234"));
  EXPECT_TRUE(f.boxes.empty());
  EXPECT_TRUE(f.wakes.empty());
}

TEST(PlateUi, BoxesByLevelAndOperation) {
  using K = vn_sys::BoxKind;
  // Boxes answer false here, so retry and confirm must pass a refusal on.
  Fixture f(false);
  f.ui.tell(messages::removed());
  f.ui.tell(messages::files_not_right());
  EXPECT_FALSE(f.ui.retry(messages::close_to_finish()));
  EXPECT_FALSE(f.ui.confirm(messages::cannot_install("Z", "no room")));
  // Fatal, because the loop below indexes `expected`, which has four entries, by the number of
  // boxes.
  ASSERT_EQ(f.boxes.size(), 4u);
  const struct {
    bool sound;
    K kind;
  } expected[] = {{false, K::Ok}, {true, K::Ok}, {false, K::RetryCancel}, {true, K::YesNo}};
  for (std::size_t i = 0; i < f.boxes.size(); ++i) {
    EXPECT_EQ(f.boxes[i].warning_sound, expected[i].sound) << f.boxes[i].text;
    EXPECT_EQ(f.boxes[i].kind, expected[i].kind) << f.boxes[i].text;
    EXPECT_TRUE(f.boxes[i].box_open_meanwhile) << f.boxes[i].text;
  }
  EXPECT_EQ(f.boxes[0].text, "Varnel is removed.");
  EXPECT_FALSE(f.shared->box_open());
}

TEST(PlateUi, AnswersComeFromTheBox) {
  Fixture yes(true);
  EXPECT_TRUE(yes.ui.retry(messages::close_to_finish()));
  EXPECT_TRUE(yes.ui.confirm(messages::remove_question()));
}

TEST(PlateUi, WakesTheWindowAroundEveryBox) {
  Fixture f;
  f.ui.tell(messages::removed());  // no window yet: nobody to wake
  EXPECT_TRUE(f.wakes.empty());
  f.shared->set_window(42);
  EXPECT_TRUE(f.ui.confirm(messages::remove_question()));
  // One wake-up when the flag is set before the box and one when it is cleared after it.
  EXPECT_EQ(f.wakes, (std::vector<std::uintptr_t>{42, 42}));
}

TEST(PlateUi, ProgressGoesToTheSharedState) {
  Fixture f;
  EXPECT_EQ(f.shared->view(), std::nullopt);
  const PlateView view{"1.0.5-1132cab", "1.0.6-abc1234", 4'100'000, 11'800'000,
                       PlateState::Updating};
  f.ui.progress(view);
  EXPECT_EQ(f.shared->view(), view);
  // The same view a second time adds no line: `lines` holds the text once. The line cuts the
  // versions at the dash and shows 4,100,000 bytes as 4.1 MB.
  f.ui.progress(view);
  EXPECT_EQ(f.lines, "Updating Varnel \u00B7 1.0.5 \u2192 1.0.6 \u00B7 4.1 of 11.8 MB\n");
}

TEST(PlateShared, FinishWakesAWindowThatExists) {
  std::vector<std::uintptr_t> wakes;
  PlateShared shared([&](std::uintptr_t w) { wakes.push_back(w); });
  EXPECT_FALSE(shared.finished());
  shared.set_window(9);
  shared.finish();
  EXPECT_TRUE(shared.finished());
  // Exactly one wake-up, from finish; setting the handle posts none.
  EXPECT_EQ(wakes, std::vector<std::uintptr_t>{9});
}

}  // namespace
}  // namespace vn_launcher
