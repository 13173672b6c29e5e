// What the launcher does when Windows ends the session (log-off, shutdown,
// restart, an installer closing programs): what Cancel does, through the
// same flag. The run stops at its next safe point, keeps what it downloaded
// and ends with the cancelled outcome, its lock released and its log
// closed. Until then the end is held, with a reason the system shows, as
// long as the run is at work; a run that waits for a person's answer writes
// nothing and holds nothing, and a critical end cannot be held.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "sys/session_end.h"

namespace vn_launcher {

class SessionEnd final : public vn_sys::SessionEndClient {
 public:
  // `at_work`: true while the run has not ended and waits for nobody's
  // answer. `last_wait`: how long the last moment of the session waits for
  // the run to stop (Windows takes a program that does not answer within
  // about 5 s as hung).
  SessionEnd(std::atomic<bool>& cancel, std::function<bool()> at_work,
             std::chrono::milliseconds last_wait = std::chrono::seconds(4));

  [[nodiscard]] bool may_end(const vn_sys::SessionEndQuery& query) override;
  [[nodiscard]] std::string hold_reason() override;
  void ending() override;

 private:
  std::atomic<bool>& cancel_;
  std::function<bool()> at_work_;
  std::chrono::milliseconds last_wait_;
  std::atomic<bool> told_{false};
};

}  // namespace vn_launcher
