/*
 * Completes a paged manifest in two passes. The first looks for each page in the installed
 * versions and downloads the objects of those not found, all in one call. The second hands
 * read_pages one page's text at a time, from the installed copy or from the download, and replaces
 * a bad download on the way. Both passes share the `kept` flags, so the first has to end before
 * the second starts.
 */
#include "update/fetch/fetch_pages.h"

#include <string>
#include <vector>

#include "update/fetch/fetch_object.h"
#include "update/fetch/fetch_pool.h"
#include "update/log.h"
#include "update/manifest_pages.h"
#include "update/store.h"
#include "update/version_pages.h"

namespace vn_update {
namespace {

std::unexpected<UpdateError> fail(auto what) { return std::unexpected(UpdateError{std::move(what)}); }

// The page's text from its downloaded object, fetched again once when the
// object does not unpack right.
std::expected<std::string, UpdateError> downloaded_text(FetchContext& context, const PageFinder& finder,
                                                        const PageRef& page, std::size_t index) {
  auto text = finder.downloaded(page);
  if (text) return std::move(*text);
  const FileEntry object = page_object_entry(page, index);
  log::warn(object.path + ": the object " + text.error().text() + ": fetched again from zero");
  // Removed before the second fetch, so that nothing of the bad object is left at its path when
  // that fetch starts.
  if (auto removed = remove_object(object_path(context.root, page.sha256)); !removed) {
    return std::unexpected(removed.error());
  }
  {
    // The second download counts too: a page from `to_fetch` with 500 packed bytes adds 500 here,
    // on top of the 500 added before the first fetch.
    std::lock_guard hold(context.counts_mutex);
    context.total += page.packed;
  }
  if (auto fetched = fetch_objects(context, std::span(&object, 1)); !fetched) return std::unexpected(fetched.error());
  text = finder.downloaded(page);
  if (!text) return fail(UpdateError::CameTwice{object.path, "the object " + text.error().text()});
  return std::move(*text);
}

}  // namespace

std::expected<void, UpdateError> fetch_pages(FetchContext& context, Manifest& manifest) {
  if (manifest.pages.empty()) return {};
  const PageFinder finder(context.root);
  std::vector<bool> kept(manifest.pages.size());
  std::vector<FileEntry> to_fetch;
  for (std::size_t index = 0; index < manifest.pages.size(); ++index) {
    // Only whether the page is there is noted. Its text is dropped and read again in `source`, so
    // that the texts do not pile up.
    kept[index] = finder.kept(manifest.pages[index]).has_value();
    if (!kept[index]) to_fetch.push_back(page_object_entry(manifest.pages[index], index));
  }
  {
    std::lock_guard hold(context.counts_mutex);
    for (const FileEntry& object : to_fetch) context.total += object.packed;
  }
  if (auto fetched = fetch_objects(context, to_fetch); !fetched) return fetched;

  // Declared outside `source`, which returns a view into it. Each call overwrites the last page's
  // text, so a view holds only until the next call.
  std::string text;
  const PageSource<UpdateError> source = [&](std::size_t index,
                                             const PageRef& page) -> std::expected<std::string_view, UpdateError> {
    std::optional<std::string> got;
    if (kept[index]) got = finder.kept(page);
    if (!got) {
      // A kept page that changed since it was looked at is fetched after all.
      if (kept[index]) {
        const FileEntry object = page_object_entry(page, index);
        if (auto fetched = fetch_objects(context, std::span(&object, 1)); !fetched) {
          return std::unexpected(fetched.error());
        }
      }
      auto downloaded = downloaded_text(context, finder, page, index);
      if (!downloaded) return std::unexpected(downloaded.error());
      got = std::move(*downloaded);
    }
    text = std::move(*got);
    return text;
  };
  // The fault is one of two kinds: broken rules of the manifest itself, wrapped as BadManifest, or
  // an error that `source` gave, passed on as it is.
  if (auto fault = read_pages(manifest, source)) {
    if (auto* refused = std::get_if<ManifestError>(&*fault)) return fail(UpdateError::BadManifest{std::move(*refused)});
    return std::unexpected(std::get<UpdateError>(std::move(*fault)));
  }
  log::info("the file list came in " + std::to_string(manifest.pages.size()) + " pages: " +
            std::to_string(manifest.pages.size() - to_fetch.size()) + " kept by installed versions, " +
            std::to_string(to_fetch.size()) + " fetched");
  return {};
}

}  // namespace vn_update
