// The plate's picture: where everything sits at a given scale, what each
// state shows, and the drawing itself. The live window and `--plate-shot`
// draw through the same routine.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "launcher/ui.h"
#include "sys/canvas.h"

namespace vn_launcher {

// Lengths in device pixels for one scale.
struct PlateLayout {
  float scale = 1;
  std::int32_t width = 0;
  std::int32_t height = 0;
  vn_sys::Rect accent;
  vn_sys::Rect title;
  vn_sys::Rect detail;
  vn_sys::Rect bar;
  vn_sys::Rect button;
};

enum class BarMode : std::uint8_t { Fraction, Pulse, Empty };

struct PlateText {
  std::string title;
  std::string detail;
  BarMode bar_mode = BarMode::Empty;
  float bar_value = 0;  // the filled fraction, or the pulse value
  bool cancel_shown = false;
};

namespace plate_colour {
inline constexpr vn_sys::Colour k_background{16, 20, 32};
inline constexpr vn_sys::Colour k_accent{255, 179, 71};
// The title's colour is also the bar's fill and the button's text.
inline constexpr vn_sys::Colour k_title{242, 244, 248};
inline constexpr vn_sys::Colour k_detail{196, 204, 222};
inline constexpr vn_sys::Colour k_border{58, 68, 92};  // the bar's and the button's
inline constexpr vn_sys::Colour k_trough{20, 24, 34};
inline constexpr vn_sys::Colour k_button_face{30, 37, 54};
inline constexpr vn_sys::Colour k_button_pressed{46, 56, 80};
inline constexpr vn_sys::Colour k_button_disabled{132, 142, 166};  // the text's
}  // namespace plate_colour

// Rounded half away from zero, saturated to 32 bits; not a number gives 0.
[[nodiscard]] std::int32_t rounded(double value);

[[nodiscard]] PlateLayout plate_layout(float scale);

// The bar's border width: the scale rounded, at least one pixel.
[[nodiscard]] std::int32_t bar_border(const PlateLayout& layout);
// The bar inside its border.
[[nodiscard]] vn_sys::Rect bar_trough(const PlateLayout& layout);
// The colour of the whole trough for a pulse value.
[[nodiscard]] vn_sys::Colour pulse_colour(float value);

// `pulse` is the pulse value the bar shows while nothing can be counted.
[[nodiscard]] PlateText plate_text(const PlateView& view, float pulse);

// Paints the whole picture. The window draws its Cancel button as a child
// window of its own, a picture on its own draws it here.
void draw_plate(vn_sys::Canvas& canvas, const PlateLayout& layout, const PlateText& text,
                bool draw_button);

// The Cancel button in `rect`: border, face (darker while pressed) and its
// word (greyed while disabled).
void draw_cancel_button(vn_sys::Canvas& canvas, const vn_sys::Rect& rect, float scale, bool pressed,
                        bool disabled);

// The picture's pixels, top row first, blue, green, red and an unused byte
// each; or "no memory device context" or "no bitmap for the plate".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> render_plate(
    const PlateLayout& layout, const PlateText& text);

}  // namespace vn_launcher
