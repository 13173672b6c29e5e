// What the flow thread and the plate window share in window mode: the latest
// view, the window's handle, and whether a box is open or the flow has ended.
// The flow thread only writes here and wakes the window; all drawing stays on
// the window's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "launcher/ui.h"

namespace vn_launcher {

class PlateShared {
 public:
  // Posts the window its wake-up message; called with a handle that is not 0.
  using Wake = std::function<void(std::uintptr_t window)>;

  explicit PlateShared(Wake wake = {}) : wake_(std::move(wake)) {}
  PlateShared(const PlateShared&) = delete;
  PlateShared& operator=(const PlateShared&) = delete;

  // Replaces the latest view. Nothing is posted: the window's timer picks the
  // change up.
  void store_view(const PlateView& view);
  // The latest view; none before the first.
  [[nodiscard]] std::optional<PlateView> view() const;

  // The plate window while it exists (an opaque handle), else 0.
  [[nodiscard]] std::uintptr_t window() const { return window_.load(); }
  void set_window(std::uintptr_t window) { window_.store(window); }

  // True while the flow shows a message box; the plate hides meanwhile.
  [[nodiscard]] bool box_open() const { return box_open_.load(); }
  // Sets the flag and wakes the window so it hides or shows at once.
  void set_box_open(bool open);

  // Set once when the flow has ended, however it ended.
  [[nodiscard]] bool finished() const { return finished_.load(); }
  // Sets the flag and wakes the window so it closes at once.
  void finish();

 private:
  void wake() const;

  const Wake wake_;
  // The view is kept behind a pointer so that the lock is held only to swap
  // or copy that pointer: nothing that can fail happens under it.
  mutable std::mutex view_mutex_;
  std::shared_ptr<const PlateView> view_;
  std::atomic<std::uintptr_t> window_{0};
  std::atomic<bool> box_open_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace vn_launcher
