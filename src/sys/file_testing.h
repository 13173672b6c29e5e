// Helpers for tests that need real files: a fresh folder per test, removed
// with everything in it at the end, and one-line file writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

// A path of exactly `length` characters below `base`, in parts of at most
// 40 times `fill`.
inline fs::path path_of_length(const fs::path& base, std::size_t length, char fill = 'a') {
  fs::path path = base;
  while (path.native().size() + 1 < length) {
    // What the next part may take after its separator; never leave room
    // for one separator alone.
    const std::size_t rest = length - path.native().size() - 1;
    path /= std::string(rest <= 40 ? rest : std::min<std::size_t>(40, rest - 2), fill);
  }
  EXPECT_EQ(path.native().size(), length);
  return path;
}

// A real sharing failure of this system: the delete of a file held open
// without delete sharing.
inline SysError sharing_failure() {
  TempFolder dir;
  write_text(dir.path() / "held", "x");
  auto holder = File::open(dir.path() / "held", Access::Read, Disposition::OpenExisting, ShareRead);
  EXPECT_TRUE(holder);
  const auto removed = remove_file(dir.path() / "held");
  EXPECT_FALSE(removed);
  return removed ? SysError(0, "") : removed.error();
}

}  // namespace vn_sys::testing
