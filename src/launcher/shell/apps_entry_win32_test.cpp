/*
 * Writes, refreshes and removes the Apps & features entry in the real registry of the test prefix.
 * What was written is read back in two ways, through reg_query and through read_user_value, so an
 * error shared by the writer and its own reader would still show. Each test body starts without
 * the key, and the removal tests depend on that.
 */
#include "launcher/shell/apps_entry.h"

#include <gtest/gtest.h>

#include "launcher/shell/test_prefix_testing.h"
#include "launcher/ui_text.h"
#include "sys/file_testing.h"
#include "sys/reg_query_testing.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using vn_sys::RegistryValue;
using vn_sys::testing::RegShown;
using vn_sys::testing::TempFolder;

// The result of remove_entry_if_ours as a text that shows an error.
std::string removed(const std::expected<bool, std::string>& result) {
  if (!result) return "error: " + result.error();
  return *result ? "removed" : "left";
}

// Works on the prefix's own Apps & features entry and removes it at the end.
class AppsEntryWin32 : public testing::InTestPrefix {
 protected:
  void SetUp() override {
    InTestPrefix::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    (void)vn_sys::remove_user_key(k_apps_entry_key);
  }
  void TearDown() override { (void)vn_sys::remove_user_key(k_apps_entry_key); }

  const TempFolder folder_;
  // Must stay below folder_, from which it is built: members are initialised in the order they are
  // declared. The space in the name puts the quoting of the commands to the test.
  const fs::path root_ = folder_ / "Varnel Games";
};

TEST_F(AppsEntryWin32, WritesTheTenValuesThatRegShowsAndRefreshesThem) {
  ASSERT_TRUE(vn_sys::create_folders(root_ / "versions" / "1.0.14-abc1234"));
  for (int i = 0; i < 10; ++i) {
    vn_sys::testing::write_text(root_ / "versions" / "1.0.14-abc1234" / std::to_string(i), "x");
  }
  // Ten files of one byte are 10 bytes, which round up to 1 KiB and not down to 0.
  const std::uint32_t kib = size_in_kib(folder_size(root_ / "versions" / "1.0.14-abc1234"));
  ASSERT_EQ(kib, 1u);
  const auto written = write_entry(root_, short_version("1.0.14-abc1234"), kib);
  ASSERT_TRUE(written) << written.error();

  const std::string root = vn_sys::path_text(root_);
  const std::string launcher = root + "\\Varnel.exe";
  // Numbers are shown in hexadecimal, so NoModify 0 reads "0x0". The whole map is compared, so a
  // value too many fails as well as a missing one.
  const std::map<std::string, RegShown> expected = {
      {"DisplayName", {"REG_SZ", "Varnel"}},
      {"DisplayVersion", {"REG_SZ", "1.0.14"}},
      {"Publisher", {"REG_SZ", "Varnel"}},
      {"DisplayIcon", {"REG_SZ", launcher + ",0"}},
      {"InstallLocation", {"REG_SZ", root}},
      {"UninstallString", {"REG_SZ", "\"" + launcher + "\" --uninstall"}},
      {"ModifyPath", {"REG_SZ", "\"" + launcher + "\" --repair"}},
      {"NoModify", {"REG_DWORD", "0x0"}},
      {"NoRepair", {"REG_DWORD", "0x1"}},
      {"EstimatedSize", {"REG_DWORD", "0x1"}},
  };
  EXPECT_EQ(vn_sys::testing::reg_query(k_apps_entry_key, folder_.path()), expected);
  // The second way back also compares the type, since text and number are different alternatives
  // of the value.
  for (const EntryValue& value : entry_values(root_, "1.0.14", 1)) {
    EXPECT_EQ(vn_sys::read_user_value(k_apps_entry_key, value.name), value.data) << value.name;
  }

  // An update: the same key, a newer version and size; values of others stay.
  auto key = vn_sys::RegistryKey::create_for_user(k_apps_entry_key);
  // Stands for a value that something else has put under the key; write_entry must leave it there.
  ASSERT_TRUE(key && key->set_text("Comments", "kept"));
  ASSERT_TRUE(write_entry(root_, "1.0.15", 70000));
  const auto shown = vn_sys::testing::reg_query(k_apps_entry_key, folder_.path());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at("DisplayVersion"), (RegShown{"REG_SZ", "1.0.15"}));
  // 70000 in hexadecimal.
  EXPECT_EQ(shown->at("EstimatedSize"), (RegShown{"REG_DWORD", "0x11170"}));
  EXPECT_EQ(shown->at("Comments"), (RegShown{"REG_SZ", "kept"}));
  // The ten values and "Comments": the second write replaced its values and neither added any nor
  // cleared the key.
  EXPECT_EQ(shown->size(), 11u);
}

// A missing entry and one that names another folder both give "left", not an error. Only the call
// that names the entry's own folder removes it, and repeating that call finds nothing more to do.
TEST_F(AppsEntryWin32, RemovesOnlyTheEntryOfThisFolder) {
  const fs::path other = folder_ / "Other Varnel";
  EXPECT_EQ(removed(remove_entry_if_ours(root_)), "left");
  ASSERT_TRUE(write_entry(other, "1.0.14", 1));
  EXPECT_EQ(removed(remove_entry_if_ours(root_)), "left");
  EXPECT_TRUE(vn_sys::testing::reg_query(k_apps_entry_key, folder_.path()));
  // The same folder written with other separators is the same folder.
  EXPECT_EQ(removed(remove_entry_if_ours(fs::path(other.generic_wstring()))), "removed");
  EXPECT_FALSE(vn_sys::testing::reg_query(k_apps_entry_key, folder_.path()));
  EXPECT_EQ(removed(remove_entry_if_ours(other)), "left");
}

TEST_F(AppsEntryWin32, AnInstallLocationThatIsANumberNamesNoFolder) {
  auto key = vn_sys::RegistryKey::create_for_user(k_apps_entry_key);
  // A number where a folder's text is expected cannot be matched with any folder, so the entry
  // must survive with its value unchanged.
  ASSERT_TRUE(key && key->set_number("InstallLocation", 0));
  EXPECT_EQ(removed(remove_entry_if_ours(root_)), "left");
  EXPECT_EQ(vn_sys::read_user_value(k_apps_entry_key, "InstallLocation"),
            RegistryValue(std::uint32_t{0}));
}

}  // namespace
}  // namespace vn_launcher
