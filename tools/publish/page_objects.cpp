/*
 * Turns a long file list into page texts and makes an object from each. make_page_objects has
 * lay_out_pages cut the list and name the pages, then packs the texts on a work pool and records
 * the results. The texts, manifest.pages and the pool's jobs share one index, so their order must
 * stay the same. The manifest's entries must already hold their final digests and sizes, since a
 * page's name is the hash of its text.
 */
#include "page_objects.h"

#include <span>
#include <string_view>
#include <utility>

#include "make_object.h"
#include "pack.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/work_pool.h"

namespace publish {
namespace {

using vn_update::Error;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::vector<std::string> lay_out_pages(vn_update::Manifest& manifest, const PageRule& rule) {
  // publish_build lays out pages both before and after the files are hashed; the names of the
  // first pass must go, or the second would append to them.
  manifest.pages.clear();
  if (!needs_pages(manifest, rule)) return {};
  std::vector<std::string> texts;
  std::size_t first = 0;
  for (const std::size_t count : cut_pages(manifest.files, rule)) {
    std::string text = vn_update::write_page(std::span(manifest.files).subspan(first, count));
    manifest.pages.push_back(vn_update::PageRef{.sha256 = vn_update::to_hex(vn_sys::Sha256::of(text)),
                                                .bytes = text.size(),
                                                .packed = text.size(),
                                                .count = count});
    texts.push_back(std::move(text));
    first += count;
  }
  return texts;
}

std::expected<std::vector<std::string>, Error> make_page_objects(const Request& request,
                                                                 vn_update::Manifest& manifest,
                                                                 Published& published) {
  std::vector<std::string> texts = lay_out_pages(manifest, request.pages);
  vn_update::WorkPool<std::expected<Made, Error>> pool(
      texts.size(), object_makers(request, texts.size()), [&](std::size_t index, unsigned) {
        const std::string& text = texts[index];
        return make_object(request, manifest.pages[index].sha256, text.size(), "p" + std::to_string(index),
                           [&text](const fs::path& temp) { return pack_bytes(bytes_of(text), temp); });
      });
  for (std::size_t index = 0; index < texts.size(); ++index) {
    // Taken in page order on the calling thread, so new_pages needs no lock and the earliest
    // failing page is the one reported.
    auto made = pool.take(index);
    if (!made) {
      pool.stop();
      return std::unexpected(std::move(made.error()));
    }
    vn_update::PageRef& page = manifest.pages[index];
    page.packed = made->packed;
    if (made->new_object) {
      published.new_pages.push_back(
          NewObject{page.sha256, made->packed, "page " + std::to_string(index + 1), made->remade});
    }
  }
  return texts;
}

}  // namespace publish
