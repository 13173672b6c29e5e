/*
 * Runs the file layer against real files on the real system, so the results depend on its sharing
 * and path rules. Tests work in a fresh TempFolder where they need files, put them there with
 * write_text, act through File or the free functions, then look at the outcome by path with
 * read_text and is_there. The TempFolder is declared before any File in it: locals die in reverse
 * order, so handles are closed before the folder is removed. ASSERT guards results that later
 * lines dereference, EXPECT lets a test go on.
 */
#include "sys/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "sys/file_testing.h"

namespace vn_sys {
namespace {

using testing::TempFolder;
using testing::write_text;

// A failed read is reported as a test failure and then gives an empty string, so callers can
// compare the result straight away. The message calls error() only when the check fails, since a
// successful result holds no error.
std::string read_text(const fs::path& path) {
  const auto content = read_file(path);
  EXPECT_TRUE(content) << content.error().text();
  return content.value_or("");
}

// Any failure of file_info counts as absent, not just a missing entry.
bool is_there(const fs::path& path) { return file_info(path).has_value(); }

// Only whether it worked, and the error if not.
template <class T>
Result<void> outcome(const Result<T>& result) {
  // Dropping the value lets calls with different result types share one table of Result<void>.
  if (!result) return std::unexpected(result.error());
  return {};
}

TEST(File, WritesFlushesAndReadsBack) {
  TempFolder dir;
  // ReadWrite, because the same handle reads back below what it wrote.
  auto file = File::open(dir.path() / "a.txt", Access::ReadWrite, Disposition::CreateNew, ShareRead);
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(file->write_all("hello", 5));
  ASSERT_TRUE(file->flush_to_disk());
  EXPECT_EQ(file->info()->size, 5u);
  // The position stands at 5 after the write. From 1 there are four bytes left, so a read that
  // offers room for 8 gives 4, and the next one, at the end of the file, gives 0 as a success and
  // not an error.
  ASSERT_TRUE(file->seek(1));
  char buffer[8] = {};
  EXPECT_EQ(file->read(buffer, sizeof buffer).value(), 4u);
  EXPECT_EQ(std::string_view(buffer, 4), "ello");
  EXPECT_EQ(file->read(buffer, sizeof buffer).value(), 0u);
  file->close();
  EXPECT_FALSE(file->is_open());
  EXPECT_EQ(read_text(dir.path() / "a.txt"), "hello");
}

TEST(File, DispositionsAndAppend) {
  // Each case writes "xy" to a file that holds "12345". CreateAlways empties it first, giving
  // "xy"; the other plain writes start at offset 0 and cover only "12", giving "xy345"; Append
  // goes to the end whatever the disposition, giving "12345xy".
  const struct {
    Access access;
    Disposition disposition;
    std::string expected;
  } cases[] = {
      {Access::Write, Disposition::CreateAlways, "xy"},
      {Access::Write, Disposition::OpenAlways, "xy345"},
      {Access::Write, Disposition::OpenExisting, "xy345"},
      {Access::Append, Disposition::OpenExisting, "12345xy"},
      {Access::Append, Disposition::OpenAlways, "12345xy"},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    const fs::path path = dir.path() / "f";
    // Puts the old content back, so no case sees what the one before it wrote.
    write_text(path, "12345");
    {
      // The handle lives only in this inner block: it must be closed before the file is read below
      // and rewritten by the next case.
      auto file = File::open(path, c.access, c.disposition, ShareAll);
      ASSERT_TRUE(file) << file.error().text();
      ASSERT_TRUE(file->write_all("xy", 2));
    }
    EXPECT_EQ(read_text(path), c.expected) << c.expected;
  }
}

// Launchers racing on one root append to one log through opens of their own.
TEST(File, AppendsThroughSeparateOpensStayWhole) {
  TempFolder folder;
  const fs::path path = folder.path() / "shared.log";
  constexpr int k_writers = 4;
  constexpr int k_lines = 1500;
  std::vector<std::thread> writers;
  for (int w = 0; w < k_writers; ++w) {
    // The number is captured by value because the loop changes it while threads run; the path may
    // be a reference because all threads are joined before it goes away.
    writers.emplace_back([&path, w] {
      // Every writer has to share writing, or the opens of the others would be refused while it
      // holds the file. A failed ASSERT in here ends only this thread's lambda, and the line total
      // at the end then comes out short.
      auto file = File::open(path, Access::Append, Disposition::OpenAlways, ShareRead | ShareWrite);
      ASSERT_TRUE(file) << file.error().text();
      for (int i = 0; i < k_lines; ++i) {
        const std::string line = "writer " + std::to_string(w) + " line " + std::to_string(i) + "\n";
        // The line goes in with its newline as one call, the unit that append_whole keeps
        // together.
        ASSERT_TRUE(file->append_whole(line.data(), line.size()));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  std::istringstream text(read_text(path));
  // The line number due next from each writer. Writers may interleave in any way, but the lines of
  // one writer must appear in the order it wrote them.
  std::vector<int> next(k_writers, 0);
  int lines = 0;
  for (std::string line; std::getline(text, line); ++lines) {
    int w = -1;
    int i = -1;
    // A torn line such as "writer 1 wri" fills only one of the two fields and stops the test here.
    ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &w, &i), 2) << line;
    // Must hold before w is used as an index into next.
    ASSERT_TRUE(w >= 0 && w < k_writers) << line;
    EXPECT_EQ(i, next[w]++) << line;
  }
  // Lines lost from the end of a writer's run leave no gap in its numbers, so only the total, 4 *
  // 1500 = 6000, shows them.
  EXPECT_EQ(lines, k_writers * k_lines);
}

TEST(File, CreateNewRefusesAnExistingFile) {
  TempFolder dir;
  write_text(dir.path() / "f", "old");
  const auto file = File::open(dir.path() / "f", Access::Write, Disposition::CreateNew, ShareAll);
  ASSERT_FALSE(file);
  // An existing file has to be distinguishable from a missing path and from a sharing or
  // permission failure, so neither test may claim this error.
  EXPECT_FALSE(file.error().is_not_found());
  EXPECT_FALSE(file.error().is_access_trouble());
  EXPECT_EQ(read_text(dir.path() / "f"), "old");
}

TEST(File, CutAtRewritesInPlace) {
  TempFolder dir;
  auto file = File::open(dir.path() / "f", Access::ReadWrite, Disposition::CreateNew, ShareRead);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("a longer first text", 19));
  // cut_at also moves the position to the new end. Without that, "new" would land at offset 19;
  // without the cut, the file would read "newonger first text".
  ASSERT_TRUE(file->cut_at(0));
  ASSERT_TRUE(file->write_all("new", 3));
  file->close();
  EXPECT_EQ(read_text(dir.path() / "f"), "new");
}

TEST(FileErrors, MissingEntriesAreNotFound) {
  TempFolder dir;
  const fs::path missing = dir.path() / "missing";
  // Here the parent is missing as well, which the system may report with a different code than a
  // missing last part; both must count as not found.
  const fs::path under_missing = dir.path() / "missing" / "f";
  const struct {
    const char* what;
    Result<void> result;
  } cases[] = {
      {"open", outcome(File::open(missing, Access::Read, Disposition::OpenExisting, ShareAll))},
      {"open under a missing folder",
       outcome(File::open(under_missing, Access::Write, Disposition::CreateAlways, ShareAll))},
      {"read_file", outcome(read_file(missing))},
      {"remove_file", remove_file(missing)},
      {"remove_folder", remove_folder(missing)},
      {"rename source", rename_replace(missing, dir.path() / "to")},
      {"file_info", outcome(file_info(missing))},
      {"file_id", outcome(file_id(missing))},
      {"list_folder", outcome(list_folder(missing))},
      {"canonical_path", outcome(canonical_path(missing))},
      {"copy_file", vn_sys::copy_file(missing, dir.path() / "to")},
  };
  // The calls have all run by now, while the table was being built.
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_TRUE(c.result.error().is_not_found()) << c.what << ": " << c.result.error().text();
    EXPECT_FALSE(c.result.error().is_access_trouble()) << c.what;
  }
}

TEST(Rename, ReplacesAnExistingFile) {
  TempFolder dir;
  write_text(dir.path() / "from", "new");
  write_text(dir.path() / "to", "old");
  ASSERT_TRUE(rename_replace(dir.path() / "from", dir.path() / "to"));
  EXPECT_EQ(read_text(dir.path() / "to"), "new");
  EXPECT_FALSE(is_there(dir.path() / "from"));
}

TEST(Rename, MovesAFolder) {
  TempFolder dir;
  ASSERT_TRUE(create_folders(dir.path() / "a" / "b"));
  write_text(dir.path() / "a" / "b" / "f", "x");
  ASSERT_TRUE(rename_replace(dir.path() / "a", dir.path() / "c"));
  EXPECT_EQ(read_text(dir.path() / "c" / "b" / "f"), "x");
  EXPECT_FALSE(is_there(dir.path() / "a"));
}

// Without delete sharing the file stays where it is, whoever asks, until the
// holder lets go.
TEST(Sharing, HeldWithoutDeleteSharingCannotBeRemovedOrRenamed) {
  // Both modes lack ShareDelete, and adding write sharing must make no difference to the refusals.
  for (const unsigned share : {unsigned{ShareRead}, unsigned{ShareRead | ShareWrite}}) {
    TempFolder dir;
    write_text(dir.path() / "held", "held");
    write_text(dir.path() / "other", "other");
    auto holder = File::open(dir.path() / "held", Access::Read, Disposition::OpenExisting, share);
    ASSERT_TRUE(holder) << holder.error().text();

    // The attempts run while this table is filled, with the holder still open. None of them may
    // succeed, or the later ones would meet a changed folder.
    const struct {
      const char* what;
      Result<void> result;
    } refused[] = {
        {"remove", remove_file(dir.path() / "held")},
        {"rename over", rename_replace(dir.path() / "other", dir.path() / "held")},
        {"rename away", rename_replace(dir.path() / "held", dir.path() / "moved")},
        {"remove_tree", remove_tree(dir.path() / "held")},
    };
    for (const auto& c : refused) {
      ASSERT_FALSE(c.result) << c.what;
      EXPECT_TRUE(c.result.error().is_access_trouble()) << c.what << ": " << c.result.error().text();
    }
    // The holder shares reading, so the content can be checked while it is still open. A refused
    // rename must leave both the source and the target as they were.
    EXPECT_EQ(read_text(dir.path() / "held"), "held");
    EXPECT_EQ(read_text(dir.path() / "other"), "other");

    // The same rename and removal go through once the handle is closed, which shows that it alone
    // stood in the way.
    holder->close();
    ASSERT_TRUE(rename_replace(dir.path() / "other", dir.path() / "held"));
    EXPECT_EQ(read_text(dir.path() / "held"), "other");
    ASSERT_TRUE(remove_file(dir.path() / "held"));
    EXPECT_FALSE(is_there(dir.path() / "held"));
  }
}

TEST(Sharing, HeldWithDeleteSharingCanBeRemovedAndRenamed) {
  TempFolder dir;
  write_text(dir.path() / "a", "a");
  write_text(dir.path() / "b", "b");
  auto holder_a = File::open(dir.path() / "a", Access::Read, Disposition::OpenExisting, ShareAll);
  auto holder_b = File::open(dir.path() / "b", Access::Read, Disposition::OpenExisting, ShareAll);
  ASSERT_TRUE(holder_a && holder_b);
  EXPECT_TRUE(remove_file(dir.path() / "a"));
  EXPECT_TRUE(rename_replace(dir.path() / "b", dir.path() / "c"));
  // Windows may keep the name of a deleted file until its last handle closes, so the folder is
  // looked at only after both are closed.
  holder_a->close();
  holder_b->close();
  EXPECT_FALSE(is_there(dir.path() / "a"));
  EXPECT_EQ(read_text(dir.path() / "c"), "b");
}

TEST(Sharing, ShareNoneKeepsEveryOtherOpenOut) {
  TempFolder dir;
  write_text(dir.path() / "f", "x");
  auto holder = File::open(dir.path() / "f", Access::Read, Disposition::OpenExisting, ShareNone);
  ASSERT_TRUE(holder);
  // This open shares everything itself, so the refusal can only come from the holder's ShareNone.
  const auto second = File::open(dir.path() / "f", Access::Read, Disposition::OpenExisting, ShareAll);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_access_trouble()) << second.error().text();
  holder->close();
  EXPECT_TRUE(File::open(dir.path() / "f", Access::Read, Disposition::OpenExisting, ShareNone));
}

// What a folder's removal asks before it moves the folder away: whether a
// file deep inside is held against deletion.
TEST(Sharing, CheckNotHeldFindsAFileHeldWithoutDeleteSharing) {
  const struct {
    const char* what;
    std::optional<unsigned> share;  // how the file is held, if at all
    bool held;
  } cases[] = {
      {"not open", std::nullopt, false},
      {"shared for delete", unsigned{ShareAll}, false},
      {"shared for read", unsigned{ShareRead}, true},
      {"shared for read and write", unsigned{ShareRead | ShareWrite}, true},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    ASSERT_TRUE(create_folders(dir.path() / "a" / "b"));
    ASSERT_TRUE(create_folders(dir.path() / "empty"));
    write_text(dir.path() / "top", "top");
    write_text(dir.path() / "a" / "b" / "deep", "deep");
    // Stays empty in the "not open" case; the close() further down merely resets the handle and
    // suits both.
    File holder;
    if (c.share) {
      auto opened = File::open(dir.path() / "a" / "b" / "deep", Access::Read, Disposition::OpenExisting, *c.share);
      ASSERT_TRUE(opened) << c.what;
      holder = std::move(*opened);
    }
    const auto file = check_not_held(dir.path() / "a" / "b" / "deep");
    const auto below = check_none_held_below(dir.path());
    // A value means that nothing holds the file, hence the negation. The walk from the top folder
    // must agree with the direct question about the one file.
    EXPECT_EQ(file.has_value(), !c.held) << c.what;
    EXPECT_EQ(below.has_value(), !c.held) << c.what;
    if (c.held && !below) {
      EXPECT_TRUE(below.error().is_access_trouble()) << below.error().text();
    }
    EXPECT_TRUE(check_not_held(dir.path() / "top")) << c.what;
    // A missing file counts as not held, while a missing folder, checked after the loop, is an
    // error for check_none_held_below.
    EXPECT_TRUE(check_not_held(dir.path() / "missing")) << c.what;
    holder.close();
    EXPECT_TRUE(check_none_held_below(dir.path())) << c.what;
  }
  // The temporary TempFolder lasts until the end of this statement, so its folder still exists
  // during the call and only "missing" is absent.
  const auto missing = check_none_held_below(TempFolder().path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().text();
}

TEST(HardLink, SharesTheFileId) {
  TempFolder dir;
  write_text(dir.path() / "f", "x");
  write_text(dir.path() / "g", "x");
  ASSERT_TRUE(hard_link(dir.path() / "f", dir.path() / "link"));
  const auto original = file_id(dir.path() / "f");
  ASSERT_TRUE(original) << original.error().text();
  EXPECT_EQ(file_id(dir.path() / "link").value(), *original);
  // Same content but another file: the id stands for identity, not for what the file holds.
  EXPECT_NE(file_id(dir.path() / "g").value(), *original);
  auto open = File::open(dir.path() / "link", Access::Read, Disposition::OpenExisting, ShareAll);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->id().value(), *original);
  // A second link over an existing name is refused.
  EXPECT_FALSE(hard_link(dir.path() / "f", dir.path() / "g"));
}

TEST(CopyFile, ReplacesTheTarget) {
  TempFolder dir;
  write_text(dir.path() / "from", "copied content");
  write_text(dir.path() / "to", "old and longer content");
  // The name is qualified because the fs::path arguments would also bring in
  // std::filesystem::copy_file, making the call ambiguous. The old target is longer on purpose: a
  // copy that did not shorten it would leave "copied content content".
  ASSERT_TRUE(vn_sys::copy_file(dir.path() / "from", dir.path() / "to"));
  EXPECT_EQ(read_text(dir.path() / "to"), "copied content");
  EXPECT_EQ(read_text(dir.path() / "from"), "copied content");
}

TEST(ListFolder, GivesKindsAndSizes) {
  TempFolder dir;
  write_text(dir.path() / "three", "abc");
  write_text(dir.path() / "empty", "");
  ASSERT_TRUE(create_folders(dir.path() / "sub"));
  auto entries = list_folder(dir.path());
  ASSERT_TRUE(entries) << entries.error().text();
  // A listing comes in no promised order, so it is sorted by name before the entries are checked
  // by index. The count of 3 also shows that "." and ".." are left out.
  std::ranges::sort(*entries, {}, &DirEntry::name);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, from_utf8("empty"));
  EXPECT_EQ((*entries)[0].info.kind, EntryKind::File);
  EXPECT_EQ((*entries)[0].info.size, 0u);
  EXPECT_EQ((*entries)[1].name, from_utf8("sub"));
  EXPECT_EQ((*entries)[1].info.kind, EntryKind::Folder);
  EXPECT_EQ((*entries)[2].name, from_utf8("three"));
  EXPECT_EQ((*entries)[2].info.kind, EntryKind::File);
  EXPECT_EQ((*entries)[2].info.size, 3u);
  EXPECT_EQ(file_info(dir.path() / "three")->size, 3u);
  EXPECT_EQ(list_folder(dir.path() / "sub")->size(), 0u);
}

