// Manifests from the website: the full reader, the peek, and the writer's
// text read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto manifest = vn_update::parse_manifest(bytes);
  const auto peek = vn_update::peek_manifest(bytes);
  if (!manifest) return 0;

  // A manifest that reads obeys every rule (a paged one once its pages are
  // read) and peeks to the same values.
  if (manifest->pages.empty() && vn_update::validate_manifest(*manifest)) __builtin_trap();
  if (!peek || peek->format != manifest->format || peek->version != manifest->version ||
      peek->launcher != manifest->launcher) {
    __builtin_trap();
  }
  // What the writer makes of it reads back as the same manifest.
  const std::string text = vn_update::write_manifest(*manifest);
  if (text.size() <= vn_update::k_max_manifest_bytes) {
    const auto again = vn_update::parse_manifest(text);
    if (!again || *again != *manifest || vn_update::write_manifest(*again) != text)
      __builtin_trap();
  }
  return 0;
}
