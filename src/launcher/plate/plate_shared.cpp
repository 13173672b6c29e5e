/*
 * Passes the flow's state to the window's thread: the view as a fixed snapshot swapped under a
 * mutex, each flag as an atomic stored before the wake-up, so the woken window already reads the
 * new value.
 */
#include "launcher/plate/plate_shared.h"

namespace vn_launcher {

void PlateShared::store_view(const PlateView& view) {
  auto copy = std::make_shared<const PlateView>(view);
  const std::lock_guard lock(view_mutex_);
  view_ = std::move(copy);
}

std::optional<PlateView> PlateShared::view() const {
  std::shared_ptr<const PlateView> latest;
  {
    const std::lock_guard lock(view_mutex_);
    latest = view_;
  }
  if (!latest) return std::nullopt;
  return *latest;
}

void PlateShared::set_box_open(bool open) {
  box_open_.store(open);
  wake();
}

void PlateShared::finish() {
  finished_.store(true);
  wake();
}

void PlateShared::wake() const {
  // Loaded once, so the handle tested against 0 is the one passed on.
  const std::uintptr_t window = window_.load();
  if (window != 0 && wake_) wake_(window);
}

}  // namespace vn_launcher
