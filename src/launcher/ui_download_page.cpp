#include "launcher/ui_download_page.h"

#include "sys/shell.h"
#include "sys/unicode.h"

namespace vn_launcher {

bool is_download_address(std::string_view address) {
  constexpr std::string_view k_scheme = "https://";
  if (!address.starts_with(k_scheme)) return false;
  const std::string_view rest = address.substr(k_scheme.size());
  if (rest.empty() || rest.find_first_of("/?#") == 0) return false;
  // Characters are judged as code points; bytes that do not read as UTF-8
  // cannot be judged and are refused.
  if (!vn_sys::is_valid_utf8(address)) return false;
  for (std::size_t pos = 0; pos < address.size();) {
    const char32_t c = vn_sys::next_code_point(address, pos);
    if (c == U'"' || vn_sys::is_space_or_control(c)) return false;
  }
  return true;
}

bool open_download_page(std::string_view address) {
  return open_download_page(address, vn_sys::open_in_browser);
}

bool open_download_page(std::string_view address,
                        const std::function<bool(std::string_view)>& open) {
  return is_download_address(address) && open(address);
}

}  // namespace vn_launcher
