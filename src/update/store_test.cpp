/*
 * Checks the paths, the reading and the writing of the install state against real files in a
 * temporary folder made anew for each case. Reading is tested through both the returned state and
 * the log lines, since most bad files give a plain empty state and only the warning tells them
 * apart. A log capture starts after the files are prepared, so it holds just the lines of the call
 * under test.
 */
#include "update/store.h"

#include <gtest/gtest.h>

#include "sys/file.h"
#include "sys/file_testing.h"
#include "update/log.h"

namespace vn_update {
namespace {

using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

// EXPECT is used because gtest's ASSERT macros work only in functions that return void; an
// unreadable file is reported as a failure and then compared as empty text.
std::string read_text(const fs::path& path) {
  const auto bytes = vn_sys::read_file(path);
  EXPECT_TRUE(bytes) << vn_sys::path_text(path);
  return bytes.value_or("");
}

bool is_there(const fs::path& path) { return vn_sys::file_info(path).has_value(); }

TEST(StorePaths, NameTheEntriesOfTheInstallFolder) {
  const fs::path root = fs::path("root");
  // As long as a SHA-256 in hex; the path is built from the text as it stands, so any characters
  // would do.
  const std::string sha(64, 'c');
  EXPECT_EQ(versions_dir(root), root / "versions");
  EXPECT_EQ(version_dir(root, "1.0.14-ab"), root / "versions" / "1.0.14-ab");
  EXPECT_EQ(partial_dir(root, "1.0.14-ab"), root / "versions" / "1.0.14-ab.partial");
  EXPECT_EQ(object_path(root, sha), root / "downloads" / (sha + ".bin"));
  EXPECT_EQ(logs_dir(root), root / "logs");
  EXPECT_EQ(lock_path(root), root / "update.lock");
  EXPECT_EQ(state_path(root), root / "install.json");
}

TEST(ReadInstallState, MissingFileIsNothingInstalledSilently) {
  TempFolder folder;
  log::Capture capture;
  EXPECT_EQ(read_install_state(folder.path()), InstallState{});
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ReadInstallState, ReadsKeysAndWarnsAsItGoes) {
  InstallState only_current;
  only_current.current = "1.0.14-ab";
  // Expected when only the version key is bad: current is dropped, and the address and both flags
  // survive.
  InstallState kept;
  kept.base = "https://example.test/";
  kept.shortcuts = true;
  kept.registered = true;
  // An unfamiliar format number is kept as read, and the unknown key beside it is ignored without
  // a warning.
  InstallState format7;
  format7.format = 7;
  const std::string does_not_read = "does not read (";
  // Each case is a whole file's text. The columns in the parse errors count bytes from 1: in "{}
  // {}" the second object starts at column 4, and in the base case the byte 0xff follows ten
  // others, so it is at column 11. Cases with a wrong type or a duplicate key expect the empty
  // state, not the keys that were good.
  const struct {
    std::string content;
    InstallState expected;
    std::string warning;  // a fragment of the one WARN line, or empty: no line
  } cases[] = {
      {"", {}, does_not_read + "parse error at line 1, column 1: "},
      {R"({"current": "1.0.14-ab", "previous": null})", only_current, ""},
      {R"({"current": "1.0.14", "base": "https://example.test/", "shortcuts": true, "registered": true})",
       kept, "WARN install.json names 1.0.14, which is no version: left out"},
      {R"({"format": 7, "unknown": {"a": [1, 2]}})", format7, ""},
      {R"({"current": "1.0-a", "current": "1.0-b"})", {}, does_not_read + "duplicate key \"current\")"},
      {R"({"shortcuts": "true"})", {}, does_not_read + "key \"shortcuts\" is not true or false)"},
      {R"({"registered": null})", {}, does_not_read + "key \"registered\" is not true or false)"},
      {R"({"format": null})", {}, does_not_read + "key \"format\" is not an unsigned integer)"},
      {R"({"format": -1})", {}, does_not_read + "key \"format\" is not an unsigned integer)"},
      {R"({"base": 5})", {}, does_not_read + "key \"base\" is not a text)"},
      {R"({} {})", {}, does_not_read + "parse error at line 1, column 4: "},
      {R"(["1.0-a"])", {}, does_not_read + "the value is not an object)"},
      {"{\"base\": \"\xff\"}", {}, does_not_read + "parse error at line 1, column 11: "},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    write_text(state_path(folder.path()), c.content);
    log::Capture capture;
    EXPECT_EQ(read_install_state(folder.path()), c.expected) << c.content;
    const auto lines = capture.lines();
    if (c.warning.empty()) {
      EXPECT_TRUE(lines.empty()) << c.content;
      continue;
    }
    // ASSERT stops here when there is no line, as the checks below index the first one.
    ASSERT_EQ(lines.size(), 1u) << c.content;
    EXPECT_TRUE(lines[0].starts_with("WARN ")) << lines[0];
    EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
    // Only this kind of warning carries the file's full path and the closing words; the one for a
    // bad version name starts with "install.json names".
    if (c.warning.starts_with(does_not_read)) {
      EXPECT_TRUE(lines[0].starts_with("WARN " + vn_sys::path_text(*vn_sys::full_path(state_path(folder.path()))) +
                                       " does not read ("))
          << lines[0];
      EXPECT_TRUE(lines[0].ends_with("): nothing installed")) << lines[0];
    }
  }
}

TEST(ReadInstallState, AFileThatCannotBeReadIsNothingInstalled) {
  TempFolder folder;
  // A folder fails to read with an error other than not found, which leads to the warning instead
  // of the silent empty state.
  ASSERT_TRUE(vn_sys::create_folders(state_path(folder.path())));  // a folder in its place
  log::Capture capture;
  EXPECT_EQ(read_install_state(folder.path()), InstallState{});
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" could not be read ("), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(")): nothing installed")) << lines[0];
}