TEST(RemoveTree, RemovesNestedContentAndAcceptsAMissingFolder) {
  TempFolder dir;
  ASSERT_TRUE(create_folders(dir.path() / "tree" / "a" / "b"));
  ASSERT_TRUE(create_folders(dir.path() / "tree" / "empty"));
  write_text(dir.path() / "tree" / "top", "1");
  write_text(dir.path() / "tree" / "a" / "b" / "deep", "2");
  ASSERT_TRUE(remove_tree(dir.path() / "tree"));
  EXPECT_FALSE(is_there(dir.path() / "tree"));
  // Removing what is already gone is a success here, even when the parent is missing too, unlike
  // remove_file and remove_folder, which report not found.
  EXPECT_TRUE(remove_tree(dir.path() / "tree"));
  EXPECT_TRUE(remove_tree(dir.path() / "never" / "was"));
}

TEST(CreateFolders, MakesParentsAndRefusesAFile) {
  TempFolder dir;
  ASSERT_TRUE(create_folders(dir.path() / "a" / "b" / "c"));
  EXPECT_EQ(file_info(dir.path() / "a" / "b" / "c")->kind, EntryKind::Folder);
  // A folder that is already there is a success; a file in its place, as the last part or as a
  // parent, is a failure.
  EXPECT_TRUE(create_folders(dir.path() / "a" / "b"));
  write_text(dir.path() / "file", "x");
  EXPECT_FALSE(create_folders(dir.path() / "file"));
  EXPECT_FALSE(create_folders(dir.path() / "file" / "below"));
}

