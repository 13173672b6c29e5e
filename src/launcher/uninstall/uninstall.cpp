#include "launcher/uninstall/uninstall.h"

#include <chrono>
#include <string>

#include "launcher/messages.h"
#include "launcher/uninstall/install_folder.h"
#include "launcher/uninstall/removal_report.h"
#include "sys/env.h"
#include "sys/file.h"

namespace vn_launcher {

namespace fs = std::filesystem;

vn_sys::Command removal_command(const fs::path& copy, const fs::path& root, std::uint32_t asking_pid, bool quiet,
                                const fs::path& temp_folder, const vn_sys::ProcessHandOver& asker) {
  vn_sys::Command command;
  command.program = copy;
  command.arg("--remove-folder").os_arg(root.native()).arg("--after-pid").arg(std::to_string(asking_pid));
  if (const auto handle = asker.value()) {
    command.arg("--after-handle").arg(std::to_string(*handle));
    command.hand_over = &asker;
  }
  // In quiet mode this launcher waits for the copy's result, and the copy
  // must not wait for it to end first.
  if (quiet) command.arg("--quiet").arg("--asker-waits");
  command.working_folder = temp_folder;
  command.output = quiet ? vn_sys::ChildOutput::Inherit : vn_sys::ChildOutput::Discard;
  return command;
}

namespace {

// A script learns how the removal went: the copy's exit code, or the one it
// handed over before its last deletions, which wait for this launcher to
// end when its program lies in the folder.
ExitCode wait_for_removal(vn_sys::Process& copy, const fs::path& temp_folder, std::uint32_t pid) {
  for (;;) {
    const auto ended = copy.wait(std::chrono::milliseconds(50));
    if (!ended) return ExitCode::NotWritable;
    if (*ended) return **ended <= 7 ? static_cast<ExitCode>(**ended) : ExitCode::NotWritable;
    if (const auto reported = read_removal_report(temp_folder, pid)) return *reported;
  }
}

}  // namespace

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
  const fs::path folder = install_folder_named(root->path);
  if (!is_install_folder(folder)) {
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
  remove_leftover_removal_copies();
  const std::uint32_t pid = vn_sys::current_process_id();
  const fs::path copy = removal_copy_path(*temp, pid);
  if (const auto copied = vn_sys::copy_file(env.exe_path, copy); !copied) {
    return fail(copied.error().text());
  }
  // Without a handle on this launcher the copy waits for its id alone.
  const auto asker = vn_sys::ProcessHandOver::of_this_process();
  const vn_sys::ProcessHandOver none;
  auto started = vn_sys::Process::start(removal_command(copy, root->path, pid, cl.quiet, *temp, asker ? *asker : none));
  if (!started) {
    (void)vn_sys::remove_file(copy);
    return fail(started.error().text());
  }
  // In window mode the copy waits for this process to end; its handle
  // closes here without waiting for it.
  if (!cl.quiet) return ExitCode::Done;
  return wait_for_removal(*started, *temp, pid);
}

}  // namespace vn_launcher
