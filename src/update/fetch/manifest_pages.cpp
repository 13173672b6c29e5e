/*
 * Fills a manifest's file list from the pages it names. read_pages asks the PageFinder which pages
 * are already at hand, fetches the objects of the others in one batch, then adds the pages one by
 * one in manifest order and validates the whole list at the end. downloaded_text turns a fetched
 * object into text and gives a bad one a single second chance. Both report through the shared
 * context, whose total they raise under counts_mutex.
 */
#include "update/fetch/manifest_pages.h"

#include <string>
#include <vector>

#include "update/fetch/fetch_object.h"
#include "update/fetch/fetch_pool.h"
#include "update/log.h"
#include "update/store.h"
#include "update/version_pages.h"

namespace vn_update {
namespace {

std::unexpected<UpdateError> fail(auto what) { return std::unexpected(UpdateError{std::move(what)}); }

// The page's text from its downloaded object, fetched again once when the
// object does not unpack right.
std::expected<std::string, UpdateError> downloaded_text(FetchContext& context, const PageFinder& finder,
                                                        const PageRef& page, std::size_t number) {
  auto text = finder.downloaded(page);
  if (text) return std::move(*text);
  const FileEntry object = page_object_entry(page, number);
  log::warn(object.path + ": the object " + text.error().text() + ": fetched again from zero");
  // The bad object has to go first: fetch_objects takes an object that is already in the store as
  // fetched and would ask for nothing.
  if (auto removed = remove_object(object_path(context.root, page.sha256)); !removed) {
    return std::unexpected(removed.error());
  }
  {
    std::lock_guard hold(context.counts_mutex);
    context.total += page.packed;
  }
  if (auto fetched = fetch_objects(context, std::span(&object, 1)); !fetched) return std::unexpected(fetched.error());
  text = finder.downloaded(page);
  if (!text) return fail(UpdateError::CameTwice{object.path, "the object " + text.error().text()});
  return std::move(*text);
}

}  // namespace

std::expected<void, UpdateError> read_pages(FetchContext& context, Manifest& manifest) {
  // A manifest without pages keeps the files it has; they are neither cleared nor validated here.
  if (manifest.pages.empty()) return {};
  const PageFinder finder(context.root);
  std::vector<bool> kept(manifest.pages.size());
  std::vector<FileEntry> to_fetch;
  for (std::size_t index = 0; index < manifest.pages.size(); ++index) {
    // Only the answer is remembered, not the text, so each kept page is read again when it is
    // added below. Page numbers start at 1, hence index + 1.
    kept[index] = finder.kept(manifest.pages[index]).has_value();
    if (!kept[index]) to_fetch.push_back(page_object_entry(manifest.pages[index], index + 1));
  }
  {
    std::lock_guard hold(context.counts_mutex);
    for (const FileEntry& object : to_fetch) context.total += object.packed;
  }
  if (auto fetched = fetch_objects(context, to_fetch); !fetched) return fetched;

  // Cleared only after the batch has come, so a failed batch leaves the old list. A failure
  // further down leaves it partly filled.
  manifest.files.clear();
  for (std::size_t index = 0; index < manifest.pages.size(); ++index) {
    const PageRef& page = manifest.pages[index];
    std::optional<std::string> text;
    if (kept[index]) text = finder.kept(page);
    // A kept page that changed since it was looked at is fetched after all.
    if (!text) {
      if (kept[index]) {
        const FileEntry object = page_object_entry(page, index + 1);
        if (auto fetched = fetch_objects(context, std::span(&object, 1)); !fetched) return fetched;
      }
      auto downloaded = downloaded_text(context, finder, page, index + 1);
      if (!downloaded) return std::unexpected(downloaded.error());
      text = std::move(*downloaded);
    }
    // add_page and validate_manifest give a value when they refuse, so a true result here is the
    // failure.
    if (auto refused = add_page(manifest, index, *text)) return fail(UpdateError::BadManifest{std::move(*refused)});
  }
  if (auto refused = validate_manifest(manifest)) return fail(UpdateError::BadManifest{std::move(*refused)});
  log::info("the file list came in " + std::to_string(manifest.pages.size()) + " pages: " +
            std::to_string(manifest.pages.size() - to_fetch.size()) + " kept by installed versions, " +
            std::to_string(to_fetch.size()) + " fetched");
  return {};
}

}  // namespace vn_update
