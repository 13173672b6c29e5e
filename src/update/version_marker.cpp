#include "update/version_marker.h"

#include "sys/unicode.h"
#include "update/version.h"

namespace vn_update {
namespace {

// How far after the marker its terminating zero may be.
constexpr std::size_t k_marker_window = 32;

}  // namespace

std::optional<std::string> marker_version(std::string_view bytes) {
  for (auto at = bytes.find(k_version_marker); at != std::string_view::npos;
       at = bytes.find(k_version_marker, at + k_version_marker.size())) {
    const std::string_view window = bytes.substr(at + k_version_marker.size(), k_marker_window);
    const auto zero = window.find('\0');
    if (zero == std::string_view::npos) continue;
    const std::string_view candidate = window.substr(0, zero);
    if (vn_sys::is_valid_utf8(candidate) && is_version(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

}  // namespace vn_update
