// Window mode: the flow runs on a thread of its own while the main thread
// keeps the plate window, which shows the flow's latest view, hides behind
// message boxes and offers Cancel.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "launcher/exit_code.h"
#include "launcher/plate/plate_picture.h"
#include "launcher/plate/plate_shared.h"
#include "launcher/ui.h"

namespace vn_launcher {

// What one update of the window decides.
struct PlateLook {
  bool destroy = false;  // the flow has ended
  bool visible = false;
  std::optional<PlateText> text;
  bool button_shown = false;
  bool button_enabled = true;
};

// The plate shows once a view exists, no box is open and 300 ms have passed
// since the window was made (a flow that ends sooner never shows it).
[[nodiscard]] PlateLook look_at(const PlateShared& shared, std::chrono::milliseconds since_made,
                                bool cancelled);

// The bar's pulse: from 0.12 up to 0.50 and back within 1.2 s.
[[nodiscard]] float pulse_at(std::chrono::milliseconds since_made);

// Runs `flow` on a thread of its own with the plate's user interface and
// keeps the plate on this thread until the flow has ended; gives the flow's
// code.
[[nodiscard]] ExitCode run_with_plate(const std::function<ExitCode(UserInterface&)>& flow,
                                      std::atomic<bool>& cancel);

}  // namespace vn_launcher
