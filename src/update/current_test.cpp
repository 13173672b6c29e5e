/*
 * Drives make_current, confirm_start and roll_back on a temporary root and reads install.json back
 * after the calls, so the tests see what was stored and not just what was returned. The fixture
 * installs two whole versions and makes neither current, which leaves the first make_current to
 * act as a first install. The refusal tests damage a manifest or block the write, then check the
 * error text and that the state file did not change. The last test covers installed_manifest, on
 * which the whole-version checks rest.
 */
#include <gtest/gtest.h>

#include "update/stage.h"
#include "update/stage_testing.h"

namespace vn_update {
namespace {

using namespace vn_update::testing;
using stage_paths::shown;
using vn_sys::testing::TempFolder;

// Holds just the keys these functions move, so that one comparison covers all three and a failure
// prints them together.
struct Keys {
  std::optional<std::string> current;
  std::optional<std::string> previous;
  std::optional<std::string> pending_check;
  bool operator==(const Keys&) const = default;
};

Keys keys(const fs::path& root) {
  const InstallState state = read_install_state(root);
  return Keys{state.current, state.previous, state.pending_check};
}

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Keys. An unset
// key prints without quotes, which tells it from a key holding the text unset.
void PrintTo(const Keys& k, std::ostream* out) {
  const auto text = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "unset"; };
  *out << "{current " << text(k.current) << ", previous " << text(k.previous) << ", pending "
       << text(k.pending_check) << "}";
}

class CurrentVersion : public ::testing::Test {
 protected:
  CurrentVersion() {
    Files c_files{{"a.txt", "old"}};
    Files n_files{{"a.txt", "new"}};
    c = manifest_of("1.0", "c", c_files);
    n = manifest_of("1.1", "n", n_files);
    install(root.path(), c, c_files);
    install(root.path(), n, n_files);
  }
  TempFolder root;
  Manifest c;
  Manifest n;
};

// The steps share one root and each starts from the state the one before it left, so their order
// is part of the test. In the step "same again" the current version is already 1.1-n, and previous
// must stay 1.0-c: overwriting it with the current name would leave nothing to roll back to. A
// roll back swaps the two keys, so a second one returns to 1.1-n.
TEST_F(CurrentVersion, MakeCurrentConfirmAndRollBack) {
  const std::string C = version_name(c);
  const std::string N = version_name(n);
  const struct {
    const char* step;
    std::function<bool()> run;
    Keys after;
  } steps[] = {
      {"first install", [&] { return make_current(root.path(), c).has_value(); }, {C, {}, C}},
      {"confirm", [&] { return confirm_start(root.path()).has_value(); }, {C, {}, {}}},
      {"update", [&] { return make_current(root.path(), n).has_value(); }, {N, C, N}},
      {"confirm", [&] { return confirm_start(root.path()).has_value(); }, {N, C, {}}},
      {"same again", [&] { return make_current(root.path(), n).has_value(); }, {N, C, N}},
      {"roll back", [&] { return roll_back(root.path()) == C; }, {C, N, {}}},
      {"roll back again", [&] { return roll_back(root.path()) == N; }, {N, C, {}}},
      {"confirm with nothing pending", [&] { return confirm_start(root.path()).has_value(); },
       {N, C, {}}},
  };
  // EXPECT lets the later steps run after a failure, so one broken step can make those after it
  // fail too.
  for (const auto& step : steps) {
    EXPECT_TRUE(step.run()) << step.step;
    EXPECT_EQ(keys(root.path()), step.after) << step.step;
  }
}

TEST_F(CurrentVersion, OtherKeysPassThrough) {
  // make_current reads the whole state, changes its own keys and writes all of it back. A state
  // built afresh there would lose base and shortcuts.
  set_state(root.path(), InstallState{.base = "https://example.test/", .shortcuts = true});
  ASSERT_TRUE(make_current(root.path(), c));
  const InstallState state = read_install_state(root.path());
  EXPECT_EQ(state.base, "https://example.test/");
  EXPECT_TRUE(state.shortcuts);
  EXPECT_FALSE(state.registered);
}

TEST_F(CurrentVersion, AFolderThatIsNotWholeIsNotMadeCurrent) {
  ASSERT_TRUE(make_current(root.path(), c));
  const std::string before = read_text(state_path(root.path()));
  Manifest other = n;
  // The version name stays the same, so the same folder is looked up and the difference lies in
  // the manifest text alone. The index needs manifest_of to list at least two files, one more than
  // the fixture names.
  other.files[1].sha256 = std::string(64, 'e');  // differs from the folder's manifest.json
  const auto made = make_current(root.path(), other);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), shown(version_dir(root.path(), version_name(n))) + " is not whole");
  // The check for a whole version comes before the state is read or written, so the file keeps its
  // exact text.
  EXPECT_EQ(read_text(state_path(root.path())), before);
  EXPECT_FALSE(is_whole(root.path(), other));
  EXPECT_TRUE(is_whole(root.path(), n));
}

