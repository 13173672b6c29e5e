// Helpers for tests that need real files: a fresh folder per test, removed
// with everything in it at the end, and one-line file writes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>

#include "sys/env.h"
#include "sys/file.h"

namespace vn_sys::testing {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = "varnel-" + std::string(test != nullptr ? test->name() : "test") +
                             "-" + std::to_string(current_process_id()) + "-" +
                             std::to_string(counter++);
    path_ = temp_folder().value() / name;
    (void)remove_tree(path_);
    const auto made = create_folders(path_);
    EXPECT_TRUE(made) << (made ? "" : made.error().text());
  }
  ~TempFolder() { (void)remove_tree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Creates or replaces a file with this content.
inline void write_text(const fs::path& path, std::string_view content) {
  auto file = File::open(path, Access::Write, Disposition::CreateAlways, ShareRead);
  ASSERT_TRUE(file) << file.error().text();
  const auto written = file->write_all(content.data(), content.size());
  ASSERT_TRUE(written) << written.error().text();
}

}  // namespace vn_sys::testing
