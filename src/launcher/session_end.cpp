/*
 * Turns the system's notice that the session ends into the launcher's own cancel, and holds the
 * end back while the run is at work. The question comes first, through may_end, and the last
 * moment through ending; both set the shared cancel flag before they ask whether work goes on.
 */
#include "launcher/session_end.h"

#include <thread>

#include "launcher/messages.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;

constexpr auto k_look_every = std::chrono::milliseconds(20);

std::string_view reason_text(vn_sys::SessionEndReason reason) {
  switch (reason) {
    case vn_sys::SessionEndReason::LogOff: return "log-off";
    case vn_sys::SessionEndReason::CloseApp: return "an installer closes programs";
    case vn_sys::SessionEndReason::ShutDown: break;
  }
  return "shutdown or restart";
}

}  // namespace

SessionEnd::SessionEnd(std::atomic<bool>& cancel, std::function<bool()> at_work, std::chrono::milliseconds last_wait)
    : cancel_(cancel), at_work_(std::move(at_work)), last_wait_(last_wait) {}

bool SessionEnd::may_end(const vn_sys::SessionEndQuery& query) {
  cancel_.store(true);
  // The system may ask again (a person who cancelled a log-off tries once
  // more): the cancel is told once.
  if (!told_.exchange(true)) {
    // The flag was set above on every call; told_ guards just this line of the log.
    log::info("the session ends (" + std::string(reason_text(query.reason)) + (query.critical ? ", critical" : "") +
              "): cancelled");
  }
  // A critical end is let through without asking about the run.
  const bool hold = !query.critical && at_work_();
  if (hold) log::info("the end of the session is held until the run has stopped");
  return !hold;
}

std::string SessionEnd::hold_reason() { return messages::finishing_a_write().text; }

void SessionEnd::ending() {
  // Set here too, so that the wait below does not depend on an earlier may_end.
  cancel_.store(true);
  const auto until = std::chrono::steady_clock::now() + last_wait_;
  while (at_work_()) {
    if (std::chrono::steady_clock::now() >= until) {
      log::warn("the session ends while the run is still at work");
      return;
    }
    std::this_thread::sleep_for(k_look_every);
  }
}

}  // namespace vn_launcher
