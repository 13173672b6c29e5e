/*
 * Checks the hashing against known digests and the retry loop against both a counted clock and
 * real files. CountingSystem stands in for the system where the exact number of tries and the
 * length of the waits matter, so those tests take no real time. The tests with a TempFolder use
 * the real file system; some hold a file open to provoke a sharing violation. A log::Capture shows
 * that a line is written only when a later try succeeds.
 */
#include "update/hash.h"

#include <gtest/gtest.h>

#include <thread>

#include "sys/file_testing.h"
#include "sys/sha256.h"
#include "update/log.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

// Works out the same full path as the messages under test, so expected texts fit whatever folder
// the test runs in.
std::string shown(const fs::path& path) { return vn_sys::path_text(vn_sys::full_path(path).value()); }

TEST(HashFile, EmptyFile) {
  TempFolder dir;
  write_text(dir.path() / "empty", "");
  const auto hash = hash_file(dir.path() / "empty");
  ASSERT_TRUE(hash) << hash.error().text();
  EXPECT_EQ(hash->size, 0u);
  // The first read already reports the end, so this is the digest of no bytes at all.
  EXPECT_EQ(hash->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashFile, KnownContent) {
  TempFolder dir;
  write_text(dir.path() / "abc", "abc");
  const auto hash = hash_file(dir.path() / "abc");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size, 3u);
  EXPECT_EQ(hash->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The one check of a downloaded file against the size and SHA-256 a
// manifest gives for it.
TEST(FileDiffers, NamesWhatIsNotTheListedFile) {
  TempFolder dir;
  write_text(dir.path() / "abc", "abc");
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string other = std::string(64, '0');
  struct Case {
    std::uint64_t bytes;
    std::string sha256;
    std::optional<std::string> reason;
  };
  // The first case is the listed file, the second differs only in size and the third only in the
  // hash. Either difference alone must give a reason, and the reason names both pairs of values.
  const Case cases[] = {
      {3, abc, std::nullopt},
      {4, abc, "3 bytes, SHA-256 " + abc + ", not 4 bytes, " + abc},
      {3, other, "3 bytes, SHA-256 " + abc + ", not 3 bytes, " + other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_differs(dir.path() / "abc", c.bytes, c.sha256), c.reason) << c.bytes << " " << c.sha256;
  }
  const auto missing = file_differs(dir.path() / "missing", 3, abc);
  ASSERT_TRUE(missing);
  // Only the start is fixed, as the rest is the system's own error text.
  EXPECT_TRUE(missing->starts_with("could not be read: ")) << *missing;
}

TEST(HashFile, ManyBuffersFull) {
  TempFolder dir;
  std::string content;
  // Three full buffers of 65536 bytes make 196608, so 200003 bytes leave a last piece of 3395. The
  // growing numbers keep the buffers from being alike, so a piece lost, repeated or out of order
  // would change the hash.
  for (int i = 0; content.size() < 200'003; ++i) content += std::to_string(i * 7919) + ",";
  content.resize(200'003);
  write_text(dir.path() / "big", content);
  const auto hash = hash_file(dir.path() / "big");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size, content.size());
  EXPECT_EQ(hash->sha256, to_hex(vn_sys::Sha256::of(content)));
}

TEST(HashFile, MissingFileGivesTheSystemError) {
  TempFolder dir;
  const auto hash = hash_file(dir.path() / "missing");
  ASSERT_FALSE(hash);
  EXPECT_TRUE(hash.error().is_not_found());
}

TEST(ToHex, LowerCaseHighHalfFirst) {
  // The empty list must give an empty text. 0x0f and 0xf0 would show swapped halves, and 0x00 a
  // lost leading zero.
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{0x00, 0x0f, 0xf0, 0xff, 0xa5, 0x5a}, "000ff0ffa55a"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(c.bytes), c.text);
}

using vn_sys::testing::sharing_failure;

// Tries and waits, counted on a clock that moves only when slept.
struct CountingSystem {
  int tries = 0;
  int succeed_at = 0;  // 0: never
  vn_sys::SysError failure;
  std::chrono::steady_clock::time_point clock{};
  std::vector<std::chrono::nanoseconds> waits;

  RenameSystem system() {
    return {
        .rename = [this](const fs::path&, const fs::path&) -> vn_sys::Result<void> {
          // `tries` is raised before the comparison, so the first try is number 1 and a
          // `succeed_at` of 0 never matches.
          if (++tries == succeed_at) return {};
          return std::unexpected(failure);
        },
        .now = [this] { return clock; },
        .sleep = [this](std::chrono::nanoseconds wait) {
          // As `stopped` is not set, with_retries hands over each pause in one piece, and the list
          // shows the waits as they were worked out.
          waits.push_back(wait);
          clock += wait;
        },
    };
  }
};

TEST(RenameWithRetries, WaitsDoubleUpToASecondWithinTheBudget) {
  const auto failure = sharing_failure();
  ASSERT_TRUE(failure.is_access_trouble());
  // With 10 s, the five doubling waits add up to 1550 ms and eight full seconds bring that to 9550
  // ms, which leaves 450 ms for the last wait.
  const struct {
    std::chrono::nanoseconds budget;
    std::vector<std::chrono::nanoseconds> waits;
  } cases[] = {
      {0s, {}},
      {120ms, {50ms, 70ms}},
      {10s, {50ms, 100ms, 200ms, 400ms, 800ms, 1s, 1s, 1s, 1s, 1s, 1s, 1s, 1s, 450ms}},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    CountingSystem counting{.failure = failure};
    const auto renamed = rename_with_retries("from", "to", c.budget, counting.system());
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().is_access_trouble());
    EXPECT_EQ(counting.waits, c.waits) << c.budget.count();
    // One more try than waits: the last wait is followed by a try too, and a budget of 0 gives one
    // try and no wait.
    EXPECT_EQ(counting.tries, static_cast<int>(c.waits.size()) + 1);
    EXPECT_TRUE(capture.lines().empty());
  }
}

// Windows forbids replacing a folder, and answers an existing target with
// access denied when asked to: a folder's rename never replaces, and an
// existing target ends it at once rather than after the whole budget.
TEST(RenameFolderWithRetries, AnExistingTargetEndsAtOnceAndBothStay) {
  TempFolder dir;
  ASSERT_TRUE(vn_sys::create_folders(dir.path() / "from"));
  ASSERT_TRUE(vn_sys::create_folders(dir.path() / "to"));
  write_text(dir.path() / "from" / "a.txt", "a");
  write_text(dir.path() / "to" / "b.txt", "b");
  const auto started = std::chrono::steady_clock::now();
  // The empty braces give no `stopped`, so only the kind of error can end this before the 10 s are
  // over.
  const auto renamed = rename_folder_with_retries(dir.path() / "from", dir.path() / "to", 10s, {});
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().cause().is_already_exists()) << renamed.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(vn_sys::read_file(dir.path() / "from" / "a.txt").value(), "a");
  EXPECT_EQ(vn_sys::read_file(dir.path() / "to" / "b.txt").value(), "b");
  // The same source moves once the target name is free, which shows that the refused rename left
  // it whole.
  ASSERT_TRUE(rename_folder_with_retries(dir.path() / "from", dir.path() / "new", 10s, {}));
  EXPECT_EQ(vn_sys::read_file(dir.path() / "new" / "a.txt").value(), "a");
}

