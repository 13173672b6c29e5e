// Reading the files of a paged manifest (format 2): its pages one after
// another, each text from wherever the reader keeps it (an object of the
// website's folder, a download, a version folder's copy), then the whole
// list held to the manifest's rules. One loop for every reader, so that
// none of them takes a page the others would refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "update/manifest.h"

namespace vn_update {

// The entry naming page `index`'s object, so that the unpacker and the
// fetchers made for files serve it unchanged: "page {n} of the file list"
// (from 1) as its
// path, the text's size, SHA-256 and packed size.
[[nodiscard]] FileEntry page_object_entry(const PageRef& page, std::size_t index);

// Why a paged manifest's files could not be read: the source's own reason
// for a page it could not give, or the rule the pages break.
template <class E>
using PagesFault = std::variant<E, ManifestError>;

// The text of page `index` (`page` is its reference), or why it cannot be
// had. The text shown must stay as it is until the next call: a source may
// keep it in a buffer of its own, or show one it already holds.
template <class E>
using PageSource = std::function<std::expected<std::string_view, E>(std::size_t index, const PageRef& page)>;

// Adds the files of every page of `manifest`, in order, with add_page, then
// holds the whole list to the rules with validate_manifest; the first
// failure ends it. A manifest without pages has its files already: nothing
// is read.
template <class E>
[[nodiscard]] std::optional<PagesFault<E>> read_pages(Manifest& manifest, const PageSource<E>& text_of) {
  if (manifest.pages.empty()) return std::nullopt;
  std::uint64_t files = 0;
  for (const PageRef& page : manifest.pages) files += page.count;
  // A manifest that reads names no more; one that does not is refused below.
  if (files <= k_max_paged_files) manifest.files.reserve(manifest.files.size() + static_cast<std::size_t>(files));
  for (std::size_t index = 0; index < manifest.pages.size(); ++index) {
    auto text = text_of(index, manifest.pages[index]);
    if (!text) return PagesFault<E>(std::in_place_index<0>, std::move(text.error()));
    if (auto refused = add_page(manifest, index, *text)) {
      return PagesFault<E>(std::in_place_index<1>, std::move(*refused));
    }
  }
  if (auto refused = validate_manifest(manifest)) return PagesFault<E>(std::in_place_index<1>, std::move(*refused));
  return std::nullopt;
}

}  // namespace vn_update
