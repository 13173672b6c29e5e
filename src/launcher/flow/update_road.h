// The update road (--update, usually asked for by the game as it ends): look
// at the website, update when it has something newer, then start the game
// once the process that asked has ended.
#pragma once

#include <chrono>

#include "launcher/exit_code.h"
#include "launcher/flow_context.h"

namespace vn_launcher {

[[nodiscard]] ExitCode update_road(FlowContext& context);

// How long one turn of waiting for the --after-pid process lasts before the
// person is asked.
struct WaitTimes {
  std::chrono::milliseconds turn{std::chrono::seconds(60)};
};

// Waits for the --after-pid process to end (not with --no-start), then
// starts the current version.
[[nodiscard]] ExitCode wait_then_start(FlowContext& context, const WaitTimes& times = {});

}  // namespace vn_launcher
