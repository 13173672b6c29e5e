/*
 * Checks read_pages against a small paged manifest built in memory, with lambdas as page sources
 * that record or refuse requests. The pages carry real hashes of texts from write_page, so
 * add_page can match each text to its reference. A table covers success, a failing source and
 * swapped texts; separate tests cover the final validation, a manifest without pages and the entry
 * made for a page.
 */
#include "update/manifest_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/sha256.h"
#include "update/hash.h"

namespace vn_update {
namespace {

FileEntry file(std::string path) { return FileEntry{std::move(path), 100, std::string(64, 'a'), 50}; }

// A paged manifest of five files in pages of two, and the pages' texts.
struct Paged {
  Manifest manifest;
  // texts[i] is the text that manifest.pages[i] names by size and SHA-256.
  std::vector<std::string> texts;
};

Paged paged() {
  // Sorted byte by byte, so capital G comes before d and r; the joined pages must keep this order
  // to pass validation.
  const std::vector<FileEntry> files = {file("Game.exe"), file("data/a.pak"), file("data/b.pak"),
                                        file("data/c.pak"), file("readme.txt")};
  Paged result;
  result.manifest.format = 2;
  result.manifest.version = "1.0";
  result.manifest.build = "b1";
  result.manifest.game = "Game.exe";
  // Pages start at files 0, 2 and 4; the min cuts the last one to a single file.
  for (std::size_t first = 0; first < files.size(); first += 2) {
    const auto page = std::span(files).subspan(first, std::min<std::size_t>(2, files.size() - first));
    std::string text = write_page(page);
    // Hash and size are taken here, before the text is moved away below.
    result.manifest.pages.push_back(PageRef{to_hex(vn_sys::Sha256::of(text)), text.size(), 1, page.size()});
    result.texts.push_back(std::move(text));
  }
  return result;
}

// The source's own reason, or the rule broken: a fault's text for the table.
std::string text_of(const std::optional<PagesFault<std::string>>& fault) {
  if (!fault) return "";
  if (const auto* reason = std::get_if<std::string>(&*fault)) return "source: " + *reason;
  return std::get<ManifestError>(*fault).text();
}

TEST(ReadPages, ReadsEveryPageInOrderOrStopsAtTheFirstFault) {
  const struct {
    std::string name;
    std::size_t fails_at;  // the page the source cannot give; 9: none
    std::string swap;      // "12": pages 1 and 2 given in each other's place
    std::string fault;
    std::size_t asked;     // pages asked for
  } cases[] = {
      {"all pages", 9, "", "", 3},
      {"the source fails", 1, "", "source: no page 2", 2},
      {"a page's text is another's", 9, "12", "page 1: its text is not the one its sha256 names", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Paged build = paged();
    std::vector<std::size_t> asked;
    const auto fault = read_pages<std::string>(
        build.manifest, [&](std::size_t index, const PageRef& page) -> std::expected<std::string_view, std::string> {
          EXPECT_EQ(&page, &build.manifest.pages[index]);
          // Recorded before any failure, so a refused page counts as asked for: failing at index 1
          // leaves two entries.
          asked.push_back(index);
          if (index == c.fails_at) return std::unexpected("no page " + std::to_string(index + 1));
          // Index 0 gets the second page's text, so the hash check ends the loop after one
          // request.
          if (c.swap == "12" && index < 2) return build.texts[1 - index];
          return build.texts[index];
        });
    EXPECT_EQ(text_of(fault), c.fault);
    EXPECT_EQ(asked.size(), c.asked);
    if (!fault) {
      EXPECT_EQ(build.manifest.files.size(), 5u);
    }
  }
}

TEST(ReadPages, HoldsTheWholeListToTheRules) {
  Paged build = paged();
  // Changed after the pages are built: each still matches its hash, and only the closing
  // validate_manifest can object.
  build.manifest.game = "Missing.exe";
  const auto fault = read_pages<std::string>(
      build.manifest, [&](std::size_t index, const PageRef&) -> std::expected<std::string_view, std::string> {
        return build.texts[index];
      });
  EXPECT_EQ(text_of(fault), "the game \"Missing.exe\" is not among the files");
}

TEST(ReadPages, AManifestWithoutPagesHasItsFilesAlready) {
  Manifest manifest;
  manifest.files = {file("Game.exe")};
  const auto fault = read_pages<std::string>(
      manifest, [](std::size_t, const PageRef&) -> std::expected<std::string_view, std::string> {
        ADD_FAILURE() << "a page was asked for";
        return std::unexpected("none");
      });
  EXPECT_FALSE(fault);
  EXPECT_EQ(manifest.files.size(), 1u);
}

TEST(PageObjectEntry, NamesThePagesObject) {
  const PageRef page{std::string(64, 'c'), 300, 120, 4};
  // Index 2 counts as page 3, and the page's file count of 4 has no place in the entry.
  EXPECT_EQ(page_object_entry(page, 2), (FileEntry{"page 3 of the file list", 300, std::string(64, 'c'), 120}));
}

}  // namespace
}  // namespace vn_update
