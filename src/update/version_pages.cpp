/*
 * Stores the pages of a manifest as files named by their SHA-256 and finds them again. write_pages
 * fills a build folder by asking a PageFinder for each page, first in the kept versions and then
 * among the downloaded objects. read_folder_pages goes the other way and feeds the stored files to
 * read_pages. As the name follows from the hash, a page shared by two versions has the same file
 * name in both.
 */
#include "update/version_pages.h"

#include "sys/file.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/manifest_pages.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "update/unpack_file.h"

namespace vn_update {
namespace {

// The size is compared first, so a text of the wrong length is not hashed.
bool is_text_of(const std::string& text, const PageRef& page) {
  return text.size() == page.bytes && to_hex(vn_sys::Sha256::of(text)) == page.sha256;
}

}  // namespace

fs::path page_file(const fs::path& version_folder, std::string_view sha256) {
  return version_folder / stage_paths::os_name(k_pages_folder) / stage_paths::os_name(std::string(sha256) + ".json");
}

std::optional<ManifestError> read_folder_pages(const fs::path& version_folder, Manifest& manifest) {
  // Backs the view that from_folder returns. It must outlive the lambda's call, and the next page
  // overwrites it, so a view holds only until then.
  std::string text;
  const PageSource<ManifestError> from_folder =
      [&](std::size_t index, const PageRef& page) -> std::expected<std::string_view, ManifestError> {
    auto bytes = vn_sys::read_file(page_file(version_folder, page.sha256));
    if (!bytes) {
      return std::unexpected(
          ManifestError{ManifestError::Kind::BadPage, {}, "could not be read: " + bytes.error().text(), index + 1});
    }
    text = std::move(*bytes);
    return text;
  };
  auto fault = read_pages(manifest, from_folder);
  if (!fault) return std::nullopt;
  // The page source fails with ManifestError as well, so one visitor fits whatever the fault
  // holds.
  return std::visit([](ManifestError& error) { return std::move(error); }, *fault);
}

PageFinder::PageFinder(const fs::path& root) : root_(root) {
  // The state is read once, here: a finder made before the install state changes goes on searching
  // the old folders. If neither version is named, folders_ stays empty and kept() finds nothing.
  const InstallState state = read_install_state(root);
  for (const auto& name : {state.current, state.previous}) {
    if (name) folders_.push_back(version_dir(root, *name));
  }
}

std::optional<std::string> PageFinder::kept(const PageRef& page) const {
  for (const fs::path& folder : folders_) {
    auto text = vn_sys::read_file(page_file(folder, page.sha256));
    // A missing, unreadable or altered copy is no error; the search moves on to the next folder.
    if (text && is_text_of(*text, page)) return std::move(*text);
  }
  return std::nullopt;
}

std::expected<std::string, UnpackFault> PageFinder::downloaded(const PageRef& page) const {
  return unpack_object(page_object_entry(page, 0), object_path(root_, page.sha256));
}

// Stops at the first page it cannot find or write and leaves the pages already written in place. A
// manifest without pages succeeds and writes nothing.
std::expected<void, Error> write_pages(const fs::path& build, const Manifest& manifest, const PageFinder& finder) {
  for (std::size_t index = 0; index < manifest.pages.size(); ++index) {
    const PageRef& page = manifest.pages[index];
    std::optional<std::string> text = finder.kept(page);
    if (!text) {
      auto unpacked = finder.downloaded(page);
      if (!unpacked) {
        return std::unexpected(Error("page " + std::to_string(index + 1) + " of the file list is gone: its object " +
                                     unpacked.error().text()));
      }
      text = std::move(*unpacked);
    }
    const fs::path target = page_file(build, page.sha256);
    if (auto made = make_parent(target); !made) return std::unexpected(made.error());
    if (auto written = write_whole(target, text->data(), text->size()); !written) return std::unexpected(written.error());
  }
  return {};
}

}  // namespace vn_update
