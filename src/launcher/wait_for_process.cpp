#include "launcher/wait_for_process.h"

#include <algorithm>

#include "sys/process.h"

namespace vn_launcher {

bool wait_for_process(std::uint32_t id, std::chrono::milliseconds limit,
                      const std::atomic<bool>& cancel) {
  using namespace std::chrono;
  constexpr milliseconds k_slice{100};
  auto process = vn_sys::OtherProcess::open(id);
  if (!process) return true;
  const auto until = steady_clock::now() + limit;
  for (;;) {
    if (cancel.load()) return false;
    const auto left = ceil<milliseconds>(until - steady_clock::now());
    const auto ended = process->wait(std::clamp(left, milliseconds{0}, k_slice));
    if (!ended || *ended) return true;
    if (left <= k_slice) return false;
  }
}

bool process_has_ended(std::uint32_t id) {
  const std::atomic<bool> never{false};
  return wait_for_process(id, std::chrono::milliseconds{0}, never);
}

}  // namespace vn_launcher
