/*
 * Waits for another process in short slices, so that a cancel flag is noticed between them. The
 * factories try to open the process once and keep what they opened; wait() then works on that
 * alone. The free functions open by id, ask once and let go.
 */
#include "launcher/wait_for_process.h"

#include <algorithm>

namespace vn_launcher {

AwaitedProcess AwaitedProcess::of(const CommandLine& command_line) {
  if (!command_line.after_pid) return {};
  if (command_line.after_handle) {
    if (auto adopted = vn_sys::OtherProcess::adopt(*command_line.after_handle, *command_line.after_pid)) {
      AwaitedProcess awaited;
      awaited.id_ = *command_line.after_pid;
      awaited.process_ = std::move(*adopted);
      return awaited;
    }
  }
  return of_id(*command_line.after_pid);
}

AwaitedProcess AwaitedProcess::of_id(std::uint32_t id) {
  AwaitedProcess awaited;
  awaited.id_ = id;
  if (auto opened = vn_sys::OtherProcess::open(id)) awaited.process_ = std::move(*opened);
  return awaited;
}

bool AwaitedProcess::wait(std::chrono::milliseconds limit, const std::atomic<bool>& cancel) {
  using namespace std::chrono;
  constexpr milliseconds k_slice{100};
  if (!process_) return true;
  const auto until = steady_clock::now() + limit;
  for (;;) {
    // Checked before each look at the process, so a set flag gives false even when the process has
    // already ended.
    if (cancel.load()) return false;
    const auto left = ceil<milliseconds>(until - steady_clock::now());
    // A limit of 250 ms is waited as slices of about 100, 100 and 50 ms; a limit of 0 looks once
    // without waiting.
    const auto ended = process_->wait(std::clamp(left, milliseconds{0}, k_slice));
    if (!ended || *ended) return true;
    // The slice just waited covered all that was left.
    if (left <= k_slice) return false;
  }
}

bool AwaitedProcess::has_ended() {
  const std::atomic<bool> never{false};
  return wait(std::chrono::milliseconds{0}, never);
}

vn_sys::ProcessHandOver AwaitedProcess::hand_over() const {
  if (!process_) return {};
  auto made = vn_sys::ProcessHandOver::of(*process_);
  return made ? std::move(*made) : vn_sys::ProcessHandOver();
}

bool wait_for_process(std::uint32_t id, std::chrono::milliseconds limit, const std::atomic<bool>& cancel) {
  return AwaitedProcess::of_id(id).wait(limit, cancel);
}

bool process_has_ended(std::uint32_t id) { return AwaitedProcess::of_id(id).has_ended(); }

}  // namespace vn_launcher
