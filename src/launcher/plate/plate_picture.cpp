/*
 * Turns a launcher state into a picture in three steps: plate_layout scales the fixed design to
 * pixels, plate_text picks the words and the bar's mode and value, and draw_plate paints both on a
 * canvas. render_plate runs the last step on a canvas in memory and hands back the pixels. Lengths
 * go through rounded, so edges that coincide in the design still coincide once scaled. Drawing
 * runs back to front, later fills covering earlier ones.
 */
#include "launcher/plate/plate_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "launcher/ui_text.h"

namespace vn_launcher {
namespace {

std::int32_t scaled(double value, float scale) {
  return rounded(value * static_cast<double>(scale));
}

vn_sys::Rect scaled_rect(std::int32_t left, std::int32_t top, std::int32_t right,
                         std::int32_t bottom, float scale) {
  return {scaled(left, scale), scaled(top, scale), scaled(right, scale), scaled(bottom, scale)};
}

vn_sys::Rect inset(const vn_sys::Rect& rect, std::int32_t by) {
  return {rect.left + by, rect.top + by, rect.right - by, rect.bottom - by};
}

float limited(float value) { return std::clamp(value, 0.0f, 1.0f); }

// base is the channel at value 0 and span + base the channel at 1: red runs from 20 to 242, and
// 0.4 gives 0.4 * 222 + 20 = 108.8, stored as 109.
std::uint8_t pulse_component(float value, double span, double base) {
  return static_cast<std::uint8_t>(std::clamp(std::round(span * value + base), 0.0, 255.0));
}

vn_sys::Font font(std::string_view face, std::int32_t weight, double height, float scale) {
  return {face, weight, scaled(height, scale)};
}

}  // namespace

std::int32_t rounded(double value) {
  const double r = std::round(value);  // halves away from zero
  // Must come before the cast: not a number fails both comparisons below and would reach it, and
  // converting it is undefined.
  if (std::isnan(r)) return 0;
  // The limits are tested first because converting a double outside the 32-bit range is undefined;
  // 3e9 becomes 2147483647.
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(r);
}

PlateLayout plate_layout(float scale) {
  PlateLayout layout;
  layout.scale = scale;
  layout.width = scaled(480, scale);
  layout.height = scaled(156, scale);
  layout.accent = {0, 0, scaled(4, scale), layout.height};
  // Edges are scaled, not widths: at 1.25 the title's top 18 becomes 22.5 and so 23, its bottom 52
  // becomes 65.
  layout.title = scaled_rect(28, 18, 452, 52, scale);
  layout.detail = scaled_rect(28, 54, 452, 76, scale);
  layout.bar = scaled_rect(28, 88, 452, 96, scale);
  layout.button = scaled_rect(352, 110, 452, 140, scale);
  return layout;
}

// At 1.5 this gives 2; below 0.5 the rounding gives 0 and the minimum keeps the border visible.
std::int32_t bar_border(const PlateLayout& layout) { return std::max(scaled(1, layout.scale), 1); }

vn_sys::Rect bar_trough(const PlateLayout& layout) { return inset(layout.bar, bar_border(layout)); }

vn_sys::Colour pulse_colour(float value) {
  const float v = limited(value);
  return {pulse_component(v, 222, 20), pulse_component(v, 220, 24), pulse_component(v, 214, 34)};
}

PlateText plate_text(const PlateView& view, float pulse) {
  PlateText text;
  text.title = std::string(plate_title(view.state));
  text.detail = plate_detail(view);
  switch (view.state) {
    case PlateState::Installing:
    case PlateState::Updating:
      // With a total of 0 there is no fraction to show, and the test also keeps the division below
      // from dividing by zero.
      if (view.total > 0) {
        text.bar_mode = BarMode::Fraction;
        // done is capped at total, so 40 of 30 gives 1.0 and not more.
        text.bar_value = static_cast<float>(static_cast<double>(std::min(view.done, view.total)) /
                                            static_cast<double>(view.total));
      } else {
        text.bar_mode = BarMode::Pulse;
        text.bar_value = pulse;
      }
      text.cancel_shown = true;
      break;
    case PlateState::Checking:
    case PlateState::Starting:
      text.bar_mode = BarMode::Pulse;
      text.bar_value = pulse;
      // Checking can be cancelled, Starting cannot; both pulse whatever the counts say.
      text.cancel_shown = view.state == PlateState::Checking;
      break;
    case PlateState::RolledBack:
    case PlateState::Offline: text.bar_mode = BarMode::Empty; break;
  }
  return text;
}

void draw_plate(vn_sys::Canvas& canvas, const PlateLayout& layout, const PlateText& text,
                bool draw_button) {
  using namespace plate_colour;
  const float s = layout.scale;
  canvas.fill({0, 0, layout.width, layout.height}, k_background);
  canvas.fill(layout.accent, k_accent);
  canvas.text(layout.title, text.title, font("Segoe UI Black", 900, 25, s), k_title,
              vn_sys::TextAlign::Left);
  canvas.text(layout.detail, text.detail, font("Segoe UI", 400, 16, s), k_detail,
              vn_sys::TextAlign::Left);

  canvas.fill(layout.bar, k_border);
  const vn_sys::Rect trough = bar_trough(layout);
  canvas.fill(trough, k_trough);
  switch (text.bar_mode) {
    case BarMode::Fraction: {
      const double v = limited(text.bar_value);
      // At scale 1.5 the trough spans 44 to 676, so 0.5 fills 316 of its 632 pixels, up to 360.
      const std::int32_t fill = rounded(v * (trough.right - trough.left));
      if (fill > 0) {
        canvas.fill({trough.left, trough.top, trough.left + fill, trough.bottom}, k_title);
      }
      break;
    }
    case BarMode::Pulse: canvas.fill(trough, pulse_colour(text.bar_value)); break;
    case BarMode::Empty: break;
  }

  if (draw_button && text.cancel_shown) draw_cancel_button(canvas, layout.button, s, false, false);
}

void draw_cancel_button(vn_sys::Canvas& canvas, const vn_sys::Rect& rect, float scale, bool pressed,
                        bool disabled) {
  using namespace plate_colour;
  canvas.fill(rect, k_border);
  // The same width as bar_border gives, so both frames match; the face covers the border's middle
  // and leaves only its edge.
  canvas.fill(inset(rect, std::max(1, rounded(scale))), pressed ? k_button_pressed : k_button_face);
  canvas.text(rect, "Cancel", font("Segoe UI Semibold", 600, 15, scale), disabled ? k_button_disabled : k_title,
              vn_sys::TextAlign::Centre);
}

std::expected<std::vector<std::uint8_t>, std::string> render_plate(const PlateLayout& layout,
                                                                   const PlateText& text) {
  auto pixels = vn_sys::draw_in_memory(layout.width, layout.height, [&](vn_sys::Canvas& canvas) {
    draw_plate(canvas, layout, text, true);
  });
  if (pixels) return std::move(*pixels);
  switch (pixels.error()) {
    case vn_sys::CanvasError::NoDeviceContext: return std::unexpected("no memory device context");
    // Leaves the switch for the return below, which also gives the function a result on the path
    // after it.
    case vn_sys::CanvasError::NoBitmap: break;
  }
  return std::unexpected("no bitmap for the plate");
}

}  // namespace vn_launcher
