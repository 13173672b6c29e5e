// A fresh temporary folder for one test, removed with everything in it.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "sys/env.h"
#include "sys/file.h"

class TestFolder {
 public:
  TestFolder() {
    // One counter serves the whole process and the process id parts parallel runs:
    // varnel-test-4120-0, then varnel-test-4120-1.
    static std::atomic<int> counter{0};
    const auto base = vn_sys::temp_folder();
    // Process ids come round again, so a folder left by a killed run is removed before the new one
    // is made.
    path_ = (base ? *base : std::filesystem::temp_directory_path()) /
            ("varnel-test-" + std::to_string(vn_sys::current_process_id()) + "-" +
             std::to_string(counter++));
    (void)vn_sys::remove_tree(path_);
    (void)vn_sys::create_folders(path_);
  }
  ~TestFolder() { (void)vn_sys::remove_tree(path_); }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