TEST(WriteInstallState, WritesOnlyTheKeysThatAreSet) {
  TempFolder folder;
  InstallState state;
  // Set to something other than 1 to show that the writer ignores it.
  state.format = 7;
  state.shortcuts = true;
  ASSERT_TRUE(write_install_state(folder.path(), state));
  EXPECT_EQ(read_text(state_path(folder.path())),
            "{\n"
            "  \"format\": 1,\n"
            "  \"shortcuts\": true,\n"
            "  \"registered\": false\n"
            "}\n");
  // The rename moved the temporary file away, so no copy of it stays.
  EXPECT_FALSE(is_there(folder / "install.json.tmp"));
}

TEST(WriteInstallState, WritesEveryKeyInOrderAndReadsBack) {
  TempFolder folder;
  InstallState state;
  state.current = "1.0.14-ab";
  state.previous = "1.0.13-cd";
  // Holds quotes, a backslash and a line break, so the text below shows their escapes and the read
  // back shows that they are undone.
  state.base = "https://example.test/a \"b\"\\\n";
  state.pending_check = "1.0.14-ab";
  state.registered = true;
  ASSERT_TRUE(write_install_state(folder.path(), state));
  EXPECT_EQ(read_text(state_path(folder.path())),
            "{\n"
            "  \"format\": 1,\n"
            "  \"current\": \"1.0.14-ab\",\n"
            "  \"previous\": \"1.0.13-cd\",\n"
            "  \"base\": \"https://example.test/a \\\"b\\\"\\\\\\n\",\n"
            "  \"pending_check\": \"1.0.14-ab\",\n"
            "  \"shortcuts\": false,\n"
            "  \"registered\": true\n"
            "}\n");
  // The state was written with its default format of 0, but the file says 1, so the expected value
  // must follow before the two are compared.
  state.format = 1;
  log::Capture capture;
  EXPECT_EQ(read_install_state(folder.path()), state);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(WriteInstallState, RemovesAStrayTemporaryFileWithItsLine) {
  TempFolder folder;
  // Cut off in the middle, as a crash might leave it. The content does not matter: the file is
  // removed without being read.
  write_text(folder / "install.json.tmp", "{\"current\": ");
  write_text(state_path(folder.path()), "old");
  {
    // The inner block ends this capture before the second write gets its own.
    log::Capture capture;
    ASSERT_TRUE(write_install_state(folder.path(), InstallState{}));
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"INFO removed the install.json.tmp an earlier run left"});
  }
  EXPECT_FALSE(is_there(folder / "install.json.tmp"));
  // Not equal to a default state: the file now exists and gives format 1, where a missing file
  // gives 0.
  EXPECT_EQ(read_install_state(folder.path()), InstallState{.format = 1});

  // With no stray file left, the second write has nothing to remove and logs nothing.
  log::Capture capture;
  ASSERT_TRUE(write_install_state(folder.path(), InstallState{}));
  EXPECT_TRUE(capture.lines().empty());
}

TEST(WriteInstallState, AFailedWriteLeavesTheOldFile) {
  TempFolder folder;
  // Not valid JSON, which is no matter here: the writer never reads the old file, and the test
  // compares its bytes.
  write_text(state_path(folder.path()), "old");
  // A folder where the temporary file goes: it can be neither removed nor created.
  ASSERT_TRUE(vn_sys::create_folders(folder / "install.json.tmp"));
  InstallState state;
  state.shortcuts = true;
  const auto written = write_install_state(folder.path(), state);
  ASSERT_FALSE(written);
  // The text comes from the system's error at opening the temporary file, the first step whose
  // failure ends the write.
  EXPECT_NE(written.error().text().find("(os error "), std::string::npos) << written.error().text();
  EXPECT_EQ(read_text(state_path(folder.path())), "old");

  // The install folder must exist before a write; the writer reports an error and does not create
  // it.
  const auto missing = write_install_state(folder / "missing", state);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(is_there(folder / "missing"));
}

}  // namespace
}  // namespace vn_update
