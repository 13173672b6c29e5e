#include "update/version_marker.h"

#include <vector>

#include "sys/unicode.h"
#include "update/version.h"

namespace vn_update {
namespace {

// How far after the marker its terminating zero may be.
constexpr std::size_t k_marker_window = 32;

// The version in the bytes after one marker (at most the window, fewer at
// the end of the file), when they hold one.
std::optional<std::string> version_after(std::string_view window) {
  const auto zero = window.find('\0');
  if (zero == std::string_view::npos) return std::nullopt;
  const std::string_view candidate = window.substr(0, zero);
  if (vn_sys::is_valid_utf8(candidate) && is_version(candidate)) return std::string(candidate);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> marker_version(std::string_view bytes) {
  for (auto at = bytes.find(k_version_marker); at != std::string_view::npos;
       at = bytes.find(k_version_marker, at + k_version_marker.size())) {
    if (auto version = version_after(bytes.substr(at + k_version_marker.size(), k_marker_window))) {
      return version;
    }
  }
  return std::nullopt;
}

vn_sys::Result<std::optional<std::string>> marker_version_in_file(const std::filesystem::path& path,
                                                                  std::size_t piece) {
  auto file = vn_sys::File::open(path, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting, vn_sys::ShareAll);
  if (!file) return std::unexpected(file.error());
  std::vector<char> buffer(piece);
  std::string held;  // the bytes still to be searched
  for (bool ended = false; !ended;) {
    const auto got = file->read(buffer.data(), buffer.size());
    if (!got) return std::unexpected(got.error());
    ended = *got == 0;
    held.append(buffer.data(), *got);
    // A marker is judged once its window is here or the file has ended; a
    // marker may begin in the last bytes, which wait for the next piece.
    std::size_t keep = held.size() - std::min(held.size(), k_version_marker.size() - 1);
    for (auto at = held.find(k_version_marker); at != std::string::npos;
         at = held.find(k_version_marker, at + k_version_marker.size())) {
      const std::size_t window = at + k_version_marker.size();
      if (!ended && window + k_marker_window > held.size()) {
        keep = at;
        break;
      }
      if (auto version = version_after(std::string_view(held).substr(window, k_marker_window))) return version;
    }
    held.erase(0, keep);
  }
  return std::nullopt;
}

}  // namespace vn_update
