// Removing an install reached through symbolic links: the install goes,
// the links a person made stay, and nothing they lead to outside is touched.
#include <gtest/gtest.h>

#include "launcher/messages.h"
#include "launcher/uninstall/remove_folder.h"
#include "recording_ui.h"
#include "sys/file_testing.h"
#include "update/store.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

void put(const fs::path& path, std::string_view content) {
  ASSERT_TRUE(vn_sys::create_folders(path.parent_path()));
  write_text(path, content);
}

ExitCode remove_quietly(const fs::path& root, RecordingUi& ui) {
  const std::atomic<bool> cancel{false};
  auto cl = parse_command_line({"--remove-folder", root.native(), "--quiet"});
  EXPECT_TRUE(cl);
  return remove_folder(*cl, ui, cancel);
}

TEST(RemoveFolderThroughLinks, TheInstallGoesAndWhatLinksLeadToStays) {
  const TempFolder folder;
  const fs::path real = folder / "real";
  const fs::path outside = folder / "outside";
  put(outside / "slot1.sav", "a person's save");
  put(outside / (std::string(64, 'c') + ".bin"), "named like an object");
  put(real / "versions" / "1.0-a" / "manifest.json", "{}");
  put(real / "install.json", vn_update::install_state_text({.current = "1.0-a"}));
  fs::create_directory_symlink(outside, real / "versions" / "1.0-a" / "Saves");
  fs::create_directory_symlink(outside, real / "downloads");
  const fs::path link = folder / "link";
  fs::create_directory_symlink(real, link);

  RecordingUi ui;
  EXPECT_EQ(remove_quietly(link, ui), ExitCode::Done);
  // The link in place of downloads is not the launcher's: it stays, and
  // with it the folder.
  EXPECT_EQ(ui.told, std::vector<Message>{messages::removed_others_stay(link)});
  const auto left = vn_sys::list_folder(real);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "downloads");
  EXPECT_TRUE(fs::is_symlink(link)) << "the person's link stays";
  EXPECT_EQ(vn_sys::read_file(outside / "slot1.sav").value_or("(gone)"), "a person's save");
  EXPECT_TRUE(vn_sys::file_info(outside / (std::string(64, 'c') + ".bin")));
}

}  // namespace
}  // namespace vn_launcher
