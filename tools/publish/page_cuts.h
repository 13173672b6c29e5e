// Where a big build's file list is cut into pages (manifest format 2).
//
// A page ends after a file whose path, hashed, has its low bits zero: the
// cuts follow the paths, not their places in the list, so adding, changing
// or removing a file changes the page that holds it (and, when it makes or
// takes away a cut, its neighbour) while every other page keeps its text,
// its SHA-256 and so its object. A launcher that keeps the pages of its
// installed version then fetches only the pages that changed.
//
// Measured on 300,000 random paths cut with the rule below: pages of 1,066
// files on average, 830 to 1,294 for four pages in five, 112 to 1,586 in
// all; of 60 edits (a file added, removed or renamed at a random place)
// each made exactly one new page. One odds throughout (1 in 1,024, no
// floor, a cap of 2,000 files) gives pages of 9 to 2,000 files, a sixth of
// them ended by the cap, and up to four new pages for one edit: the two
// odds below (the chunker's normalisation) keep pages near the mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "update/manifest.h"

namespace publish {

struct PageRule {
  // A format-2 manifest whose single document would be longer is paged.
  // At about 190 bytes an entry (a path of 30 characters) that is some
  // 1,400 files: a launcher reads the manifest on every start, and past
  // this the whole list costs a player more than a page of a thousand.
  std::uint64_t above_bytes = 256 * 1024;
  // No page ends before it has this many files.
  std::size_t least_files = 64;
  // Up to this many files a page ends after a path whose hash has its low
  // `early_bits` bits zero, after it when its low `late_bits` are.
  std::size_t normal_files = 1024;
  unsigned early_bits = 13;
  unsigned late_bits = 7;
  // A page ends before the file that could take its text over this; well
  // under the 1 MiB a launcher reads, whatever the paths and chunk lists.
  std::uint64_t most_bytes = 512 * 1024;
};

// Whether `manifest` (its pages not yet named) is written in pages: format
// 2, and its single document longer than the rule allows or listing more
// files than one may.
[[nodiscard]] bool needs_pages(const vn_update::Manifest& manifest, const PageRule& rule);

// The number of files of each page, in order, for `files` (in the
// manifest's order): the cuts of the rule.
[[nodiscard]] std::vector<std::size_t> cut_pages(std::span<const vn_update::FileEntry> files, const PageRule& rule);

}  // namespace publish
