// Every file publish writes goes in under a temporary name and is renamed
// into place, so that a web server serving the folder meanwhile shows the
// file before or the file after, never a part.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include "update/error.h"

namespace publish {

namespace fs = std::filesystem;

// "{path}.tmp"; with a tag, "{path}.{tag}.tmp", for a file that several
// threads may write at once (a chunk two files share), each under its own
// name. Web servers are told to hide whatever ends with ".tmp".
[[nodiscard]] fs::path temp_name(const fs::path& path, std::string_view tag = {});

// Removes the temporary file on every way out but the one that renamed it
// into place.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Renames the temporary file over `path`, waiting up to `budget` for a web
// server to let go of the file it replaces.
[[nodiscard]] std::expected<void, vn_update::Error> rename_into_place(TempFile& temp, const fs::path& path,
                                                                      std::chrono::milliseconds budget);

}  // namespace publish