TEST(RenameWithRetries, NamesTheTryThatWorked) {
  log::Capture capture;
  // Three failures cost 50, 100 and 200 ms on the counted clock, and the fourth try succeeds well
  // within the budget.
  CountingSystem counting{.succeed_at = 4, .failure = sharing_failure()};
  ASSERT_TRUE(rename_with_retries("from", "to", 10s, counting.system()));
  EXPECT_EQ(counting.tries, 4);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"INFO renamed " + shown("from") + " at try 4"});
}

TEST(RenameWithRetries, OtherFailuresEndAtOnce) {
  // A real rename of a missing file supplies the error, so its kind is the one the system reports.
  CountingSystem counting{.failure = vn_sys::rename_replace("no-such-file", "to").error()};
  ASSERT_TRUE(counting.failure.is_not_found());
  const auto renamed = rename_with_retries("from", "to", 10s, counting.system());
  ASSERT_FALSE(renamed);
  EXPECT_EQ(counting.tries, 1);
  EXPECT_TRUE(counting.waits.empty());
  EXPECT_TRUE(renamed.error().is_not_found());
}

// A rename over the held file, and its deletion, wait until the holder lets
// go; a deletion of a file that is not there ends at once.
TEST(RenameWithRetries, WaitsForAHolderToLetGo) {
  TempFolder dir;
  const fs::path target = dir.path() / "target";
  const struct {
    const char* name;
    std::function<std::expected<void, RenameError>()> act;
    std::string done;
    std::optional<std::string> left;  // what `target` holds afterwards; nothing: gone
  } cases[] = {
      {"rename", [&] { return rename_with_retries(dir.path() / "new", target, 10s); },
       "INFO renamed " + shown(dir.path() / "new") + " at try ", "new"},
      {"delete", [&] { return remove_file_with_retries(target, 10s); }, "INFO deleted " + shown(target) + " at try ",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Both files are written anew for each case, because the rename before has used up `new` and
    // replaced `target`.
    write_text(dir.path() / "new", "new");
    write_text(target, "old");
    // ShareDelete is left out on purpose: without it Windows refuses to replace or delete the file
    // while this handle is open.
    auto holder = vn_sys::File::open(target, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                     vn_sys::ShareRead | vn_sys::ShareWrite);
    ASSERT_TRUE(holder);
    log::Capture capture;
    // The thread takes over the handle, so closing it there is what frees the file. With waits of
    // 50, 100 and 200 ms, the try at about 350 ms is the first after the release.
    std::thread let_go([file = std::move(*holder)]() mutable {
      std::this_thread::sleep_for(300ms);
      file.close();
    });
    const auto done = c.act();
    // The join comes before the assertions, since a failed ASSERT returns from the test and
    // destroying a thread not yet joined would end the program.
    let_go.join();
    ASSERT_TRUE(done) << c.name << ": " << done.error().text();
    const auto left = vn_sys::read_file(target);
    EXPECT_EQ(left ? std::optional<std::string>(*left) : std::nullopt, c.left) << c.name;
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    ASSERT_TRUE(lines[0].starts_with(c.done)) << lines[0];
    // The number after the fixed text is the try that worked. Timing on a busy machine varies, so
    // the test asks only that the first one failed.
    EXPECT_GE(std::stoi(lines[0].substr(c.done.size())), 2) << c.name;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto missing = remove_file_with_retries(dir.path() / "missing", 10s);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().text(),
            "could not delete " + shown(dir.path() / "missing") + ": " + missing.error().cause().text());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(RenameWithRetries, BudgetZeroFailsOnASharingViolation) {
  TempFolder dir;
  write_text(dir.path() / "new", "new");
  write_text(dir.path() / "target", "old");
  // The holder stays open to the end of the test. It shares reading, so `target` can still be read
  // below while its replacement is refused.
  auto holder = vn_sys::File::open(dir.path() / "target", vn_sys::Access::Read,
                                   vn_sys::Disposition::OpenExisting, vn_sys::ShareRead);
  ASSERT_TRUE(holder);
  log::Capture capture;
  const auto renamed = rename_with_retries(dir.path() / "new", dir.path() / "target", 0s);
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().is_access_trouble());
  EXPECT_EQ(renamed.error().text(), "could not rename " + shown(dir.path() / "new") + " to " +
                                        shown(dir.path() / "target") + ": " +
                                        renamed.error().cause().text());
  // A failed rename must leave both files as they were, with nothing moved halfway.
  EXPECT_EQ(vn_sys::read_file(dir.path() / "new").value(), "new");
  EXPECT_EQ(vn_sys::read_file(dir.path() / "target").value(), "old");
  EXPECT_TRUE(capture.lines().empty());
}

TEST(RenameWithRetries, MissingSourceFailsAtOnce) {
  TempFolder dir;
  write_text(dir.path() / "target", "old");
  // The budget would allow many tries, but a missing source is not access trouble and is reported
  // from the first one.
  const auto renamed = rename_with_retries(dir.path() / "missing", dir.path() / "target", 10s);
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().is_not_found());
  EXPECT_FALSE(renamed.error().is_access_trouble());
  EXPECT_TRUE(renamed.error().text().starts_with("could not rename " + shown(dir.path() / "missing")));
  // error() carries the whole text, so a caller can put its own context in front and lose nothing.
  EXPECT_EQ(renamed.error().error().context("outer").text(),
            "outer: " + renamed.error().text());
}

}  // namespace
}  // namespace vn_update
