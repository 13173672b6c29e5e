// Where the file list is cut into pages: by the paths, so that an edit
// moves no cut far from it; within the byte cap; only when it is big.
#include "page_cuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "update/manifest.h"

namespace publish {
namespace {

using vn_update::FileEntry;

// No chunk list, and the same digest and sizes for each entry, so cut_pages can tell these entries
// apart by path alone.
FileEntry entry(std::string path) {
  return FileEntry{.path = std::move(path), .bytes = 100, .sha256 = std::string(64, 'a'), .packed = 90};
}

std::vector<FileEntry> files(std::size_t count) {
  std::vector<FileEntry> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(entry("data/set" + std::to_string(i % 7) + "/item" + std::to_string(100000 + i) + ".dat"));
  }
  // Sorted as list_build sorts a build: the loop deals files out to seven folders in turn, the
  // list has all of set0 first (item100000, item100007 and so on).
  std::sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  return out;
}

// Each page as its paths joined, to compare page texts without writing them.
std::vector<std::string> pages_of(const std::vector<FileEntry>& list, const PageRule& rule) {
  std::vector<std::string> pages;
  std::size_t first = 0;
  for (const std::size_t count : cut_pages(list, rule)) {
    std::string page;
    for (std::size_t i = first; i < first + count; ++i) page += list[i].path + "\n";
    pages.push_back(std::move(page));
    first += count;
  }
  EXPECT_EQ(first, list.size());
  return pages;
}

TEST(PageCuts, AnEditChangesThePageThatHoldsItAndAtMostItsNeighbour) {
  const PageRule rule;
  const std::vector<FileEntry> base = files(15000);
  const std::vector<std::string> before = pages_of(base, rule);
  ASSERT_GE(before.size(), 10u);
  // The last page is left out: it ends where the list does and may hold fewer files than
  // least_files.
  for (std::size_t i = 0; i + 1 < before.size(); ++i) {
    const auto count = std::count(before[i].begin(), before[i].end(), '\n');
    EXPECT_GE(count, static_cast<long>(rule.least_files)) << "page " << i + 1;
  }

  // The edits keep the list sorted: a path with "x" appended falls right after the one it was
  // copied from, and "zz/" comes after "data/".
  const struct {
    std::string name;
    std::function<void(std::vector<FileEntry>&)> edit;
  } cases[] = {
      {"a file added", [](auto& list) { list.insert(list.begin() + 7001, entry(list[7000].path + "x")); }},
      {"a file removed", [](auto& list) { list.erase(list.begin() + 12345); }},
      {"the first removed", [](auto& list) { list.erase(list.begin()); }},
      {"one added at the end", [](auto& list) { list.push_back(entry("zz/last.dat")); }},
      {"a file renamed in place", [](auto& list) { list[3000].path += "b"; }},
      {"a file changed", [](auto& list) { list[14000].sha256 = std::string(64, 'b'); }},
  };
  for (const auto& c : cases) {
    std::vector<FileEntry> list = base;
    c.edit(list);
    const std::vector<std::string> after = pages_of(list, rule);
    // Sets compare pages by content, not by place: when an edit adds or takes away a page, the
    // later ones shift by one but still match. A moved cut changes the pages on both sides of it,
    // hence the limit of two.
    const std::set<std::string> old(before.begin(), before.end());
    const std::set<std::string> now(after.begin(), after.end());
    std::size_t made = 0, gone = 0;
    for (const auto& page : now) made += old.contains(page) ? 0 : 1;
    for (const auto& page : old) gone += now.contains(page) ? 0 : 1;
    // Paths alone are compared here: a changed file changes no cut.
    EXPECT_LE(made, 2u) << c.name;
    EXPECT_LE(gone, 2u) << c.name;
  }
}

TEST(PageCuts, TheCapKeepsEveryPageUnderItsBytes) {
  // The longest paths with chunk lists and no cut of their own: only the
  // cap ends the pages.
  std::vector<FileEntry> list;
  // Each path is 239 bytes (2 + 5 + 232), and the numbers 10000 to 11999 keep one width, so the
  // list is in path order as it is made.
  for (int i = 0; i < 2000; ++i) {
    FileEntry file = entry("d/" + std::to_string(10000 + i) + std::string(232, 'p'));
    file.bytes = 268435456;
    file.packed = 302000000;
    file.chunks = vn_update::ChunkListRef{std::string(64, 'c'), 5308432, 5972000};
    list.push_back(std::move(file));
  }
  PageRule rule;
  // With 64 bits low_bits_zero asks for a hash of exactly zero, which no path here can be expected
  // to have.
  rule.early_bits = rule.late_bits = 64;
  rule.most_bytes = 64 * 1024;
  std::size_t first = 0;
  const std::vector<std::size_t> counts = cut_pages(list, rule);
  ASSERT_GE(counts.size(), 2u);
  for (const std::size_t count : counts) {
    // Measured on the text really written, so the bound that cut_pages adds up from
    // measure_entries is held against the writer.
    const std::string text = vn_update::write_page(std::span(list).subspan(first, count));
    EXPECT_LE(text.size(), rule.most_bytes);
    // The bound is the longest numbers, a few bytes an entry more than these.
    if (first + count < list.size()) {
      // At 55,705 bytes or less the estimate would be cutting pages too early; the last page is
      // exempt, as it holds only what is left.
      EXPECT_GT(text.size(), rule.most_bytes * 85 / 100);
    }
    first += count;
  }
}

TEST(PageCuts, OnlyABigFormatTwoListIsPaged) {
  const auto manifest = [](std::uint64_t format, std::size_t count) {
    vn_update::Manifest m;
    m.format = format;
    m.files = files(count);
    return m;
  };
  PageRule small;
  small.above_bytes = 4096;
  PageRule huge;
  // A limit of 2^40 bytes rules size out, so the last case is paged through k_max_files alone.
  huge.above_bytes = 1ULL << 40;
  const struct {
    std::string name;
    vn_update::Manifest manifest;
    PageRule rule;
    bool paged;
  } cases[] = {
      {"format 1 never", manifest(1, 200), small, false},
      {"format 2 within the size", manifest(2, 10), small, false},
      {"format 2 over it", manifest(2, 200), small, true},
      {"the default size: 1000 files", manifest(2, 1000), PageRule{}, false},
      {"the default size: 2000 files", manifest(2, 2000), PageRule{}, true},
      {"more files than one document may list", manifest(2, vn_update::k_max_files + 1), huge, true},
  };
  // The format 1 case lists 200 files, whose digests alone pass 4,096 bytes, so only its format
  // keeps it in one document.
  for (const auto& c : cases) EXPECT_EQ(needs_pages(c.manifest, c.rule), c.paged) << c.name;
}

}  // namespace
}  // namespace publish
