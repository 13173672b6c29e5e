/*
 * Checks the plate without a window: rounding and layout as plain numbers, the words and bar mode
 * per state, the pulse colour, and the drawing through RecordingCanvas, which turns each call into
 * a line of text. The tests are tables of inputs and wanted results, and a failure names its row.
 * The title, detail, bar and button rectangles are written out, so a change to the design or the
 * rounding must be followed here by hand.
 */
#include "launcher/plate/plate_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace vn_launcher {
namespace {

using vn_sys::Colour;
using vn_sys::Rect;

constexpr std::int32_t k_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t k_min = std::numeric_limits<std::int32_t>::min();

// The halves are chosen to tell roundings apart: 2.5 must give 3, where rounding to even gives 2,
// and -2.5 must give -3, where rounding halves up gives -2. 3e9 lies beyond 32 bits, and infinity
// saturates the same way.
TEST(PlateLayout, RoundsHalfAwayFromZeroAndSaturates) {
  const struct {
    double value;
    std::int32_t result;
  } cases[] = {
      {0.5, 1},         {-0.5, -1},      {1.49, 1},     {2.5, 3},
      {-2.5, -3},       {67.5, 68},      {3e9, k_max},  {-3e9, k_min},
      {std::numeric_limits<double>::infinity(), k_max}, {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rounded(c.value), c.result) << c.value;
}

TEST(PlateLayout, EveryLengthScaled) {
  // The fractional scales test the rounding: at 1.25 the detail's top is 54 * 1.25 = 67.5, so 68,
  // and the button's top 137.5, so 138. At 0.5 the border is half a pixel and rounds to 1.
  const struct {
    float scale;
    std::int32_t width, height, border;
    Rect title, detail, bar, button;
  } cases[] = {
      {0.5f, 240, 78, 1, {14, 9, 226, 26}, {14, 27, 226, 38}, {14, 44, 226, 48},
       {176, 55, 226, 70}},
      {1.0f, 480, 156, 1, {28, 18, 452, 52}, {28, 54, 452, 76}, {28, 88, 452, 96},
       {352, 110, 452, 140}},
      {1.25f, 600, 195, 1, {35, 23, 565, 65}, {35, 68, 565, 95}, {35, 110, 565, 120},
       {440, 138, 565, 175}},
      {1.5f, 720, 234, 2, {42, 27, 678, 78}, {42, 81, 678, 114}, {42, 132, 678, 144},
       {528, 165, 678, 210}},
      {4.0f, 1920, 624, 4, {112, 72, 1808, 208}, {112, 216, 1808, 304}, {112, 352, 1808, 384},
       {1408, 440, 1808, 560}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    const PlateLayout layout = plate_layout(c.scale);
    EXPECT_EQ(layout.scale, c.scale);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    EXPECT_EQ(bar_border(layout), c.border);
    EXPECT_EQ(layout.accent, (Rect{0, 0, rounded(4.0 * c.scale), c.height}));
    EXPECT_EQ(layout.title, c.title);
    EXPECT_EQ(layout.detail, c.detail);
    EXPECT_EQ(layout.bar, c.bar);
    EXPECT_EQ(layout.button, c.button);
    // The trough follows from the wanted bar and border: at 1.5 a bar from 42 to 678 leaves 44 to
    // 676.
    EXPECT_EQ(bar_trough(layout), (Rect{c.bar.left + c.border, c.bar.top + c.border,
                                        c.bar.right - c.border, c.bar.bottom - c.border}));
  }
}

TEST(PlateText, BarAndButtonByState) {
  // Updating with 40 of 30 must stop at a full bar, and Checking with 5 of 10 must still pulse
  // though its detail line shows the counts. 0.7 is the pulse passed in below, so it must come
  // back where the bar pulses.
  const struct {
    PlateState state;
    std::uint64_t done, total;
    BarMode mode;
    float value;
    bool cancel;
    const char* detail;
  } cases[] = {
      {PlateState::Installing, 12'300'000, 31'000'000, BarMode::Fraction,
       static_cast<float>(12.3 / 31.0), true, "Varnel 1.0.6 · 12.3 of 31.0 MB"},
      {PlateState::Installing, 0, 0, BarMode::Pulse, 0.7f, true, "Varnel 1.0.6"},
      {PlateState::Updating, 40, 30, BarMode::Fraction, 1.0f, true,
       "1.0.5 → 1.0.6 · 0.0 of 0.0 kB"},
      {PlateState::Updating, 0, 0, BarMode::Pulse, 0.7f, true, "1.0.5 → 1.0.6"},
      {PlateState::Checking, 5, 10, BarMode::Pulse, 0.7f, true, "Varnel 1.0.6 · 0.0 of 0.0 kB"},
      {PlateState::Starting, 0, 0, BarMode::Pulse, 0.7f, false, "Varnel 1.0.6"},
      {PlateState::RolledBack, 0, 0, BarMode::Empty, 0.0f, false, "Varnel 1.0.6 is back."},
      {PlateState::Offline, 0, 0, BarMode::Empty, 0.0f, false, "Check your internet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.state));
    const PlateText text =
        plate_text({"1.0.5-1132cab", "1.0.6-abc1234", c.done, c.total, c.state}, 0.7f);
    EXPECT_EQ(text.title, plate_title(c.state));
    EXPECT_EQ(text.detail, c.detail);
    EXPECT_EQ(text.bar_mode, c.mode);
    // draw_plate ignores the value of an empty bar, so it is left open here.
    if (c.mode != BarMode::Empty) {
      EXPECT_EQ(text.bar_value, c.value);
    }
    EXPECT_EQ(text.cancel_shown, c.cancel);
  }
}

TEST(PlateText, PulseRunsFromTroughToFill) {
  // 0.4 is worked out per channel: 108.8, 112 and 119.6 round to 109, 112 and 120. -3 and 7 must
  // give the same colours as 0 and 1.
  const struct {
    float value;
    Colour colour;
  } cases[] = {
      {0.0f, plate_colour::k_trough}, {1.0f, plate_colour::k_title}, {0.4f, {109, 112, 120}},
      {-3.0f, plate_colour::k_trough}, {7.0f, plate_colour::k_title},
  };
  for (const auto& c : cases) EXPECT_EQ(pulse_colour(c.value), c.colour) << c.value;
}

// Writes down every call, so that the order of drawing shows.
class RecordingCanvas final : public vn_sys::Canvas {
 public:
  // Rectangle, then the colour in hex digits, as in "fill 0,0,6,234 #FFB347".
  void fill(const Rect& r, Colour c) override { calls.push_back("fill " + rect(r) + colour(c)); }
  void text(const Rect& r, std::string_view utf8, const vn_sys::Font& font, Colour c,
            vn_sys::TextAlign align) override {
    calls.push_back("text " + rect(r) + colour(c) + " '" + std::string(utf8) + "' " +
                    std::string(font.face) + " " + std::to_string(font.weight) + " " +
                    std::to_string(font.height) +
                    (align == vn_sys::TextAlign::Centre ? " centre" : " left"));
  }
  std::vector<std::string> calls;

 private:
  static std::string rect(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
  }
  static std::string colour(Colour c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, " #%02X%02X%02X", c.red, c.green, c.blue);
    return hex;
  }
};

TEST(DrawPlate, StepsInOrder) {
  const PlateText installing{"Installing Varnel", "Varnel 1.0.6", BarMode::Fraction, 0.5f, true};
  // The calls common to the rows, at scale 1.5: background, accent, title, detail, bar border,
  // trough. The title's font height is 25 * 1.5 = 37.5, so 38.
  const std::vector<std::string> head = {
      "fill 0,0,720,234 #101420",
      "fill 0,0,6,234 #FFB347",
      "text 42,27,678,78 #F2F4F8 'Installing Varnel' Segoe UI Black 900 38 left",
      "text 42,81,678,114 #C4CCDE 'Varnel 1.0.6' Segoe UI 400 24 left",
      "fill 42,132,678,144 #3A445C",
      "fill 44,134,676,142 #141822",
  };
  // Half a trough: 44 + 632 / 2 = 360.
  const std::string fill = "fill 44,134,360,142 #F2F4F8";
  const std::vector<std::string> button = {
      "fill 528,165,678,210 #3A445C",
      "fill 530,167,676,208 #1E2536",
      "text 528,165,678,210 #F2F4F8 'Cancel' Segoe UI Semibold 600 23 centre",
  };
  // tail is what follows the head. The button needs both draw_button and cancel_shown, so either
  // one false leaves it out. A fraction of 0.0 must draw no fill at all, 1.5 is held to the full
  // width, and the empty bar's 0.9 must leave no trace.
  const struct {
    const char* what;
    PlateText text;
    bool draw_button;
    std::vector<std::string> tail;
  } cases[] = {
      {"with button", installing, true, {fill, button[0], button[1], button[2]}},
      {"window draws its own button", installing, false, {fill}},
      {"no cancel", {"Installing Varnel", "Varnel 1.0.6", BarMode::Fraction, 0.5f, false}, true,
       {fill}},
      {"pulse", {"Installing Varnel", "Varnel 1.0.6", BarMode::Pulse, 0.4f, false}, true,
       {"fill 44,134,676,142 #6D7078"}},
      {"empty fraction", {"Installing Varnel", "Varnel 1.0.6", BarMode::Fraction, 0.0f, false},
       true, {}},
      {"full fraction", {"Installing Varnel", "Varnel 1.0.6", BarMode::Fraction, 1.5f, false},
       true, {"fill 44,134,676,142 #F2F4F8"}},
      {"empty bar", {"Installing Varnel", "Varnel 1.0.6", BarMode::Empty, 0.9f, false}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingCanvas canvas;
    draw_plate(canvas, plate_layout(1.5f), c.text, c.draw_button);
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    // Compares the whole list, so a missing, extra or swapped call fails.
    EXPECT_EQ(canvas.calls, expected);
  }
}

}  // namespace
}  // namespace vn_launcher