// A game's files may lie deep below a long install folder: over 260
// characters in all, where Windows stops paths that are not in their long
// form.
TEST(LongPaths, EveryOperationWorksBeyond260Characters) {
  TempFolder dir;
  fs::path deep = dir.path();
  // Each part has 7 + 40 = 47 characters and a separator. A temporary folder of 60 characters
  // would thus grow by 48 at a time and reach 300 after five parts, each with a letter of its own.
  for (int i = 0; deep.native().size() < 300; ++i) deep /= "folder-" + std::string(40, 'a' + i);
  ASSERT_TRUE(create_folders(deep));
  const fs::path file = deep / "file.txt";
  write_text(file, "deep");
  EXPECT_EQ(read_text(file), "deep");
  ASSERT_TRUE(hard_link(file, deep / "link.txt"));
  EXPECT_TRUE(file_id(file).value() == file_id(deep / "link.txt").value());
  ASSERT_TRUE(vn_sys::copy_file(file, deep / "copy.txt"));
  ASSERT_TRUE(rename_replace(deep / "copy.txt", deep / "moved.txt"));
  const auto listed = list_folder(deep);
  ASSERT_TRUE(listed) << listed.error().text();
  // The file, its link and the copy under its new name; "copy.txt" must be gone.
  EXPECT_EQ(listed->size(), 3u);
  EXPECT_EQ(file_info(deep / "moved.txt")->size, 4u);
  ASSERT_TRUE(remove_file(deep / "moved.txt"));
  // The first part below the temporary folder, so that remove_tree has to go down through the
  // whole chain and past the limit by itself.
  const fs::path top = *deep.lexically_relative(dir.path()).begin();
  ASSERT_TRUE(remove_tree(dir.path() / top));
  EXPECT_FALSE(is_there(dir.path() / top));
}

