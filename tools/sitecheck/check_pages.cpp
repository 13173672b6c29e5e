/*
 * Completes a paged manifest in place. Lanes download the packed pages into memory while
 * read_pages, on the calling thread, asks for them one after another and gets each one unpacked. A
 * download or unpacking failure travels through it as a Problem and a broken manifest rule as a
 * ManifestError; both end in one Problem for the caller.
 */
#include "check_pages.h"

#include <algorithm>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "download.h"
#include "update/fetch/fetch_config.h"
#include "update/fetch/update_error.h"
#include "update/manifest_pages.h"
#include "update/unpack.h"
#include "update/work_pool.h"

namespace sitecheck {
namespace {

using vn_launcher::ExitCode;

// "the page game/objects/{sha256}.bin of the manifest"
std::string page_name(const vn_update::PageRef& page) {
  return "the page game/objects/" + page.sha256 + ".bin of the manifest";
}

}  // namespace

std::optional<Problem> read_site_pages(std::string_view base, vn_update::Manifest& manifest,
                                       const vn_update::FetchOptions& options) {
  if (manifest.pages.empty()) return std::nullopt;
  // Only the files change while the pages are read.
  const std::vector<vn_update::PageRef>& pages = manifest.pages;
  const unsigned lanes = std::min<unsigned>(vn_update::FetchConfig{}.connections,
                                            static_cast<unsigned>(pages.size()));
  vn_update::WorkPool<std::expected<std::string, Problem>> pool(
      pages.size(), lanes, [&](std::size_t index, unsigned) {
        const vn_update::PageRef& page = pages[index];
        // The cap follows from the unpacked size and just limits memory; the exact packed size is
        // proved later by unpack_bytes.
        return download_to_memory(std::string(base) + "game/objects/" + page.sha256 + ".bin",
                                  vn_update::max_packed(page.bytes), page_name(page), options);
      });
  vn_update::Unpacker unpacker;
  // Lives outside the reader because the view it returns points in here; the next page overwrites
  // it.
  std::string text;  // the page being read
  auto fault = vn_update::read_pages<Problem>(
      manifest, [&](std::size_t index, const vn_update::PageRef& page) -> std::expected<std::string_view, Problem> {
        auto packed = pool.take(index);
        if (!packed) return std::unexpected(std::move(packed.error()));
        auto unpacked = vn_update::unpack_bytes(unpacker, vn_update::page_object_entry(page, index), *packed);
        if (!unpacked) {
          return std::unexpected(Problem{ExitCode::FilesNotRight, page_name(page) + " " + unpacked.error().text()});
        }
        text = std::move(*unpacked);
        return text;
      });
  if (!fault) return std::nullopt;
  // Pages after the faulty one are no longer wanted.
  pool.stop();
  if (auto* problem = std::get_if<Problem>(&*fault)) return std::move(*problem);
  // As the launcher words a manifest it refuses.
  return Problem{ExitCode::FilesNotRight,
                 vn_update::UpdateError{vn_update::UpdateError::BadManifest{std::get<vn_update::ManifestError>(*fault)}}
                     .text()};
}

}  // namespace sitecheck
