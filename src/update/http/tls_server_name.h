// The name that a server's certificate must be issued for.
#pragma once

#include <optional>
#include <string_view>

#include "sys/tls.h"

namespace vn_update {

// The host as a DNS name, else as an IPv4 or IPv6 literal; none for anything
// else (such as 999.1.1.1).
[[nodiscard]] std::optional<vn_sys::TlsServerName> tls_server_name(std::string_view host);

}  // namespace vn_update
