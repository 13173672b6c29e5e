/*
 * Turns a PEM file into a TLS configuration by reading, decoding and building; the first step that
 * fails ends it, with the file's name put before the error.
 */
#include "anchors.h"

#include "sys/file.h"
#include "update/pem.h"

namespace sitecheck {

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> pem_certificates(
    std::string_view text) {
  return vn_update::pem_blocks(text, "CERTIFICATE", "certificate");
}

std::expected<std::shared_ptr<const vn_sys::TlsConfig>, std::string> read_anchors(
    const std::filesystem::path& pem_file) {
  const std::string name = vn_sys::path_text(pem_file);
  const auto text = vn_sys::read_file(pem_file);
  if (!text) return std::unexpected(name + ": " + text.error().text());
  const auto certificates = pem_certificates(*text);
  if (!certificates) return std::unexpected(name + ": " + certificates.error());
  // certificates stays in scope until make has returned, so the anchors may refer to its bytes.
  const std::vector<vn_sys::DerCertificate> anchors(certificates->begin(), certificates->end());
  auto config = vn_sys::TlsConfig::make(anchors);
  if (!config) return std::unexpected(name + ": " + config.error());
  return config;
}

}  // namespace sitecheck
