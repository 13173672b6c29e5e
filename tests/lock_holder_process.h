// Starts the lock_holder test program and waits until it holds the lock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "sys/file.h"
#include "sys/process.h"

// `root` must hold no holder-ready file yet, since one left there would end the wait at once.
inline vn_sys::Process start_lock_holder(const std::filesystem::path& root) {
  const auto ready = root / "holder-ready";
  vn_sys::Command command;
  command.program = VARNEL_LOCK_HOLDER;
  command.os_arg(root.native()).os_arg(ready.native());
  auto process = vn_sys::Process::start(command);
  EXPECT_TRUE(process) << (process ? "" : process.error().text());
  if (!process) return {};
  // The holder itself tries for the lock for up to 600 s; this wait gives up after 30.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Even then the process is returned, so the caller still owns it.
  EXPECT_TRUE(std::filesystem::exists(ready)) << "the lock holder did not take the lock";
  return std::move(*process);
}
