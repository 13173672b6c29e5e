// The real launcher removing Varnel: the asking launcher, the temporary copy
// it starts, and the copy's half run alone. Every run gets the test's own
// temporary folder, LOCALAPPDATA and no VARNEL_ROOT, so that nothing outside
// the test's folder is ever found, let alone removed.
#pragma once

#include <algorithm>

#include "launcher/messages.h"
#include "launcher/uninstall/uninstall.h"
#include "running_programs.h"
#include "start_test.h"

namespace vn_e2e {

class UninstallTest : public StartTest {
 protected:
  UninstallTest() { EXPECT_TRUE(vn_sys::create_folders(temp_)); }

  // Starts the launcher with exactly these arguments; what it prints goes
  // to a file of this run, which the copy it starts inherits.
  vn_sys::Process start(const std::vector<vn_sys::OsString>& args,
                        const std::vector<std::pair<std::string, fs::path>>& env = {}) {
    vn_sys::Command command;
    command.program = VARNEL_LAUNCHER_EXE;
    command.args = args;
    output_ = folder_.path() / ("output-" + std::to_string(++runs_) + ".txt");
    command.output_file = output_;
    command.remove_env("VARNEL_ROOT");
    command.set_env("LOCALAPPDATA", appdata_.native());
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) command.set_env(name, temp_.native());
    for (const auto& [name, value] : env) command.set_env(name, value.native());
    auto process = vn_sys::Process::start(command);
    EXPECT_TRUE(process) << (process ? "" : process.error().text());
    return process ? std::move(*process) : vn_sys::Process{};
  }

  LaunchResult run(const std::vector<vn_sys::OsString>& args,
                   const std::vector<std::pair<std::string, fs::path>>& env = {}) {
    vn_sys::Process process = start(args, env);
    return finish(process);
  }

  // The copy that the launcher `asking_pid` made of itself.
  fs::path copy_of(std::uint32_t asking_pid) const {
    return vn_launcher::removal_copy_path(temp_, asking_pid);
  }

  // Waits until the copy has ended; its output is then complete.
  void wait_for_copy(std::uint32_t asking_pid) {
    for (const std::uint32_t id : processes_running(copy_of(asking_pid))) {
      auto copy = vn_sys::OtherProcess::open(id);
      if (!copy) continue;
      const auto ended = copy->wait(std::chrono::seconds(60));
      EXPECT_TRUE(ended && *ended) << "the copy did not end";
    }
  }

  // The names in a folder, sorted.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : vn_sys::list_folder(folder).value_or(std::vector<vn_sys::DirEntry>{})) {
      names.push_back(vn_sys::to_utf8_lossy(entry.name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string line(const vn_launcher::Message& message) { return message.text + "\n"; }

  const fs::path temp_ = folder_.path() / "tmp";
  const fs::path appdata_ = folder_.path() / "appdata";
};

inline vn_sys::OsString os(std::string_view text) { return vn_sys::from_utf8(text); }

}  // namespace vn_e2e
