// The real launcher in quiet mode against install folders made with the
// engine's own staging, with the stand-in game as the game.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sys/file.h"
#include "sys/file_testing.h"
#include "sys/process.h"
#include "update/stage.h"
#include "update/stage_testing.h"
#include "update/own_version.h"
#include "update/store.h"
#include "update/version_marker.h"

namespace vn_e2e {

namespace fs = std::filesystem;
using namespace vn_update;
using namespace vn_update::testing;

struct LaunchResult {
  std::uint32_t exit_code = 0;
  std::string log;     // launcher.log of the run
  std::string output;  // what it printed, when its output was not inherited
};

class StartTest : public ::testing::Test {
 protected:
  // Stages a version whose game is the stand-in game and makes it current;
  // it still has to prove that it starts.
  Manifest add_version(const std::string& version, const std::string& build,
                       const std::string& game = read_text(VARNEL_FAKEGAME)) {
    Files files{{"Game.exe", game}, {"data/level.txt", "level of " + version}};
    Manifest manifest = manifest_of(version, build, files);
    publish(root_, files);
    const auto outcome = stage(root_, manifest, plan_update(root_, manifest));
    EXPECT_TRUE(std::holds_alternative<Staged>(outcome));
    EXPECT_TRUE(make_current(root_, manifest));
    return manifest;
  }

  // Starts the launcher in quiet mode on this root; its output goes where
  // `output` says.
  vn_sys::Process start_launcher(const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env = {},
                                 vn_sys::ChildOutput output = vn_sys::ChildOutput::Discard) {
    vn_sys::Command command;
    command.program = launcher_;
    if (quiet_) command.arg("--quiet");
    command.arg("--root").os_arg(root_.native());
    for (const auto& arg : args) command.arg(arg);
    command.output = output;
    // A file of its own for each run: the game a run started may still hold
    // the one before.
    output_ = folder_.path() / ("output-" + std::to_string(++runs_) + ".txt");
    if (output == vn_sys::ChildOutput::Discard) command.output_file = output_;
    // A website that refuses at once, unless the test names another: no run
    // reaches out beyond this PC.
    command.set_env("VARNEL_BASE", vn_sys::from_utf8(k_refused_base));
    for (const auto& [name, value] : env) command.set_env(name, vn_sys::from_utf8(value));
    auto process = vn_sys::Process::start(command);
    EXPECT_TRUE(process) << (process ? "" : process.error().text());
    return process ? std::move(*process) : vn_sys::Process{};
  }

  // Waits for the launcher's end and reads the log it left.
  LaunchResult finish(vn_sys::Process& process) {
    if (!process.is_open()) return {};
    const auto code = process.wait();
    EXPECT_TRUE(code);
    const auto log = vn_sys::read_file(logs_dir(root_) / "launcher.log");
    const auto output = vn_sys::read_file(output_);
    return LaunchResult{code.value_or(255), log.value_or(""), output.value_or("")};
  }

  LaunchResult launch(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
    vn_sys::Process process = start_launcher(args, env);
    LaunchResult result = finish(process);
    if (result.exit_code == k_loader_failed) {
      std::printf("the launcher failed in the system's loader (0xC0000142): started again\n");
      process = start_launcher(args, env);
      result = finish(process);
    }
    return result;
  }

  // Wine under a heavy load now and then ends a new process in its loader,
  // before any of the program's own code ran, because a system library's
  // start failed (STATUS_DLL_INIT_FAILED). Nothing of that run happened, so
  // `launch` starts it once more.
  static constexpr std::uint32_t k_loader_failed = 0xC0000142;

  InstallState state() { return read_install_state(root_); }

  // The built launcher with its version marker changed in place to
  // `version`, of the same length: a real launcher of that version.
  static std::string launcher_of_version(const std::string& version) {
    const auto marker = [](std::string_view v) {
      return std::string(vn_update::k_version_marker) + std::string(v) + '\0';
    };
    std::string bytes = read_text(VARNEL_LAUNCHER_EXE);
    const std::string own = marker(vn_update::own_version());
    const auto at = bytes.find(own);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(version.size(), vn_update::own_version().size());
    if (at != std::string::npos) bytes.replace(at, own.size(), marker(version));
    return bytes;
  }

  nlohmann::json record() {
    return nlohmann::json::parse(read_text(record_), nullptr, false);
  }

  // Port 1 on this PC: nothing listens there, so a connect is refused.
  static constexpr const char* k_refused_base = "http://127.0.0.1:1/";

  vn_sys::testing::TempFolder folder_;
  // The program run: the built launcher, or a copy of it in the root.
  fs::path launcher_ = VARNEL_LAUNCHER_EXE;
  fs::path output_;
  int runs_ = 0;
  bool quiet_ = true;  // false: window mode, with the plate and boxes
  fs::path root_ = folder_.path() / "root";
  fs::path record_ = folder_.path() / "record.json";
};

}  // namespace vn_e2e
