// Getting the website's launcher file into the root under the name of the
// part file of its entry (launcher_part_path), with a few attempts, and
// proving it is the file the manifest names.
#pragma once

#include <string>

#include "launcher/flow_context.h"
#include "update/lock.h"
#include "update/manifest.h"

namespace vn_launcher {

struct LauncherDownload {
  enum class Result { Done, Cancelled, Failed };
  Result result = Result::Done;
  std::string text;  // why it failed
};

// The tries of a game object (vn_update::download_with_retries: the retry
// waits apart, Cancel honoured and `lock` refreshed during them), each
// taking up what the last one left in the part file of this entry. A
// finished file whose size or SHA-256 is not the entry's is deleted and not
// tried again. Done: the part file is the entry's file.
[[nodiscard]] LauncherDownload download_launcher(const FlowContext& context, vn_update::UpdateLock& lock,
                                                 const vn_update::LauncherEntry& entry);

}  // namespace vn_launcher
