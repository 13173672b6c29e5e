#include "launcher/uninstall/uninstall.h"

#include <string>

#include "launcher/messages.h"
#include "launcher/uninstall/install_folder.h"
#include "sys/env.h"
#include "sys/file.h"

namespace vn_launcher {

namespace fs = std::filesystem;

fs::path removal_copy_path(const fs::path& temp_folder, std::uint32_t asking_pid) {
  return temp_folder / ("Varnel-remove-" + std::to_string(asking_pid) + ".exe");
}

vn_sys::Command removal_command(const fs::path& copy, const fs::path& root,
                                std::uint32_t asking_pid, bool quiet, const fs::path& temp_folder) {
  vn_sys::Command command;
  command.program = copy;
  command.arg("--remove-folder").os_arg(root.native()).arg("--after-pid").arg(std::to_string(asking_pid));
  if (quiet) command.arg("--quiet");
  command.working_folder = temp_folder;
  command.output = quiet ? vn_sys::ChildOutput::Inherit : vn_sys::ChildOutput::Discard;
  return command;
}

ExitCode uninstall(const CommandLine& cl, const Environment& env, UserInterface& ui) {
  const auto root = resolve_root(cl, env);
  if (!root) {
    ui.tell(messages::rejected(root.error()));
    return ExitCode::BadArguments;
  }
  // A script removes only what it named itself, never a folder found in
  // the environment.
  if (cl.quiet && root->source != RootSource::Given) {
    ui.tell(messages::rejected("--uninstall --quiet removes only a folder given with --root"));
    return ExitCode::BadArguments;
  }
  if (!is_install_folder(root->path)) {
    ui.tell(messages::nothing_to_remove(root->path));
    return ExitCode::BadArguments;
  }
  if (!cl.quiet && !ui.confirm(messages::remove_question())) return ExitCode::Cancelled;

  const auto fail = [&](const std::string& error) {
    ui.tell(messages::cannot_remove(root->path, error));
    return ExitCode::NotWritable;
  };
  const auto temp = vn_sys::temp_folder();
  if (!temp) return fail(temp.error().text());
  const std::uint32_t pid = vn_sys::current_process_id();
  const fs::path copy = removal_copy_path(*temp, pid);
  if (const auto copied = vn_sys::copy_file(env.exe_path, copy); !copied) {
    return fail(copied.error().text());
  }
  const auto started = vn_sys::Process::start(removal_command(copy, root->path, pid, cl.quiet, *temp));
  if (!started) {
    (void)vn_sys::remove_file(copy);
    return fail(started.error().text());
  }
  // The copy waits for this process to end; its handle closes here without
  // waiting for it.
  return ExitCode::Done;
}

}  // namespace vn_launcher
