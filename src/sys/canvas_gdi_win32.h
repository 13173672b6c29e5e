// The canvas over a GDI device context, for the window's own painting.
#pragma once

#include <windows.h>

#include <functional>

#include "sys/canvas.h"

namespace vn_sys {

// Draws through `draw` onto `dc` (a memory context: text is drawn on a
// transparent background).
void draw_on_dc(HDC dc, const std::function<void(Canvas&)>& draw);

}  // namespace vn_sys
