// Which chunks of a changed file the installed versions already hold. The
// installed files are cut again here rather than their lists kept: the
// cuts depend on the bytes only, so the same bytes give the same chunks
// whatever format installed them, and there is no second record of a
// version that could drift from its files.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update/chunks/chunk_list.h"
#include "update/stage.h"

namespace vn_update {

namespace fs = std::filesystem;

// Chunks of installed files by SHA-256 (64 lower-case hex), each with the
// first place found.
using ChunkIndex = std::unordered_map<std::string, ChunkSource>;

// The file at `path` in the current and in the previous version's folder,
// where it is a plain file with bytes: the likeliest holders of a changed
// file's unchanged parts.
[[nodiscard]] std::vector<fs::path> installed_copies(const fs::path& root, std::string_view path);

// Cuts the files into chunks on every core. A file that cannot be read
// gives none (logged); a set cancel flag stops before the next file.
[[nodiscard]] ChunkIndex index_chunks(const std::vector<fs::path>& files, const std::atomic<bool>& cancel);

// Moves every file of `lists` (by path, with its chunk list) from fetch to
// assemble when the chunks it lacks pack smaller than its whole object,
// each chunk taken from the index where it is there; sums up again.
void plan_chunks(UpdatePlan& plan, const std::map<std::string, std::vector<ChunkEntry>>& lists,
                 const ChunkIndex& index);

}  // namespace vn_update
