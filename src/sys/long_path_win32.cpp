#include "sys/long_path_win32.h"

#include "sys/file.h"

namespace vn_sys {

std::wstring system_path(const std::filesystem::path& path) {
  constexpr std::size_t k_long_from = 248;
  const std::wstring& given = path.native();
  if (given.starts_with(LR"(\\?\)") || given.starts_with(LR"(\\.\)")) return given;
  // The full form: backslashes, "." and ".." resolved, under the current
  // folder when relative. Made without touching the disk.
  const auto full_form = full_path(path);
  if (!full_form || full_form->native().size() < k_long_from) return given;
  const std::wstring& full = full_form->native();
  if (full.starts_with(LR"(\\.\)") || full.starts_with(LR"(\\?\)")) return given;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

}  // namespace vn_sys
