// The PEM text form of certificates and keys: base64 between
// "-----BEGIN {label}-----" and "-----END {label}-----" lines.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vn_update {

// The DER bytes of every block with this label, in file order; anything
// outside those blocks is passed over. `noun` names a block in the errors
// ("certificate 2 has no END line", "no certificate in it"); no block at
// all is an error too.
[[nodiscard]] std::expected<std::vector<std::vector<std::uint8_t>>, std::string> pem_blocks(
    std::string_view text, std::string_view label, std::string_view noun);

}  // namespace vn_update