TEST_F(CurrentVersion, RollBackNeedsAWholePreviousVersion) {
  ASSERT_TRUE(make_current(root.path(), c));
  // After a first install previous is unset, and roll_back stops there before it looks at any
  // folder.
  const auto none = roll_back(root.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "there is no previous version");

  ASSERT_TRUE(make_current(root.path(), n));
  const fs::path manifest_json = version_dir(root.path(), version_name(c)) / "manifest.json";
  // Both cases leave the state file as it was, so the second starts from the same keys: 1.1-n
  // current, 1.0-c previous. An ASSERT in here ends the lambda, not the test.
  const auto expect_refused = [&](const char* why) {
    const std::string before = read_text(state_path(root.path()));
    const auto rolled = roll_back(root.path());
    ASSERT_FALSE(rolled) << why;
    EXPECT_EQ(rolled.error().text(), "the previous version, 1.0-c, is not whole") << why;
    EXPECT_EQ(read_text(state_path(root.path())), before) << why;
  };
  // This manifest reads well but gives the name 1.1-n inside the folder 1.0-c, and
  // installed_manifest refuses it for that mismatch.
  write_file(manifest_json, write_manifest(n));
  expect_refused("manifest.json names another version");
  ASSERT_TRUE(vn_sys::remove_file(manifest_json));
  expect_refused("no manifest.json");
}

TEST_F(CurrentVersion, AFailedWriteSaysInstallJsonCouldNotBeWritten) {
  // A folder where install.json.tmp goes cannot be replaced by a file.
  ASSERT_TRUE(vn_sys::create_folders(root.path() / "install.json.tmp" / "held"));
  const auto made = make_current(root.path(), c);
  ASSERT_FALSE(made);
  // Only the start is compared: context puts this message in front, and the cause from the failed
  // write follows after the colon.
  EXPECT_TRUE(made.error().text().starts_with("install.json could not be written: "))
      << made.error().text();
  EXPECT_FALSE(is_there(state_path(root.path())));
}

TEST(InstalledManifest, OnlyAFolderHoldingItsOwnManifest) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}};
  const Manifest manifest = manifest_of("1.0", "x", files);
  install(root.path(), manifest, files);
  EXPECT_EQ(installed_manifest(root.path(), "1.0-x"), manifest);
  EXPECT_EQ(installed_manifest(root.path(), "1.0-y"), std::nullopt);      // no folder
  EXPECT_EQ(installed_manifest(root.path(), "1.0"), std::nullopt);        // no version name
  // A whole copy of the manifest of 1.0-x under another folder name: the folder's name and the
  // name the manifest gives must agree.
  write_file(versions_dir(root.path()) / "1.0-z" / "manifest.json", write_manifest(manifest));
  EXPECT_EQ(installed_manifest(root.path(), "1.0-z"), std::nullopt);      // names 1.0-x
  write_file(versions_dir(root.path()) / "1.0-w" / "manifest.json", "{\"format\": 1}");
  EXPECT_EQ(installed_manifest(root.path(), "1.0-w"), std::nullopt);      // does not read
}

}  // namespace
}  // namespace vn_update
