// Going back to the previous version: after a new version failed its first
// start, and on request with --rollback.
#pragma once

#include <optional>
#include <string>

#include "launcher/exit_code.h"
#include "launcher/flow_context.h"
#include "update/lock.h"

namespace vn_launcher {

// The version `failed` did not start. Makes the previous version current
// again when there is one, tells the user, and (outside quiet mode) starts
// it. Releases `lock` once install.json is settled. Gives RolledBack,
// FilesNotRight (nothing to go back to) or NotWritable.
[[nodiscard]] ExitCode rollback_after_failed_start(FlowContext& context, const std::string& failed,
                                                   std::optional<vn_update::UpdateLock>& lock);

// --rollback: swaps the current and the previous version. Gives Done,
// BadArguments (nothing to go back to), Busy or NotWritable.
[[nodiscard]] ExitCode rollback_on_request(FlowContext& context);

}  // namespace vn_launcher
