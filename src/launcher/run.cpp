#include "launcher/run.h"

#include <string>
#include <vector>

#include "launcher/flow_context.h"
#include "launcher/game.h"
#include "launcher/log_file.h"
#include "launcher/messages.h"
#include "launcher/flow/rollback.h"
#include "launcher/selfupdate/selfupdate.h"
#include "launcher/flow/start.h"
#include "launcher/flow/update_road.h"
#include "launcher/repair/repair_road.h"
#include "launcher/texts.h"
#include "launcher/uninstall/install_folder.h"
#include "launcher/uninstall/removal_report.h"
#include "launcher/uninstall/remove_folder.h"
#include "launcher/uninstall/uninstall.h"
#include "launcher/ui_download_page.h"
#include "sys/clock.h"
#include "sys/console.h"
#include "sys/env.h"
#include "sys/file.h"
#include "update/debug_text.h"
#include "update/log.h"
#include "update/own_version.h"
#include "update/store.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;
using vn_sys::path_text;
using vn_update::address_for_log;
using vn_update::optional_text;

std::string arguments_text(const OsArgs& args) {
  std::vector<std::string> texts;
  for (const auto& arg : args) texts.push_back(vn_sys::to_utf8_lossy(arg));
  return vn_update::quoted_list(texts);
}

std::optional<std::string> cut_address(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  return std::string(address_for_log(*address));
}

ExitCode run_flow(FlowContext& context) {
  const CommandLine& cl = context.command_line;
  if (cl.rollback) return rollback_on_request(context);
  if (cl.repair) return repair_road(context);
  if (cl.update) return update_road(context);
  return start_road(context);
}

// Everything after the log is open; the caller logs the exit code.
ExitCode run_logged(const CommandLine& cl, const Environment& env, std::string_view maker_key, UserInterface& ui,
                    std::atomic<bool>& cancel, const Root& root, AwaitedProcess awaited) {
  // Lines count seconds from the run's start: the first says when that was
  // and which process writes, as launchers may share one log.
  log::info("Varnel launcher " + std::string(vn_update::own_version()) + " (" + path_text(env.exe_path) +
            "), process " + std::to_string(vn_sys::current_process_id()) + ", started " +
            vn_sys::local_time_text() + ", arguments " + arguments_text(cl.all_args));
  log::info("root " + path_text(root.path) + " (" + std::string(root_source_name(root.source)) +
            "); shortcuts allowed: " + (shortcuts_allowed(cl, root.source) ? "true" : "false"));

  const vn_update::InstallState state = vn_update::read_install_state(root.path);
  log::info("install.json: current " + optional_text(state.current) + ", previous " +
            optional_text(state.previous) + ", pending check " + optional_text(state.pending_check) +
            ", base " + optional_text(cut_address(state.base)));

  const auto base = resolve_base(cl, env, state.base);
  if (!base) {
    log::warn(base.error());
    ui.tell(messages::rejected(base.error()));
    return ExitCode::BadArguments;
  }
  log::info("base " + std::string(address_for_log(*base)));

  write_launcher_ok(root.path);
  if (!cl.relaunched) remove_replaced_launcher(root.path);
  remove_leftover_removal_copies();

  FlowContext context{root, *base, cl, env, ui, cancel};
  context.maker_key = maker_key;
  context.awaited = std::move(awaited);
  return run_flow(context);
}

}  // namespace

ExitCode run(const CommandLine& cl, const Environment& env, std::string_view maker_key, UserInterface& ui,
             std::atomic<bool>& cancel, std::chrono::steady_clock::time_point start) {
  // Both halves of the uninstall run without a log: a log file would be one
  // more file in the folder being removed.
  if (cl.remove_folder) {
    const ExitCode code = remove_folder(cl, ui, cancel);
    if (cl.after_pid) remove_removal_copy(env.exe_path, *cl.after_pid);
    return code;
  }
  if (cl.uninstall) return uninstall(cl, env, ui);
  // Held from the start: the game that asked for the update may end, and
  // its id go to another process, while the update runs.
  AwaitedProcess awaited = AwaitedProcess::of(cl);

  const auto root = resolve_root(cl, env);
  if (!root) {
    ui.tell(messages::rejected(root.error()));
    return ExitCode::BadArguments;
  }

  // A folder that holds a person's files is never made an install folder:
  // the launcher would empty its downloads and versions later. Nothing is
  // written there, not even the log.
  if (!is_fit_root(root->path)) {
    vn_sys::write_stderr("no log was written: " + path_text(root->path) + " already holds other files\n");
    ui.tell(messages::not_own_folder(root->path));
    return ExitCode::NotWritable;
  }

  // A root whose paths are too long for any game to start from is refused
  // before anything is put into it, as one that cannot be made.
  auto made = check_root_startable(root->path);
  if (made) made = vn_sys::create_folders(root->path);
  if (!made) {
    // No install.json can be read from a folder that cannot be made.
    const auto base = resolve_base(cl, env, std::nullopt);
    if (ui.confirm(messages::cannot_install(root->path, made.error().text())) && base) {
      (void)open_download_page(*base);
    }
    return ExitCode::NotWritable;
  }

  const auto logs = vn_update::logs_dir(root->path);
  if (const auto opened = open_log(logs, start); !opened) {
    vn_sys::write_stderr("the log could not be opened in " + path_text(logs) + ": " +
                         opened.error().text() + "\n");
  }
  const ExitCode code = run_logged(cl, env, maker_key, ui, cancel, *root, std::move(awaited));
  log::info("exit " + std::to_string(code_number(code)));
  return code;
}

}  // namespace vn_launcher
