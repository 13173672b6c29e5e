/*
 * Runs a program directly and waits for its end; a folder's native path is already the Unix one.
 */
#include "sys/process.h"
#include "unwritable_folder.h"

namespace vn_e2e {

void run_unix_program(const std::vector<std::string>& argv) {
  vn_sys::Command command;
  command.program = argv.at(0);
  for (std::size_t i = 1; i < argv.size(); ++i) command.arg(argv[i]);
  command.output = vn_sys::ChildOutput::Discard;
  auto process = vn_sys::Process::start(command);
  // A failed start is dropped: UnwritableFolder judges by the effect.
  if (process) (void)process->wait();
}

std::string unix_path_of(const std::filesystem::path& folder) { return folder.native(); }

}  // namespace vn_e2e
