/*
 * Takes shots into a temporary folder, reads the files back and checks them down to single bytes.
 * shoot writes and rereads a file, and Picture decodes its header fields and pixels. expect_header
 * has to pass before pixels are looked up, because Picture::at finds them through the width and
 * height in the header. The remaining tests pin exact numbers at scale 1, repeatability, replacing
 * a longer file and a missing folder.
 */
#include "launcher/plate/plate_shot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "launcher/plate/plate_picture.h"
#include "sys/file_testing.h"

namespace vn_launcher {
namespace {

using vn_sys::Colour;

// A .bmp file as written by a shot, read back.
class Picture {
 public:
  explicit Picture(std::string bytes) : bytes_(std::move(bytes)) {}

  // Reads a little-endian number of up to 4 bytes. It goes from the last byte down, so the first
  // one ends up lowest: the bytes 54, 0 give 0 << 8 | 54 = 54.
  [[nodiscard]] std::uint32_t field(std::size_t offset, std::size_t size) const {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | byte(offset + i);
    return value;
  }
  [[nodiscard]] std::int32_t width() const { return static_cast<std::int32_t>(field(18, 4)); }
  [[nodiscard]] std::int32_t height() const { return static_cast<std::int32_t>(field(22, 4)); }
  // The pixel at x, y counted from the top left, as the picture shows it.
  [[nodiscard]] Colour at(std::int32_t x, std::int32_t y) const {
    // Rows are stored from the bottom up, so y is flipped: in a 480 by 156 picture the top left
    // pixel is number 155 * 480 = 74,400, at offset 54 + 297,600.
    const std::size_t stored = static_cast<std::size_t>(height() - 1 - y) * width() + x;
    const std::size_t offset = 54 + stored * 4;
    // The file holds blue, green, red; Colour takes red first.
    return {byte(offset + 2), byte(offset + 1), byte(offset)};
  }
  [[nodiscard]] std::uint8_t byte(std::size_t offset) const {
    // at() throws past the end, so a file that is too short fails the test instead of giving stray
    // values.
    return static_cast<std::uint8_t>(bytes_.at(offset));
  }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Returns a value, which rules out ASSERT here: an unreadable file is recorded as a failure and
// comes back as an empty string.
std::string shoot(const vn_sys::fs::path& path, PlateState state, float scale) {
  EXPECT_EQ(plate_shot(path.native(), state, scale), ExitCode::Done);
  const auto bytes = vn_sys::read_file(path);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text());
  return bytes.value_or("");
}

// The ASSERT leaves just this function, so a caller that goes on to read pixels must check
// HasFatalFailure first. A 480 by 156 picture has 299,520 pixel bytes and a file of 299,574.
void expect_header(const Picture& picture, std::int32_t width, std::int32_t height) {
  const std::uint32_t pixel_bytes = static_cast<std::uint32_t>(width * height * 4);
  ASSERT_EQ(picture.bytes().size(), 54 + pixel_bytes);
  EXPECT_EQ(picture.bytes().substr(0, 2), "BM");
  const struct {
    std::size_t offset, size;
    std::uint32_t value;
  } fields[] = {
      {2, 4, 54 + pixel_bytes}, {6, 4, 0},  {10, 4, 54}, {14, 4, 40},
      {18, 4, static_cast<std::uint32_t>(width)}, {22, 4, static_cast<std::uint32_t>(height)},
      {26, 2, 1}, {28, 2, 32}, {30, 4, 0}, {34, 4, pixel_bytes}, {38, 4, 3780}, {42, 4, 3780},
      {46, 4, 0}, {50, 4, 0},
  };
  for (const auto& f : fields) EXPECT_EQ(picture.field(f.offset, f.size), f.value) << f.offset;
}

// The colours along the middle row of the trough, left to right.
void expect_bar(const Picture& picture, const PlateLayout& layout, PlateState state) {
  const vn_sys::Rect trough = bar_trough(layout);
  const std::int32_t width = trough.right - trough.left;
  const std::int32_t y = (trough.top + trough.bottom) / 2;
  EXPECT_EQ(picture.at(layout.bar.left, layout.bar.top), plate_colour::k_border);
  EXPECT_EQ(picture.at(layout.bar.right - 1, layout.bar.bottom - 1), plate_colour::k_border);
  // Filled pixels for the counted states; the whole trough in one colour for the others.
  std::int32_t filled = 0;
  Colour rest = plate_colour::k_trough;
  switch (state) {
    // Same fractions as in sample_view. With a trough 422 wide, Installing fills 167 pixels (167.4
    // rounded) and Updating 147 (146.6 rounded).
    case PlateState::Installing: filled = rounded(12.3 / 31.0 * width); break;
    case PlateState::Updating: filled = rounded(4.1 / 11.8 * width); break;
    case PlateState::Checking:
    // No counts in these states: the trough has the single shade that belongs to the shot's fixed
    // pulse, so a change to k_shot_pulse changes these numbers too.
    case PlateState::Starting: rest = {109, 112, 120}; break;
    case PlateState::RolledBack:
    case PlateState::Offline: break;
  }
  for (std::int32_t x = 0; x < width; ++x) {
    // ASSERT stops at the first wrong pixel; a shifted bar would otherwise report one failure for
    // each column.
    ASSERT_EQ(picture.at(trough.left + x, y), x < filled ? plate_colour::k_title : rest) << x;
  }
}

TEST(PlateShot, EveryStateAtEveryScale) {
  const float scales[] = {0.5f, 1.0f, 1.5f, 4.0f};
  const struct {
    PlateState state;
    bool button;
  } states[] = {
      {PlateState::Installing, true}, {PlateState::Updating, true},
      {PlateState::Checking, true},   {PlateState::Starting, false},
      {PlateState::RolledBack, false}, {PlateState::Offline, false},
  };
  const vn_sys::testing::TempFolder folder;
  for (const float scale : scales) {
    for (const auto& c : states) {
      SCOPED_TRACE(std::string(name(c.state)) + " at " + std::to_string(scale));
      const PlateLayout layout = plate_layout(scale);
      const Picture picture(shoot(folder / "shot.bmp", c.state, scale));
      // Scale 0.5 gives 240 by 78 and scale 4 gives 1920 by 624.
      expect_header(picture, rounded(480.0 * scale), rounded(156.0 * scale));
      // Stops before pixels are read from a picture of the wrong size. It also catches a fatal
      // failure that expect_bar left in the round before.
      if (HasFatalFailure()) return;

      const std::int32_t w = picture.width(), h = picture.height();
      EXPECT_EQ(picture.at(0, 0), plate_colour::k_accent);
      // Right edges are exclusive: right - 1 is the last accent column and right the first of the
      // background.
      EXPECT_EQ(picture.at(layout.accent.right - 1, h - 1), plate_colour::k_accent);
      EXPECT_EQ(picture.at(layout.accent.right, h - 1), plate_colour::k_background);
      EXPECT_EQ(picture.at(w - 1, 0), plate_colour::k_background);
      EXPECT_EQ(picture.at(w - 1, h - 1), plate_colour::k_background);
      expect_bar(picture, layout, c.state);

      const std::int32_t b = bar_border(layout);
      const vn_sys::Rect& button = layout.button;
      // In a state without Cancel the button's place must be plain background, so the same four
      // points are checked against that colour.
      const auto border = c.button ? plate_colour::k_border : plate_colour::k_background;
      const auto face = c.button ? plate_colour::k_button_face : plate_colour::k_background;
      EXPECT_EQ(picture.at(button.left, button.top), border);
      EXPECT_EQ(picture.at(button.right - 1, button.bottom - 1), border);
      // One border width in from the corner is the first pixel of the face.
      EXPECT_EQ(picture.at(button.left + b, button.top + b), face);
      EXPECT_EQ(picture.at(button.right - 1 - b, button.bottom - 1 - b), face);

      // Rows are stored from the bottom up: first the bottom-left pixel
      // (accent), last the top-right one (background); every fourth byte 255.
      const std::string& bytes = picture.bytes();
      // Compared as raw bytes, without the row flip and colour swap that Picture::at applies.
      EXPECT_EQ(bytes.substr(54, 4), "\x47\xB3\xFF\xFF");
      EXPECT_EQ(bytes.substr(bytes.size() - 4), "\x20\x14\x10\xFF");
      // 57 is the fourth byte of the first pixel: 54 + 3.
      for (std::size_t at = 57; at < bytes.size(); at += 4) {
        ASSERT_EQ(picture.byte(at), 255) << at;
      }
    }
  }
}

TEST(PlateShot, InstallingAtScaleOne) {
  const vn_sys::testing::TempFolder folder;
  const Picture picture(shoot(folder / "installing.bmp", PlateState::Installing, 1.0f));
  EXPECT_EQ(picture.bytes().size(), 299'574u);
  std::int32_t filled = 0;
  // At scale 1 the trough covers columns 29 to 450, 422 in all, and 12.3 / 31.0 of that is 167.4,
  // so 167 are filled. The numbers are written out rather than taken from the layout, so a layout
  // that moves by mistake shows up here.
  for (std::int32_t x = 29; x < 451; ++x) filled += picture.at(x, 92) == plate_colour::k_title;
  EXPECT_EQ(filled, 167);
  // Columns 195 and 196: the last filled one and the first empty one.
  EXPECT_EQ(picture.at(29 + 166, 92), plate_colour::k_title);
  EXPECT_EQ(picture.at(29 + 167, 92), plate_colour::k_trough);
}

// Two file names, so each picture is read from its own file. Equal bytes show that nothing such as
// the time of drawing gets into a shot.
TEST(PlateShot, SameShotSameBytes) {
  const vn_sys::testing::TempFolder folder;
  for (const float scale : {1.0f, 1.5f}) {
    EXPECT_EQ(shoot(folder / "first.bmp", PlateState::Updating, scale),
              shoot(folder / "second.bmp", PlateState::Updating, scale));
  }
}

TEST(PlateShot, ReplacesAnExistingFile) {
  const vn_sys::testing::TempFolder folder;
  // Longer than the 299,574 bytes of the shot: without truncation the old tail would remain and
  // the size would be wrong.
  vn_sys::testing::write_text(folder / "shot.bmp", std::string(400'000, 'x'));
  EXPECT_EQ(shoot(folder / "shot.bmp", PlateState::Offline, 1.0f).size(), 299'574u);
}

TEST(PlateShot, MissingFolderLeavesNothing) {
  const vn_sys::testing::TempFolder folder;
  EXPECT_EQ(plate_shot((folder / "missing" / "shot.bmp").native(), PlateState::Offline, 1.0f),
            ExitCode::BadArguments);
  // The missing folder must not be created on the way, and nothing else may be left beside it.
  EXPECT_FALSE(vn_sys::file_info(folder / "missing"));
  const auto listed = vn_sys::list_folder(folder.path());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace vn_launcher
