#include "launcher/app.h"

#include <string>

#include "launcher/command_line.h"
#include "launcher/exit_code.h"
#include "launcher/texts.h"
#include "sys/box.h"
#include "sys/console.h"

namespace vn_launcher {
namespace {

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

int main(const vn_sys::OsArgs& args) {
  const bool can_print = vn_sys::prepare_console() || quiet_requested(args);
  const auto command_line = parse_command_line(args);
  if (!command_line) {
    report(rejection_text(command_line.error()), can_print);
    return code_number(ExitCode::BadArguments);
  }
  if (command_line->show_version) {
    vn_sys::write_stdout(version_line());
    return code_number(ExitCode::Done);
  }
  if (command_line->plate_shot) {
    vn_sys::write_stdout("the plate could not be drawn into " +
                         vn_sys::to_utf8_lossy(*command_line->plate_shot) +
                         ": this launcher cannot draw the plate yet\n");
    return code_number(ExitCode::BadArguments);
  }
  report("Varnel.exe: this launcher cannot install, update, start or remove the game yet.",
         can_print);
  return code_number(ExitCode::FilesNotRight);
}

}  // namespace vn_launcher
