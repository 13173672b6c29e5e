// Pages of a manifest's file list from the website: the first byte says
// how many files the manifest names for the page, the rest is its text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/sha256.h"
#include "update/hash.h"
#include "update/manifest.h"

namespace {

vn_update::Manifest paged_by(std::string_view text, std::uint64_t count) {
  vn_update::Manifest manifest;
  manifest.format = 2;
  manifest.version = "1.0";
  manifest.build = "b";
  manifest.game = "Game.exe";
  manifest.pages.push_back({vn_update::to_hex(vn_sys::Sha256::of(text)), text.size(), 1, count});
  return manifest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t count = data[0] % 8 + 1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  vn_update::Manifest manifest = paged_by(text, count);
  if (vn_update::add_page(manifest, 0, text)) {
    if (!manifest.files.empty()) __builtin_trap();  // a refused page adds nothing
    return 0;
  }
  if (manifest.files.size() != count) __builtin_trap();
  // The writer's text of the same files reads back to them.
  const std::string again = vn_update::write_page(manifest.files);
  vn_update::Manifest reread = paged_by(again, count);
  if (vn_update::add_page(reread, 0, again) || reread.files != manifest.files) __builtin_trap();
  return 0;
}
