// Trust anchors of the maker's own choosing: the certificates of a PEM file,
// for a site whose certificate comes from a private authority. The launcher
// itself only ever trusts its built-in roots.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sys/tls.h"

namespace sitecheck {

// Every certificate between "-----BEGIN CERTIFICATE-----" and
// "-----END CERTIFICATE-----", decoded from base64 to DER; anything outside
// those lines is passed over. No certificate at all is an error too.
[[nodiscard]] std::expected<std::vector<std::vector<std::uint8_t>>, std::string> pem_certificates(
    std::string_view text);

// The TLS configuration that trusts exactly the certificates of the file;
// the error names the file.
[[nodiscard]] std::expected<std::shared_ptr<const vn_sys::TlsConfig>, std::string> read_anchors(
    const std::filesystem::path& pem_file);

}  // namespace sitecheck
