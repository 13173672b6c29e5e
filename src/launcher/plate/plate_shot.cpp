/*
 * Draws one sample state in memory and writes it out as a bitmap file. plate_shot calls
 * write_shot, which derives the layout from the scale and the texts from sample_view, then
 * renders, encodes and saves. The first step that fails hands its error text back, and plate_shot
 * prints it and turns it into the exit code.
 */
#include "launcher/plate/plate_shot.h"

#include <expected>
#include <filesystem>
#include <string>

#include "launcher/plate/bmp_file.h"
#include "launcher/plate/plate_picture.h"
#include "sys/console.h"
#include "sys/file.h"

namespace vn_launcher {
namespace {

// The bar stands still in a picture; this is where it stands.
constexpr float k_shot_pulse = 0.4f;

std::expected<void, std::string> write_shot(const vn_sys::OsString& path, PlateState state,
                                            float scale) {
  const PlateLayout layout = plate_layout(scale);
  const auto pixels = render_plate(layout, plate_text(sample_view(state), k_shot_pulse));
  if (!pixels) return std::unexpected(pixels.error());
  const std::string bytes = bmp_bytes(layout.width, layout.height, *pixels);
  // Opened after rendering has succeeded, so a failed render leaves a file already at this path as
  // it was.
  auto file = vn_sys::File::open(std::filesystem::path(path), vn_sys::Access::Write,
                                 vn_sys::Disposition::CreateAlways, vn_sys::ShareRead);
  if (!file) return std::unexpected(file.error().text());
  if (auto written = file->write_all(bytes.data(), bytes.size()); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

}  // namespace

PlateView sample_view(PlateState state) {
  const std::string new_version = "1.0.6-abc1234";
  const std::string old_version = "1.0.5-1132cab";
  switch (state) {
    // 12.3 of 31.0 million bytes puts the bar at about 40 percent; the shot tests compute their
    // expected widths from the same figures.
    case PlateState::Installing: return {std::nullopt, new_version, 12'300'000, 31'000'000, state};
    case PlateState::Updating: return {old_version, new_version, 4'100'000, 11'800'000, state};
    case PlateState::Checking:
    case PlateState::Starting: return {std::nullopt, new_version, 0, 0, state};
    case PlateState::RolledBack: return {std::nullopt, old_version, 0, 0, state};
    // Leaves the switch for the return below, which gives no versions and no counts.
    case PlateState::Offline: break;
  }
  return {std::nullopt, std::nullopt, 0, 0, state};
}

ExitCode plate_shot(const vn_sys::OsString& path, PlateState state, float scale) {
  const auto written = write_shot(path, state, scale);
  if (written) return ExitCode::Done;
  vn_sys::write_stdout("the plate could not be drawn into " + vn_sys::to_utf8_lossy(path) + ": " +
                       written.error() + "\n");
  return ExitCode::BadArguments;
}

}  // namespace vn_launcher
