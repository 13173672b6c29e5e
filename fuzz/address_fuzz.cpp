// Web addresses and Location references. The first line is an address, the
// rest a reference joined onto it when the address parses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/http/address.h"

namespace {

// What parse_address accepts must print as a text that reads back the same.
void check_round_trip(const vn_update::WebAddress& address) {
  if (address.port == 0 || !address.path.starts_with('/') || address.path.find('#') != std::string::npos) {
    __builtin_trap();
  }
  if (!address.https && !vn_update::is_loopback(address.host)) __builtin_trap();
  const auto again = vn_update::parse_address(vn_update::address_text(address));
  if (!again || *again != address) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto whole = vn_update::parse_address(text)) check_round_trip(*whole);

  const std::size_t cut = text.find('\n');
  if (cut == std::string_view::npos) return 0;
  const auto base = vn_update::parse_address(text.substr(0, cut));
  if (!base) return 0;
  check_round_trip(*base);
  const auto joined = vn_update::parse_address(vn_update::join_address(*base, text.substr(cut + 1)));
  if (joined) check_round_trip(*joined);
  return 0;
}
