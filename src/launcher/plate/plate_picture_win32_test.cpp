// GDI draws the texts; the other system leaves them out.
#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/plate/plate_picture.h"
#include "launcher/plate/plate_shot.h"

namespace vn_launcher {
namespace {

using vn_sys::Colour;

// How many pixels of the rectangle have exactly this colour.
int count_in(const std::vector<std::uint8_t>& pixels, std::int32_t width, const vn_sys::Rect& rect,
             Colour colour) {
  int count = 0;
  for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
    for (std::int32_t x = rect.left; x < rect.right; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
      count += pixels[at] == colour.blue && pixels[at + 1] == colour.green &&
               pixels[at + 2] == colour.red;
    }
  }
  return count;
}

TEST(PlateTexts, DrawnInTheirRectangles) {
  const struct {
    PlateState state;
    float scale;
  } cases[] = {
      {PlateState::Installing, 1.0f}, {PlateState::Updating, 0.5f},  {PlateState::Checking, 1.5f},
      {PlateState::Starting, 4.0f},   {PlateState::RolledBack, 1.0f}, {PlateState::Offline, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name(c.state)) + " at " + std::to_string(c.scale));
    const PlateLayout layout = plate_layout(c.scale);
    const PlateText text = plate_text(sample_view(c.state), 0.4f);
    const auto pixels = render_plate(layout, text);
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_GT(count_in(*pixels, layout.width, layout.title, plate_colour::k_title), 0);
    EXPECT_GT(count_in(*pixels, layout.width, layout.detail, plate_colour::k_detail), 0);
    if (text.cancel_shown) {
      EXPECT_GT(count_in(*pixels, layout.width, layout.button, plate_colour::k_title), 0);
    }
    // Nothing of the texts spills into the space between title and detail.
    const vn_sys::Rect gap{layout.title.left, layout.title.bottom, layout.title.right,
                           layout.detail.top};
    const int gap_pixels = (gap.right - gap.left) * (gap.bottom - gap.top);
    EXPECT_EQ(count_in(*pixels, layout.width, gap, plate_colour::k_background), gap_pixels);
  }
}

// The smallest rectangle that holds every pixel of the area not in the
// background colour; empty when there is none.
vn_sys::Rect ink(const std::vector<std::uint8_t>& pixels, std::int32_t width,
                 const vn_sys::Rect& area) {
  vn_sys::Rect box{area.right, area.bottom, area.left, area.top};
  for (std::int32_t y = area.top; y < area.bottom; ++y) {
    for (std::int32_t x = area.left; x < area.right; ++x) {
      if (count_in(pixels, width, {x, y, x + 1, y + 1}, plate_colour::k_background) == 0) {
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
               std::max(box.bottom, y + 1)};
      }
    }
  }
  return box;
}

TEST(PlateTexts, AmpersandsAsThemselvesAndEllipsisAtTheEnd) {
  const PlateLayout layout = plate_layout(1.0f);
  const auto detail_ink = [&](const std::string& detail, std::int32_t left, std::int32_t right) {
    const auto pixels = render_plate(layout, {"", detail, BarMode::Empty, 0.0f, false});
    EXPECT_TRUE(pixels);
    if (!pixels) return vn_sys::Rect{};
    return ink(*pixels, layout.width, {left, layout.detail.top, right, layout.detail.bottom});
  };
  const std::int32_t left = layout.detail.left, right = layout.detail.right;

  // Read as a prefix, the ampersand would vanish and "x&y" be as wide as "xy".
  EXPECT_GE(detail_ink("x&y", left, right).right, detail_ink("xy", left, right).right + 5);

  // A detail far too long ends with an ellipsis: the last few inked columns
  // hold dots on the base line, not the full height of the letters.
  const std::string long_detail(400, 'W');
  const vn_sys::Rect whole = detail_ink(long_detail, left, right);
  ASSERT_GT(whole.bottom - whole.top, 6);
  const vn_sys::Rect end = detail_ink(long_detail, whole.right - 4, whole.right);
  EXPECT_LT(end.bottom - end.top, (whole.bottom - whole.top) / 2);
  EXPECT_GE(end.top, whole.top + (whole.bottom - whole.top) / 2);
}

}  // namespace
}  // namespace vn_launcher
