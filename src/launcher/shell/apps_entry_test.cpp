/*
 * Checks the size sums and the list of values behind the Apps & features entry without touching
 * the registry. Sizes are taken from small files in temporary folders, and entry_values is
 * compared as plain data, order included.
 */
#include "launcher/shell/apps_entry.h"

#include <gtest/gtest.h>

#include <limits>

#include "sys/file_testing.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

TEST(SizeInKib, RoundsUpAndStopsAtTheLargest32BitNumber) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  // The largest count times 1024 fits exactly; one byte more would round up past 32 bits and is
  // held at the limit. The last row would wrap to a tiny size if the rounding were done by adding
  // 1023 before the division.
  const struct {
    std::uint64_t bytes;
    std::uint32_t kib;
  } cases[] = {
      {0, 0},
      {1, 1},
      {10, 1},
      {1024, 1},
      {1025, 2},
      {2048, 2},
      {most * 1024, std::numeric_limits<std::uint32_t>::max()},
      {most * 1024 + 1, std::numeric_limits<std::uint32_t>::max()},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint32_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(size_in_kib(c.bytes), c.kib) << c.bytes;
}

TEST(FolderSize, AddsTheFilesOfEveryFolderBelow) {
  const TempFolder folder;
  EXPECT_EQ(folder_size(folder.path()), 0u);
  for (int i = 0; i < 10; ++i) write_text(folder / ("f" + std::to_string(i)), "x");
  EXPECT_EQ(folder_size(folder.path()), 10u);
  ASSERT_TRUE(vn_sys::create_folders(folder / "a" / "b" / "empty"));
  // 2038 bytes and the ten files of one byte make 2048, exactly 2 KiB; the empty folder adds
  // nothing.
  write_text(folder / "a" / "b" / "big", std::string(2038, 'y'));
  EXPECT_EQ(folder_size(folder.path()), 2048u);
  EXPECT_EQ(size_in_kib(folder_size(folder.path())), 2u);
  EXPECT_EQ(folder_size(folder / "missing"), 0u);
}

TEST(EntryValues, AreTheTenValuesInOrderWithTheLauncherQuoted) {
  const TempFolder folder;
  const fs::path root = folder / "Varnel Games";
  // Spelled out by hand, so that the expected texts do not lean on the function that entry_values
  // itself uses.
  const std::string launcher = vn_sys::path_text(root) +
                               static_cast<char>(fs::path::preferred_separator) + "Varnel.exe";
  const std::vector<EntryValue> expected = {
      {"DisplayName", std::string("Varnel")},
      {"DisplayVersion", std::string("1.0.14")},
      {"Publisher", std::string("Varnel")},
      {"DisplayIcon", launcher + ",0"},
      {"InstallLocation", vn_sys::path_text(root)},
      {"UninstallString", "\"" + launcher + "\" --uninstall"},
      {"ModifyPath", "\"" + launcher + "\" --repair"},
      {"NoModify", std::uint32_t{0}},
      {"NoRepair", std::uint32_t{1}},
      {"EstimatedSize", std::uint32_t{4294967295u}},
  };
  EXPECT_EQ(entry_values(root, "1.0.14", 4294967295u), expected);
}

}  // namespace
}  // namespace vn_launcher
