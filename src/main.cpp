// Hands the process arguments, as the operating system gives them, the
// maker's key built into this program and which of the launcher's programs
// this is to the launcher. The console twin (Varnel.com) is this file built
// again with VARNEL_CONSOLE_TWIN, linked for the console subsystem.
#include "launcher/app.h"
#include "launcher/maker_key.h"

#ifdef VARNEL_CONSOLE_TWIN
constexpr auto k_program = vn_launcher::LauncherProgram::Console;
#else
constexpr auto k_program = vn_launcher::LauncherProgram::Window;
#endif

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  vn_sys::OsArgs args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return vn_launcher::main(args, vn_launcher::k_maker_key, k_program);
}
