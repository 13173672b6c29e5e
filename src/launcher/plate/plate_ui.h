// Window mode's user interface: progress goes to the plate through the shared
// state; messages and questions are boxes shown on the flow's own thread,
// with the plate hidden meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "launcher/plate/plate_shared.h"
#include "launcher/quiet_ui.h"
#include "launcher/ui.h"
#include "sys/box.h"

namespace vn_launcher {

// Shows one box (or what stands in for it) and returns whether the answer was
// OK, Retry or Yes.
using BoxFunction = std::function<bool(std::string_view text, bool warning_sound, vn_sys::BoxKind)>;

class PlateUi final : public UserInterface {
 public:
  // `progress_lines`, when set, also gets quiet mode's progress lines: where
  // the system has no plate to draw on, that is how progress is seen.
  PlateUi(std::shared_ptr<PlateShared> shared, BoxFunction box, LineWriter progress_lines);
  // The system's boxes, or its terminal stand-in.
  explicit PlateUi(std::shared_ptr<PlateShared> shared);

  void progress(const PlateView& view) override;
  void tell(const Message& message) override;
  [[nodiscard]] bool retry(const Message& message) override;
  [[nodiscard]] bool confirm(const Message& message) override;

 private:
  bool show(const Message& message, vn_sys::BoxKind kind);

  std::shared_ptr<PlateShared> shared_;
  BoxFunction box_;
  LineWriter progress_lines_;
  ProgressLines lines_;
};

}  // namespace vn_launcher
