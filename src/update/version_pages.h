// The pages of a paged build in its version folder, each as
// manifest.pages\{sha256}.json, written before the folder's manifest.json:
// the installed manifest then reads whole from its folder alone, and the
// next update takes from it every page the website did not change.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/error.h"
#include "update/manifest.h"
#include "update/unpack.h"

namespace vn_update {

namespace fs = std::filesystem;

// Where a version folder keeps the page with this SHA-256.
[[nodiscard]] fs::path page_file(const fs::path& version_folder, std::string_view sha256);

// Reads every page of `manifest` (parsed, with its pages named) from the
// version folder and holds the whole to the manifest's rules: nothing when
// it is whole, else the first fault.
[[nodiscard]] std::optional<ManifestError> read_folder_pages(const fs::path& version_folder,
                                                             Manifest& manifest);

// Where a run finds a page's text without asking the website: in the folder
// of the current or the previous version, or in its downloaded object.
class PageFinder {
 public:
  explicit PageFinder(const fs::path& root);

  // The text of the page as a kept version holds it, proved by its size and
  // SHA-256; nothing when no kept version has it right.
  [[nodiscard]] std::optional<std::string> kept(const PageRef& page) const;
  // The text its downloaded object unpacks to, or why it does not.
  [[nodiscard]] std::expected<std::string, UnpackFault> downloaded(const PageRef& page) const;

 private:
  fs::path root_;
  std::vector<fs::path> folders_;
};

// Writes every page of the manifest into the build folder, each handed to
// the disk, from where `finder` finds it.
[[nodiscard]] std::expected<void, Error> write_pages(const fs::path& build, const Manifest& manifest,
                                                     const PageFinder& finder);

}  // namespace vn_update
