// The window driver (tests/support/window_driver_win32.cpp) as tests call
// it: one command per run, its one line of JSON as the answer.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/process.h"

namespace vn_e2e {

class WindowDriver {
 public:
  // The driver's answers are kept as files in `folder`.
  explicit WindowDriver(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // One command ("plate PID WAIT_MS", "press PID Yes", ...); what it printed.
  nlohmann::json operator()(const std::vector<std::string>& args) {
    vn_sys::Command command;
    command.program = VARNEL_WINDOW_DRIVER;
    for (const auto& arg : args) command.arg(arg);
    const auto output = folder_ / ("driver-" + std::to_string(++runs_) + ".txt");
    command.output_file = output;
    auto process = vn_sys::Process::start(command);
    EXPECT_TRUE(process);
    if (!process) return {};
    (void)process->wait();
    return nlohmann::json::parse(vn_sys::read_file(output).value_or(""), nullptr, false);
  }

 private:
  std::filesystem::path folder_;
  int runs_ = 0;
};

}  // namespace vn_e2e
