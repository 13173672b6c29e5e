// GDI draws the texts; the other system leaves them out.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vn_launcher
