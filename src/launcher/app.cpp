#include "launcher/app.h"

#include <atomic>
#include <chrono>
#include <string>

#include "launcher/command_line.h"
#include "launcher/exit_code.h"
#include "launcher/log_file.h"
#include "launcher/plate/plate_shot.h"
#include "launcher/plate/plate_window.h"
#include "launcher/quiet_ui.h"
#include "launcher/run.h"
#include "launcher/session_end.h"
#include "launcher/settings.h"
#include "launcher/texts.h"
#include "sys/box.h"
#include "sys/console.h"
#include "sys/interrupt.h"
#include "sys/session_end.h"

namespace vn_launcher {
namespace {

// The one cancel flag of the process: set by the plate or a console event,
// never cleared.
std::atomic<bool> g_cancel{false};

// Before any user interface exists: printed when someone can read it,
// otherwise a box with the warning sound.
void report(const std::string& text, bool can_print) {
  if (can_print) {
    vn_sys::write_stdout(text + "\n");
  } else {
    (void)vn_sys::show_box(text, true, vn_sys::BoxKind::Ok);
  }
}

}  // namespace

int main(const vn_sys::OsArgs& given, std::string_view maker_key, LauncherProgram program) {
  const auto start = std::chrono::steady_clock::now();
  const vn_sys::OsArgs args = program == LauncherProgram::Console ? with_quiet(given) : given;
  const bool can_print = vn_sys::prepare_console() || quiet_requested(args);
  const auto command_line = parse_command_line(args);
  if (!command_line) {
    report(rejection_text(command_line.error()), can_print);
    return code_number(ExitCode::BadArguments);
  }
  if (command_line->show_help) {
    vn_sys::write_stdout(usage_text() + "\n");
    return code_number(ExitCode::Done);
  }
  if (command_line->show_version) {
    vn_sys::write_stdout(version_line());
    return code_number(ExitCode::Done);
  }
  if (command_line->plate_shot) {
    return code_number(plate_shot(*command_line->plate_shot, *command_line->plate_state,
                                  command_line->plate_scale.value_or(1.0f)));
  }
  if (command_line->quiet) vn_sys::set_flag_on_console_events(g_cancel);

  const Environment environment = read_environment(program);
  ExitCode code = ExitCode::Done;
  // Where nobody can see the plate or answer a box, the run goes as a
  // quiet one does, and its questions are answered the safe way.
  if (command_line->quiet || !vn_sys::desktop_is_visible()) {
    QuietUi ui;
    std::atomic<bool> at_work{true};
    SessionEnd session(g_cancel, [&at_work] { return at_work.load(); });
    const vn_sys::SessionEndWindow session_window(session);
    code = run(*command_line, environment, maker_key, ui, g_cancel, start);
    at_work = false;
  } else {
    vn_sys::release_console();
    code = run_with_plate([&](UserInterface& ui) { return run(*command_line, environment, maker_key, ui, g_cancel, start); },
                          g_cancel);
  }
  close_log();
  return code_number(code);
}

}  // namespace vn_launcher
