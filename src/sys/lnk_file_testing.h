// For tests: the fields of a .lnk file read straight from its bytes (the
// shell link binary format), to check what the shell's link object wrote
// without asking the link object again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vn_sys::testing {

struct LnkFields {
  std::string target;  // LinkInfo's local base path (ANSI; ASCII in tests)
  std::u16string description;
  std::u16string working_folder;
  std::u16string arguments;
  std::u16string icon;
  std::int32_t icon_index = -1;
};

// The fields, or nothing when the bytes are no shell link with a local
// target and Unicode strings.
inline std::optional<LnkFields> parse_lnk(std::string_view bytes) {
  bool ok = true;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    if (at + 2 > bytes.size()) {
      ok = false;
      return 0;
    }
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8;
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t { return u16(at) | u16(at + 2) << 16; };
  constexpr std::uint32_t has_id_list = 0x1, has_link_info = 0x2, has_name = 0x4,
                          has_relative_path = 0x8, has_working_dir = 0x10, has_arguments = 0x20,
                          has_icon = 0x40, is_unicode = 0x80;
  if (u32(0) != 0x4C) return std::nullopt;
  const std::uint32_t flags = u32(0x14);
  LnkFields fields;
  fields.icon_index = static_cast<std::int32_t>(u32(0x38));
  if ((flags & is_unicode) == 0 || (flags & has_link_info) == 0) return std::nullopt;
  std::size_t pos = 0x4C;
  if ((flags & has_id_list) != 0) pos += 2 + u16(pos);
  // LinkInfo: its size, then (at +16) the offset of the local base path.
  const std::size_t link_info = pos;
  const std::size_t base_path = link_info + u32(link_info + 16);
  if (!ok || base_path >= bytes.size()) return std::nullopt;
  fields.target = std::string(bytes.substr(base_path).data());
  pos = link_info + u32(link_info);
  // Each string: a count of UTF-16 units, then the units; trailing zeros,
  // which some writers count, are no part of it.
  auto string_data = [&](std::uint32_t flag, std::u16string& into) {
    if ((flags & flag) == 0) return;
    const std::uint32_t count = u16(pos);
    pos += 2;
    for (std::uint32_t i = 0; i < count; ++i, pos += 2) {
      into.push_back(static_cast<char16_t>(u16(pos)));
    }
    while (!into.empty() && into.back() == u'\0') into.pop_back();
  };
  std::u16string relative_path;
  string_data(has_name, fields.description);
  string_data(has_relative_path, relative_path);
  string_data(has_working_dir, fields.working_folder);
  string_data(has_arguments, fields.arguments);
  string_data(has_icon, fields.icon);
  if (!ok) return std::nullopt;
  return fields;
}

}  // namespace vn_sys::testing
