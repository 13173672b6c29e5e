// `--plate-shot`: one state of the plate drawn into a .bmp file, with no
// window. Used to look at the plate on any system and by the tests.
#pragma once

#include "launcher/exit_code.h"
#include "launcher/ui.h"
#include "sys/os_string.h"

namespace vn_launcher {

// The fixed sample a shot of this state shows.
[[nodiscard]] PlateView sample_view(PlateState state);

// Draws the sample of `state` at `scale` into `path` (created or truncated).
// Done; or, after "the plate could not be drawn into {path}: {error}" on
// standard output, BadArguments.
[[nodiscard]] ExitCode plate_shot(const vn_sys::OsString& path, PlateState state, float scale);

}  // namespace vn_launcher
