// Housekeeping of the roads in the install folder: the launcher's own copy,
// the website the game was installed from, shortcuts and the Apps & features
// entry. None of them ends a road: failures are logged and passed over.
#pragma once

#include "launcher/flow_context.h"

namespace vn_launcher {

// Copies the running launcher to the root's Varnel.exe when the copy there
// is older, of no known version or missing. Without `lock_held` it takes the
// update lock for the copy, once, and leaves the copy for another run when
// another launcher holds it.
void copy_launcher(FlowContext& context, bool lock_held);

// After a fresh install: records the base address in install.json, or
// clears the recorded one when the base is the built-in default.
void record_base(FlowContext& context);

// Makes or refreshes the shortcuts and the Apps & features entry of an
// install in the default folder (or of one that has them already), outside
// quiet and portable mode and without --no-shortcuts.
void shortcuts_and_registration(FlowContext& context);

}  // namespace vn_launcher
