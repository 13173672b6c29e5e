// Helpers for tests that start the stand-in game (tools/fakegame) as their
// child program; CMake gives its built path as VARNEL_FAKEGAME.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "sys/env.h"
#include "sys/file.h"
#include "sys/os_string.h"
#include "sys/process.h"

namespace vn_sys::test {

inline std::filesystem::path fakegame() { return std::filesystem::path(from_utf8(VARNEL_FAKEGAME)); }

// A command for the stand-in game with these steering arguments.
inline Command game_command(std::initializer_list<std::string_view> args) {
  Command command;
  command.program = fakegame();
  for (const auto arg : args) command.arg(arg);
  return command;
}

// Upper bound for a wait that should end at once: generous, so that a slow
// machine never fails a test; no test asserts how long anything took.
inline constexpr std::chrono::seconds k_patience{60};

inline bool wait_for_file(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + k_patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (file_info(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The exit code when the process has ended, nothing while it runs; a look
// that failed fails the test.
inline std::optional<std::uint32_t> looked(
    const std::expected<std::optional<std::uint32_t>, SysError>& result) {
  if (!result) {
    ADD_FAILURE() << result.error().text();
    return std::nullopt;
  }
  return *result;
}

// What the game wrote with --record (see tools/fakegame/fakegame.cpp).
inline nlohmann::json read_record(const std::filesystem::path& file) {
  auto text = read_file(file);
  // The file appears when the game opens it; until the game has written
  // and closed it, it is held against reading here as on Windows.
  for (int tries = 0; !text && text.error().is_access_trouble() && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = read_file(file);
  }
  if (!text) {
    ADD_FAILURE() << "no record: " << text.error().text();
    return nlohmann::json::object();
  }
  auto record = nlohmann::json::parse(*text, nullptr, false);
  if (record.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << *text;
    return nlohmann::json::object();
  }
  return record;
}

// Sets a variable of this process for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<OsString> value)
      : name_(std::move(name)), old_(env_var(name_)) {
    set_env_var(name_, value);
  }
  ~ScopedEnv() { set_env_var(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<OsString> old_;
};

// Ends a child that a failing test left running.
class KillOnExit {
 public:
  explicit KillOnExit(Process& process) : process_(process) {}
  ~KillOnExit() {
    if (process_.is_open()) {
      (void)process_.kill();
      (void)process_.wait();
    }
  }
  KillOnExit(const KillOnExit&) = delete;
  KillOnExit& operator=(const KillOnExit&) = delete;

 private:
  Process& process_;
};

}  // namespace vn_sys::test
