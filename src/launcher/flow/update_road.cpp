/*
 * Brings the installed game up to the website's version, waits for the game that asked for the
 * update to end, then starts the current version. The manifest is fetched under the lock, which is
 * released before anything slow follows: the engine's run, a question or the wait. When the
 * website cannot be reached or its files are not right, an installed game is still started, but
 * the road returns the code of the failure.
 */
#include "launcher/flow/update_road.h"

#include <optional>
#include <string>

#include "launcher/flow/folder_steps.h"
#include "launcher/flow/lock_steps.h"
#include "launcher/flow/manifest_steps.h"
#include "launcher/flow/start.h"
#include "launcher/messages.h"
#include "launcher/wait_for_process.h"
#include "update/log.h"
#include "update/stage.h"
#include "update/store.h"
#include "update/version.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The road failed (the website unreachable or its files not right), yet the
// installed game is started all the same once the game that asked has ended.
ExitCode start_anyway(FlowContext& context, ExitCode code, bool installed) {
  // Busy, Cancelled and the other codes start nothing, nor does a road that another launcher has
  // taken over. With 1.0.1-a installed and WebsiteUnreachable, the game starts and the caller
  // still gets WebsiteUnreachable, as the result of the start is dropped.
  const bool startable = !context.taken_over && installed &&
                         (code == ExitCode::WebsiteUnreachable || code == ExitCode::FilesNotRight);
  if (startable) (void)wait_then_start(context);
  return code;
}

}  // namespace

ExitCode wait_then_start(FlowContext& context, const WaitTimes& times) {
  const CommandLine& cl = context.command_line;
  // With no process named there is nothing to wait for, and under --no-start nothing will be
  // started, so start_current can answer at once.
  if (cl.no_start || !context.awaited.named()) return start_current(context);
  const std::string process = "process " + std::to_string(context.awaited.id());
  log::info("waiting for " + process + " to end");
  const auto start = steady_clock::now();
  // Each turn waits at most times.turn. A wait that gives false may mean a cancel as well as a
  // process that still runs, so the cancel is looked at first and a cancelled run gets no
  // question.
  while (!context.awaited.wait(times.turn, context.cancel)) {
    if (context.cancel.load()) {
      context.ui.tell(messages::cancelled());
      return ExitCode::Cancelled;
    }
    log::info(process + " still runs after " +
              std::to_string(duration_cast<seconds>(steady_clock::now() - start).count()) + " s");
    // A yes leads to another turn. A cancel that comes while the question is open ends in Busy,
    // unlike one during the wait, which gives Cancelled.
    if (!context.ui.retry(messages::close_to_finish()) || context.cancel.load()) return ExitCode::Busy;
  }
  log::info(process + " ended after " +
            std::to_string(duration_cast<milliseconds>(steady_clock::now() - start).count()) + " ms");
  return start_current(context);
}

ExitCode update_road(FlowContext& context) {
  const std::filesystem::path& root = context.root.path;
  auto lock = take_lock_now(context);
  if (!lock) return lock.error();
  copy_launcher(context, /*lock_held=*/true);

  const std::optional<std::string> current = vn_update::read_install_state(root).current;
  const std::optional<vn_update::Manifest> installed =
      current ? vn_update::installed_manifest(root, *current) : std::nullopt;
  // The current name counts only if its manifest reads. Otherwise the road goes on as for a first
  // install: no name on the plate, and the message says installed instead of updated.
  const std::optional<std::string> installed_name = installed ? current : std::nullopt;

  auto website = fetch_manifest(context, PlateState::Updating, installed_name, *lock);
  // Released before the result is looked at, so that both ways on have it free: the engine takes
  // the lock itself, and waiting for a game can last as long as the person lets it.
  lock->release();
  if (!website) return start_anyway(context, website.error(), installed.has_value());

  const std::string website_name = vn_update::version_name(*website);
  const CommandLine& cl = context.command_line;
  if (cl.expect) {
    const auto order = vn_update::compare_versions(website->version, *cl.expect);
    // With 1.0.3 expected and 1.0.2 on the website, the road ends here with FilesNotRight. If the
    // two cannot be compared, order is empty and the road goes on as if nothing had been expected.
    if (order && *order == std::strong_ordering::less) {
      log::info("the website has " + website_name + ", older than the " + *cl.expect +
                " expected: still being uploaded");
      context.ui.tell(messages::still_uploading());
      return start_anyway(context, ExitCode::FilesNotRight, installed.has_value());
    }
  }

  // The test for a missing install must come first, because is_newer is given the installed
  // manifest by dereferencing it.
  if (!installed || vn_update::is_newer(&*installed, *website)) {
    const auto outcome = run_update(context, *website, installed_name);
    if (!outcome) return start_anyway(context, outcome.error(), installed.has_value());
    if (const auto* updated = std::get_if<vn_update::Updated>(&*outcome)) {
      context.ui.tell(installed_name ? messages::updated(*installed_name, updated->to, updated->files_fetched,
                                                         updated->bytes_fetched, updated->files_reused)
                                     : messages::installed(updated->to, updated->files_fetched,
                                                           updated->bytes_fetched));
    } else {
      context.ui.tell(messages::up_to_date(website_name));
    }
    shortcuts_and_registration(context);
    return wait_then_start(context);
  }

  // installed_name is set here: this point is reached only with an installed manifest, and that
  // exists only for a current version.
  log::info("the website's " + website_name + " is not newer than " + *installed_name);
  context.ui.tell(messages::up_to_date(*installed_name));
  return wait_then_start(context);
}

}  // namespace vn_launcher
