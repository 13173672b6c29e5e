// install.json as found on disk: what reads is written back to a text that
// reads as the same state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto state = vn_update::parse_install_state(bytes);
  if (!state) return 0;
  const std::string text = vn_update::install_state_text(*state);
  const auto again = vn_update::parse_install_state(text);
  state->format = 1;  // always written as 1
  if (!again || *again != *state || vn_update::install_state_text(*again) != text) __builtin_trap();
  return 0;
}
