/*
 * Draws rectangles and text with GDI, either onto a device context the caller owns or into a
 * bitmap in memory whose pixels are returned. Both ways go through GdiCanvas, which only borrows
 * its context. GDI objects are held by owners that delete them at the end of their scope, and
 * Selection takes them out of the context before that. The order of declarations therefore matters
 * throughout.
 */
#include "sys/canvas.h"
#include "sys/canvas_gdi_win32.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "sys/handle.h"
#include "sys/os_string.h"

namespace vn_sys {
namespace {

struct DcTraits {
  using Value = HDC;
  static Value invalid() noexcept { return nullptr; }
  static bool is_valid(Value value) noexcept { return value != nullptr; }
  // DeleteDC fits contexts made by CreateCompatibleDC; one obtained with GetDC would need
  // ReleaseDC instead.
  static void close(Value value) noexcept { DeleteDC(value); }
};
using UniqueDc = UniqueAny<DcTraits>;

// Brushes, fonts and bitmaps.
struct GdiObjectTraits {
  using Value = HGDIOBJ;
  static Value invalid() noexcept { return nullptr; }
  static bool is_valid(Value value) noexcept { return value != nullptr; }
  static void close(Value value) noexcept { DeleteObject(value); }
};
using UniqueGdiObject = UniqueAny<GdiObjectTraits>;

// Puts an object into a device context and the previous one back at the end,
// so that the object is no longer selected when its owner deletes it.
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  ~Selection() {
    // SelectObject reports failure as null or HGDI_ERROR; then there is nothing to put back.
    if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
  }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

constexpr UINT k_line_format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
// Pins the sum of the flags: 0x20 single line, 0x4 vertical centre, 0x800 no prefix and 0x8000 end
// ellipsis make 0x8824, and centring adds 1.
static_assert(k_line_format == 0x8824);
static_assert((k_line_format | DT_CENTER) == 0x8825);

COLORREF colorref(Colour colour) { return RGB(colour.red, colour.green, colour.blue); }

// No adjustment of the edges is needed, as FillRect also leaves out the right and bottom ones.
RECT to_rect(const Rect& rect) { return RECT{rect.left, rect.top, rect.right, rect.bottom}; }

class GdiCanvas final : public Canvas {
 public:
  explicit GdiCanvas(HDC dc) : dc_(dc) {}

  void fill(const Rect& rect, Colour colour) override {
    // A brush per rectangle, deleted at once: nothing is kept between drawings.
    UniqueGdiObject brush(CreateSolidBrush(colorref(colour)));
    if (!brush) return;
    const RECT r = to_rect(rect);
    FillRect(dc_, &r, static_cast<HBRUSH>(brush.get()));
  }

  void text(const Rect& rect, std::string_view utf8, const Font& font, Colour colour,
            TextAlign align) override {
    if (utf8.empty()) return;
    const std::wstring face = from_utf8(font.face);
    // The minus sign makes GDI take the height as em height; a positive value would mean cell
    // height, which includes internal leading.
    UniqueGdiObject gdi_font(CreateFontW(-font.height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE,
                                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                         CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                         face.c_str()));
    if (!gdi_font) return;
    // Declared after gdi_font so that it is destroyed first and the font is no longer selected
    // when it is deleted.
    const Selection selected(dc_, gdi_font.get());
    SetTextColor(dc_, colorref(colour));
    SetBkMode(dc_, TRANSPARENT);
    std::wstring wide = from_utf8(utf8);
    RECT r = to_rect(rect);
    const UINT format = align == TextAlign::Centre ? (k_line_format | DT_CENTER) : k_line_format;
    DrawTextW(dc_, wide.data(), static_cast<int>(wide.size()), &r, format);
  }

 private:
  HDC dc_;
};

}  // namespace

void draw_on_dc(HDC dc, const std::function<void(Canvas&)>& draw) {
  GdiCanvas canvas(dc);
  draw(canvas);
}

std::expected<std::vector<std::uint8_t>, CanvasError> draw_in_memory(
    std::int32_t width, std::int32_t height, const std::function<void(Canvas&)>& draw) {
  const UniqueDc dc(CreateCompatibleDC(nullptr));
  if (!dc) return std::unexpected(CanvasError::NoDeviceContext);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // Declared after dc, so the bitmap is deleted before the context. bits points into the bitmap's
  // own memory and is valid only as long as the bitmap.
  const UniqueGdiObject bitmap(
      CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) return std::unexpected(CanvasError::NoBitmap);

  // Rows of 32-bit pixels need no padding, so this size matches the bitmap exactly: 200 x 100
  // gives 80000 bytes.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  {
    const Selection selected(dc.get(), bitmap.get());
    GdiCanvas canvas(dc.get());
    draw(canvas);
    // GDI may still hold drawing calls in a batch; without the flush the copy below could miss the
    // last of them.
    GdiFlush();
    std::memcpy(pixels.data(), bits, pixels.size());
  }
  return pixels;
}

}  // namespace vn_sys
