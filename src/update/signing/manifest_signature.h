// The maker's signature over the website's manifest: the file
// game/manifest.json.sig beside it, over the manifest's exact bytes. A
// launcher built with the maker's public key takes no manifest without it,
// so whoever can change the website's files cannot make launchers install
// anything the maker did not publish.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "update/signing/key_file.h"

namespace vn_update {

// Beside game/manifest.json under the base address.
inline constexpr std::string_view k_signature_path = "game/manifest.json.sig";
// A signature takes at most 72 bytes; anything much longer is not one.
inline constexpr std::uint64_t k_max_signature_bytes = 256;

// Nothing when `signature_file` holds a signature by the public key of
// `key_pem` over exactly `manifest`; otherwise the reason, naming the file.
[[nodiscard]] std::expected<void, std::string> check_manifest_signature(std::string_view key_pem,
                                                                       std::string_view manifest,
                                                                       std::string_view signature_file);

// The signature file's bytes for `manifest`, checked with the key's public
// half before they are given.
[[nodiscard]] std::expected<std::string, std::string> sign_manifest(const SigningKey& key,
                                                                   std::string_view manifest);

}  // namespace vn_update
