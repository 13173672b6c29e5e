#include "anchors.h"

#include <optional>

#include "sys/file.h"

namespace sitecheck {
namespace {

constexpr std::string_view k_begin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view k_end = "-----END CERTIFICATE-----";

std::optional<std::uint8_t> base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return std::nullopt;
}

// Line breaks and spaces may come anywhere; "=" only as the last one or two
// characters of the last group of four.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;    // characters in the current group of four
  int padding = 0;  // "=" seen
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      bits <<= 6;
      ++count;
    } else {
      const auto value = base64_value(c);
      if (!value || padding > 0) return std::nullopt;
      bits = (bits << 6) | *value;
      ++count;
    }
    if (count == 4) {
      if (padding > 2) return std::nullopt;
      const int bytes = 3 - padding;
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (16 - 8 * i)));
      bits = 0;
      count = 0;
    }
  }
  if (count != 0) return std::nullopt;
  return out;
}

}  // namespace

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> pem_certificates(
    std::string_view text) {
  std::vector<std::vector<std::uint8_t>> certificates;
  for (std::size_t begin = text.find(k_begin); begin != std::string_view::npos;
       begin = text.find(k_begin, begin)) {
    begin += k_begin.size();
    const std::size_t end = text.find(k_end, begin);
    if (end == std::string_view::npos) {
      return std::unexpected("certificate " + std::to_string(certificates.size() + 1) +
                             " has no END line");
    }
    auto der = decode_base64(text.substr(begin, end - begin));
    if (!der || der->empty()) {
      return std::unexpected("certificate " + std::to_string(certificates.size() + 1) +
                             " is not base64");
    }
    certificates.push_back(std::move(*der));
    begin = end + k_end.size();
  }
  if (certificates.empty()) return std::unexpected(std::string("no certificate in it"));
  return certificates;
}

std::expected<std::shared_ptr<const vn_sys::TlsConfig>, std::string> read_anchors(
    const std::filesystem::path& pem_file) {
  const std::string name = vn_sys::path_text(pem_file);
  const auto text = vn_sys::read_file(pem_file);
  if (!text) return std::unexpected(name + ": " + text.error().text());
  const auto certificates = pem_certificates(*text);
  if (!certificates) return std::unexpected(name + ": " + certificates.error());
  const std::vector<vn_sys::DerCertificate> anchors(certificates->begin(), certificates->end());
  auto config = vn_sys::TlsConfig::make(anchors);
  if (!config) return std::unexpected(name + ": " + config.error());
  return config;
}

}  // namespace sitecheck