TEST(FullPath, ResolvesDotsOfAFolderThatDoesNotExist) {
  TempFolder dir;
  // The base goes through full_path too, so that the expected paths start from the same spelling
  // as the results.
  const fs::path base = full_path(dir.path()).value();
  // None of the named parts exist, so the dots must be resolved from the text alone. In the second
  // case the first ".." takes back "x" and the next one leaves the base, which gives "y" beside
  // it.
  const struct {
    fs::path given;
    fs::path expected;
  } cases[] = {
      {base / "no" / "." / "such" / ".." / "folder", base / "no" / "folder"},
      {base / "x" / ".." / ".." / "y", base.parent_path() / "y"},
      {base / "z" / ".", base / "z"},
  };
  for (const auto& c : cases) {
    const auto full = full_path(c.given);
    ASSERT_TRUE(full) << c.given;
    EXPECT_EQ(*full, c.expected) << c.given;
  }
  // Relative paths count from the current folder.
  const auto relative = full_path(fs::path("no-such") / ".." / "here");
  ASSERT_TRUE(relative);
  EXPECT_TRUE(relative->is_absolute());
  EXPECT_EQ(relative->filename(), "here");
  EXPECT_EQ(relative->parent_path(), full_path(".").value());
}

TEST(CanonicalPath, NamesTheFileItself) {
  TempFolder dir;
  ASSERT_TRUE(create_folders(dir.path() / "sub"));
  write_text(dir.path() / "f", "x");
  const auto direct = canonical_path(dir.path() / "f");
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_TRUE(direct->is_absolute());
  // The result is not compared with the path given, because the temporary folder itself may be
  // reached through a link and then has another final name.
  EXPECT_EQ(direct->filename(), "f");
  EXPECT_EQ(canonical_path(dir.path() / "sub" / ".." / "f").value(), *direct);
}

