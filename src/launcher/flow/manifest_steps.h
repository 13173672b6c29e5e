// The two steps in which a road talks to the website: reading its manifest,
// and running the update engine with it. Each turns the engine's answers
// into plate views, log lines, questions and, where the road must end, an
// exit code.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "launcher/exit_code.h"
#include "launcher/flow_context.h"
#include "launcher/messages.h"
#include "launcher/plate/plate_state.h"
#include "update/fetch/update_run.h"
#include "update/lock.h"
#include "update/manifest.h"

namespace vn_launcher {

// How this run fetches: the settings' waits and connections, the context's
// request options.
[[nodiscard]] vn_update::FetchConfig fetch_config_of(const FlowContext& context);

// The website's manifest, or the code that ends the road. Asks to try again
// while the website cannot be reached (refreshing `lock` before each new
// try), and lets a newer launcher named by the manifest take over.
[[nodiscard]] std::expected<vn_update::Manifest, ExitCode> fetch_manifest(
    FlowContext& context, PlateState road_state, const std::optional<std::string>& installed,
    vn_update::UpdateLock& lock);

// Brings the install folder to `manifest`'s version, or gives the code that
// ends the road. Asks to try again while the website cannot be reached.
[[nodiscard]] std::expected<vn_update::UpdateOutcome, ExitCode> run_update(
    FlowContext& context, const vn_update::Manifest& manifest,
    const std::optional<std::string>& installed);

// What ends a road after the update engine failed with `error` while it
// worked to install, update or repair (the person is told and the log
// says why), or nothing when the person asked to try again.
[[nodiscard]] std::optional<ExitCode> after_engine_error(FlowContext& context, const vn_update::UpdateError& error,
                                                         messages::Work work);

// The outcome as the log shows it: UpToDate, or Updated with its fields.
[[nodiscard]] std::string outcome_text(const vn_update::UpdateOutcome& outcome);

}  // namespace vn_launcher
