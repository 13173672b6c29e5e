// The repair road (--repair): prove every file of the current version
// against its manifest, fetch and put back those that are missing or not
// right, then start the game. For a file a virus scanner took away or a
// disk damaged, which the start road does not look for.
#pragma once

#include "launcher/exit_code.h"
#include "launcher/flow_context.h"

namespace vn_launcher {

[[nodiscard]] ExitCode repair_road(FlowContext& context);

}  // namespace vn_launcher
