#include "update/room.h"

#include <gtest/gtest.h>

#include "sys/file_testing.h"
#include "update/stage_testing.h"
#include "update/store.h"

namespace vn_update {
namespace {

using namespace vn_update::testing;

// Each object counts once, less what an earlier try left of it.
TEST(DownloadBytes, CountsEachObjectOnceLessWhatIsThere) {
  const vn_sys::testing::TempFolder root;
  const FileEntry whole{"a", 10, std::string(64, 'a'), 1000};
  const FileEntry twin{"b", 10, std::string(64, 'a'), 1000};
  const FileEntry begun{"c", 10, std::string(64, 'c'), 500};
  const FileEntry fresh{"d", 10, std::string(64, 'd'), 300};
  write_file(object_path(root.path(), whole.sha256), std::string(1000, 'x'));
  write_file(fs::path(object_path(root.path(), begun.sha256)) += ".part", std::string(200, 'x'));
  const std::vector<FileEntry> entries{whole, twin, begun, fresh};
  EXPECT_EQ(download_bytes(root.path(), entries), 300u + 300u);
  EXPECT_EQ(file_bytes(entries), 40u);
}

// The real volume of a real folder: some room, and a name the folder lies
// below.
TEST(VolumeSpace, NamesTheVolumeAboveTheFolder) {
  const vn_sys::testing::TempFolder folder;
  const auto space = vn_sys::volume_space(folder.path());
  ASSERT_TRUE(space) << space.error().text();
  EXPECT_GT(space->free, 0u);
  const std::string volume = vn_sys::path_text(space->volume);
  const std::string full = vn_sys::path_text(vn_sys::full_path(folder.path()).value());
  EXPECT_FALSE(volume.empty());
  EXPECT_TRUE(vn_sys::same_path_text(full.substr(0, volume.size()), volume) || volume == "/")
      << volume << " is not above " << full;
  EXPECT_FALSE(vn_sys::volume_space(folder / "missing"));
}

}  // namespace
}  // namespace vn_update
