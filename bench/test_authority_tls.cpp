// The launcher program as line_bench's https turns run it: the same main and
// library as Varnel.exe, but its one TLS configuration trusts the test
// site's authority, whose root certificate (DER) is in the file that
// VARNEL_BENCH_TRUST_ANCHOR names, in place of the built-in roots.
// Varnel.exe itself reads no trust anchors from anywhere.
//
// This definition takes the place of update/http/tls_config.cpp's at the
// link: the program's own objects come before the library, so the
// library's member is never taken in, and everything else is Varnel.exe's.
#include <cstdint>
#include <string>
#include <vector>

#include "sys/env.h"
#include "sys/file.h"
#include "update/http/tls_config.h"

namespace vn_update {

std::expected<std::shared_ptr<const vn_sys::TlsConfig>, std::string> default_tls_config() {
  static const auto config = []() -> std::expected<std::shared_ptr<const vn_sys::TlsConfig>, std::string> {
    const auto path = vn_sys::env_var("VARNEL_BENCH_TRUST_ANCHOR");
    if (!path) return std::unexpected("TLS: VARNEL_BENCH_TRUST_ANCHOR names no certificate file");
    const auto der = vn_sys::read_file(*path);
    if (!der) return std::unexpected("TLS: the test authority's certificate: " + der.error().text());
    static const std::vector<std::uint8_t> root(der->begin(), der->end());
    const vn_sys::DerCertificate anchors[] = {root};
    auto made = vn_sys::TlsConfig::make(anchors);
    if (!made) return std::unexpected("TLS: " + made.error());
    return made;
  }();
  return config;
}

}  // namespace vn_update
