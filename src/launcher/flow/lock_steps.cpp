/*
 * Wraps the engine's single attempt at the update lock in two ways of dealing with failure. One
 * tells the user and turns the reason into an exit code; the other tries again for a while, writes
 * only to the log and finally gives up the lock.
 */
#include "launcher/flow/lock_steps.h"

#include <string>
#include <thread>

#include "launcher/messages.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;
using namespace std::chrono_literals;

constexpr auto k_stale_after = 600s;
constexpr auto k_retry_wait = 100ms;

}  // namespace

std::expected<vn_update::UpdateLock, ExitCode> take_lock_now(FlowContext& context) {
  auto lock = vn_update::take_lock(context.root.path, k_stale_after);
  if (lock) return std::move(*lock);
  const auto& error = lock.error();
  if (error.busy()) {
    log::info(error.text() + ": exit " + std::to_string(code_number(ExitCode::Busy)));
    context.ui.tell(messages::busy());
    return std::unexpected(ExitCode::Busy);
  }
  // Counts on LockFailed being the only reason left once busy() is false; std::get throws on any
  // other.
  const std::string cause = std::get<vn_update::LockFailed>(error.reason).error.text();
  log::error("the install folder could not be locked: " + cause);
  context.ui.tell(messages::cannot_write(context.root.path, cause));
  return std::unexpected(ExitCode::NotWritable);
}

std::optional<vn_update::UpdateLock> take_lock_waiting(FlowContext& context,
                                                       std::chrono::milliseconds patience) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    auto lock = vn_update::take_lock(context.root.path, k_stale_after);
    if (lock) return std::move(*lock);
    // Looked at after a try, so even a patience of zero gets one. At 100 ms a pause, 10 s allow
    // about a hundred tries, and every kind of failure is retried, not just a busy lock.
    if (std::chrono::steady_clock::now() - start >= patience) {
      log::warn("the lock was not had in " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
                " s (" + lock.error().text() + "): going on without it");
      return std::nullopt;
    }
    log::info("waiting for the lock: " + lock.error().text());
    std::this_thread::sleep_for(k_retry_wait);
  }
}

}  // namespace vn_launcher
