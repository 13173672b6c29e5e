// Taking the update lock in a road: at once, where another running launcher
// ends the road, or waiting a little, where the work may go on without it.
#pragma once

#include <chrono>
#include <expected>
#include <optional>

#include "launcher/exit_code.h"
#include "launcher/flow_context.h"
#include "update/lock.h"

namespace vn_launcher {

// The lock, or the exit code that ends the road (Busy or NotWritable) after
// the user was told why.
[[nodiscard]] std::expected<vn_update::UpdateLock, ExitCode> take_lock_now(FlowContext& context);

// The lock, or none when it was not had within `patience` (10 s in the
// roads); the caller goes on either way.
[[nodiscard]] std::optional<vn_update::UpdateLock> take_lock_waiting(
    FlowContext& context, std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace vn_launcher
