// The plate's window: a borderless popup, centred on the screen, with one
// owner-drawn push button, updated by a 50 ms timer and woken from other
// threads. What it shows and decides is its client's; this layer only talks
// to the window system. Systems without one have no plate window.
#pragma once

#include <cstdint>

#include "sys/canvas.h"
#include "sys/session_end.h"

namespace vn_sys {

// What the window should look like after an update.
struct WindowLook {
  bool destroy = false;  // the work is over: the window goes, the loop ends
  bool visible = false;
  bool button_shown = false;
  bool button_enabled = true;
};

// Sizes in device pixels for one scale (the window's DPI / 96).
struct WindowGeometry {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Rect button;
};

class PlateWindowClient {
 public:
  virtual ~PlateWindowClient() = default;
  [[nodiscard]] virtual WindowGeometry geometry(float scale) = 0;
  // On the timer, on a wake-up, after the button and once after creation.
  [[nodiscard]] virtual WindowLook update() = 0;
  // The whole client area, `width` x `height`, at the current scale; false
  // when there is nothing to show yet (the window keeps what it has).
  [[nodiscard]] virtual bool paint(Canvas& canvas, std::int32_t width, std::int32_t height) = 0;
  virtual void paint_button(Canvas& canvas, const Rect& rect, bool pressed, bool disabled) = 0;
  // The button, Escape or closing the window: a request, the window stays.
  virtual void cancel_pressed() = 0;
  // The window's handle once it exists, and 0 when it is gone.
  virtual void window_changed(std::uintptr_t window) = 0;
};

enum class PlateWindowEnd {
  Destroyed,       // the client asked for it
  NotMade,         // the window could not be created
  NoWindowSystem,  // this system has no windows to show
};

// Creates the window ("Varnel", class "VarnelLauncherPlate") hidden, runs
// its message loop on the calling thread until the window is destroyed. The
// window answers the end of the session for `session` (session_end.h).
[[nodiscard]] PlateWindowEnd run_plate_window(PlateWindowClient& client, SessionEndClient& session);

// Asks the window to update at once; any thread may call it.
void wake_plate_window(std::uintptr_t window);

}  // namespace vn_sys
