// The launcher's one TLS client configuration, trusting the built-in roots.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "sys/tls.h"

namespace vn_update {

// Built on first use, then shared by every https connection of the process.
// When building it failed, every call gives the same "TLS: {error}" without
// trying again.
[[nodiscard]] std::expected<std::shared_ptr<const vn_sys::TlsConfig>, std::string> default_tls_config();

}  // namespace vn_update
