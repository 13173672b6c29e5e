// The start road: start the installed game, without the website when a
// whole version is there.
#pragma once

#include <optional>
#include <string>

#include "launcher/exit_code.h"
#include "launcher/flow_context.h"
#include "update/manifest.h"

namespace vn_launcher {

struct WholeVersion {
  std::string name;
  vn_update::Manifest manifest;
};

// The current version of install.json when its manifest reads and its game
// program is there as a file; nothing else is examined.
[[nodiscard]] std::optional<WholeVersion> whole_version(const std::filesystem::path& root,
                                                        const std::optional<std::string>& current);

// Starts the current version, watched when it still has to prove that it
// starts; Done without starting under --no-start.
[[nodiscard]] ExitCode start_current(FlowContext& context);

[[nodiscard]] ExitCode start_road(FlowContext& context);

}  // namespace vn_launcher
