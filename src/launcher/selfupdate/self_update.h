// The launcher replaces itself when the website names a newer one: download,
// check, swap, start the new one to carry on, and put the one before back
// when it does not come up.
#pragma once

#include <chrono>
#include <optional>

#include "launcher/exit_code.h"
#include "launcher/flow_context.h"
#include "update/lock.h"
#include "update/manifest.h"

namespace vn_launcher {

// Nothing when this launcher goes on with the update, `lock` held (it may be
// a lock taken again). Otherwise the code the road ends with: the new
// launcher took over (context.taken_over is set), 6 when cancelled during
// the download, 5 when the lock was not had back after a failed new launcher.
// `watch_limit`: how long a new launcher that neither says it runs nor ends
// is watched before it counts as running.
[[nodiscard]] std::optional<ExitCode> self_update(
    FlowContext& context, vn_update::UpdateLock& lock, const vn_update::LauncherEntry& entry,
    std::chrono::milliseconds watch_limit = std::chrono::seconds(10));

}  // namespace vn_launcher
