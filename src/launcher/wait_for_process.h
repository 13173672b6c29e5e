// Waiting for another process to end, with a limit and the cancel flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "launcher/command_line.h"
#include "sys/process.h"

namespace vn_launcher {

// The process a run waits for, named by --after-pid (the game that asked
// for the update, the launcher that asked for a removal). Opened as the run
// starts and held, so that the wait is for that process even when it ends
// meanwhile and Windows gives its id to another: through the handle
// --after-handle names when a launcher of ours started this one and handed
// it over, else by its id.
class AwaitedProcess {
 public:
  AwaitedProcess() = default;  // none named

  // Opens what the command line names; a handle that does not name the
  // --after-pid process is passed over for the id.
  [[nodiscard]] static AwaitedProcess of(const CommandLine& command_line);
  // By its id alone.
  [[nodiscard]] static AwaitedProcess of_id(std::uint32_t id);

  [[nodiscard]] bool named() const { return id_.has_value(); }
  [[nodiscard]] std::uint32_t id() const { return id_.value_or(0); }

  // True when the process has ended, or could not be opened or watched (it
  // counts as ended); false when `limit` passed first or `cancel` was set.
  // Looks at the flag at least every 100 ms.
  [[nodiscard]] bool wait(std::chrono::milliseconds limit, const std::atomic<bool>& cancel);
  // True when the process has ended, or could not be opened or watched.
  [[nodiscard]] bool has_ended();

  // A handle on it for a program this launcher starts, which then waits for
  // the same process (see vn_sys::ProcessHandOver): nothing handed over
  // when there is none, and on POSIX.
  [[nodiscard]] vn_sys::ProcessHandOver hand_over() const;

 private:
  std::optional<std::uint32_t> id_;
  std::optional<vn_sys::OtherProcess> process_;  // nothing: gone before it was opened
};

// The same for a process known by its id only (in a file's name).
[[nodiscard]] bool wait_for_process(std::uint32_t id, std::chrono::milliseconds limit,
                                    const std::atomic<bool>& cancel);
[[nodiscard]] bool process_has_ended(std::uint32_t id);

}  // namespace vn_launcher
