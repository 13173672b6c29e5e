// The signature file beside the website's manifest, game/manifest.json.sig:
// an ECDSA P-256 signature in DER (a sequence of the two numbers r and s),
// as OpenSSL writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sys/signature.h"

namespace vn_update {

// The signature's r and s, or none when `bytes` are anything but one
// signature in DER's only form: no bytes after it, numbers positive, of at
// most 32 bytes, without a needless leading zero byte.
[[nodiscard]] std::optional<vn_sys::EcdsaSignature> read_signature_file(std::string_view bytes);

// The file's bytes for a signature: what read_signature_file reads back.
[[nodiscard]] std::string signature_file_bytes(const vn_sys::EcdsaSignature& signature);

}  // namespace vn_update
