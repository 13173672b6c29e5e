// Proving an installed version's files against its manifest: every file
// read whole and hashed, on every core, as staging proves what it reuses.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/manifest.h"

namespace vn_update {

namespace fs = std::filesystem;

// A file of the manifest that is not in the folder as the manifest says.
struct WrongFile {
  FileEntry entry;
  // "is missing", "is a folder", "is not a file", "is {size} bytes, not
  // {bytes}", "has other content" or "could not be read: {error}".
  std::string reason;
  bool operator==(const WrongFile&) const = default;
};

// Called on the calling thread after each file, in the manifest's order:
// the bytes of the files proved so far, of all files.
using VerifyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The files of `manifest` in `folder` that are missing or differ in kind,
// size or SHA-256, in the manifest's order; files not in the manifest are
// not looked at. A file whose size is wrong is not read. Nothing when
// `cancel` was seen set: the proof stops between files.
[[nodiscard]] std::optional<std::vector<WrongFile>> verify_files(const fs::path& folder,
                                                                 const Manifest& manifest,
                                                                 const VerifyProgress& progress,
                                                                 const std::atomic<bool>& cancel);

}  // namespace vn_update
