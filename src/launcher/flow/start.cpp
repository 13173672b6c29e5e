#include "launcher/flow/start.h"

#include "launcher/game.h"
#include "sys/file.h"
#include "update/debug_text.h"
#include "update/log.h"
#include "update/stage.h"
#include "update/store.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;

}  // namespace

std::optional<WholeVersion> whole_version(const std::filesystem::path& root,
                                          const std::optional<std::string>& current) {
  if (!current) return std::nullopt;
  auto manifest = vn_update::installed_manifest(root, *current);
  if (!manifest) return std::nullopt;
  const auto program = game_program(root, *current, *manifest);
  const auto info = vn_sys::file_info(program);
  if (!info || info->kind != vn_sys::EntryKind::File) return std::nullopt;
  return WholeVersion{*current, std::move(*manifest)};
}

ExitCode start_current(FlowContext& context) {
  const auto state = vn_update::read_install_state(context.root.path);
  const auto whole = whole_version(context.root.path, state.current);
  if (!whole) {
    log::warn("no whole version to start (install.json: " + vn_update::optional_text(state.current) + ")");
    return ExitCode::FilesNotRight;
  }
  if (context.command_line.no_start) {
    log::info("--no-start: " + whole->name + " is not started");
    return ExitCode::Done;
  }
  return start_version(context, whole->name, whole->manifest, state.pending_check == whole->name);
}

ExitCode start_road(FlowContext& context) {
  const auto state = vn_update::read_install_state(context.root.path);
  if (const auto whole = whole_version(context.root.path, state.current)) {
    log::info(whole->name + " is installed and whole");
    return start_current(context);
  }
  log::info("nothing whole installed in " + vn_sys::path_text(context.root.path) + ": installing");
  log::error("installing is not available in this launcher");
  context.ui.tell(Message{"Varnel is not installed in " + vn_sys::path_text(context.root.path) +
                              ", and this launcher cannot download it yet.",
                          MessageLevel::Warn});
  return ExitCode::FilesNotRight;
}

}  // namespace vn_launcher
