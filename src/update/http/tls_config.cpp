#include "update/http/tls_config.h"

#include "update/http/trust_anchors.h"

namespace vn_update {

std::expected<std::shared_ptr<const vn_sys::TlsConfig>, std::string> default_tls_config() {
  // A function-local static is built once even when threads race to it.
  static const auto config = []() -> std::expected<std::shared_ptr<const vn_sys::TlsConfig>, std::string> {
    auto made = vn_sys::TlsConfig::make(builtin_trust_anchors());
    if (!made) return std::unexpected("TLS: " + made.error());
    return made;
  }();
  return config;
}

}  // namespace vn_update