TEST(ProcessPaths, ExecutableAndTemporaryFolder) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe) << exe.error().text();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(file_info(*exe)->kind, EntryKind::File);
  const auto temp = temp_folder();
  ASSERT_TRUE(temp) << temp.error().text();
  EXPECT_EQ(file_info(*temp)->kind, EntryKind::Folder);
}

}  // namespace
}  // namespace vn_sys

namespace vn_sys {
namespace {

// The same entry by identity where both exist, by spelling otherwise.
TEST(SameEntry, ByIdentityElseBySpelling) {
  // Inside vn_sys, "testing" finds vn_sys::testing before the global namespace of GoogleTest.
  const testing::TempFolder folder;
  testing::write_text(folder / "a.txt", "a");
  testing::write_text(folder / "b.txt", "b");
  ASSERT_TRUE(hard_link(folder / "a.txt", folder / "linked.txt"));
  // The hard link is the same entry under another name, while "b.txt" is a different file. The two
  // spellings of "gone.txt" match once "x/.." is resolved, though neither "x" nor the file exists.
  // A missing entry is not the same as an existing one.
  const struct {
    fs::path one;
    fs::path other;
    bool same;
  } cases[] = {
      {folder / "a.txt", folder / "a.txt", true},
      {folder / "a.txt", folder / "." / "a.txt", true},
      {folder / "a.txt", folder / "linked.txt", true},
      {folder / "a.txt", folder / "b.txt", false},
      {folder / "gone.txt", folder / "x" / ".." / "gone.txt", true},
      {folder / "gone.txt", folder / "a.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_entry(c.one, c.other), c.same) << path_text(c.one) << " " << path_text(c.other);
  }
}

}  // namespace
}  // namespace vn_sys
