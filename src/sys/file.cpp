// The parts of the file layer that are the same on every system: built on
// File, so the system's rules (sharing, errors) come with it.
#include "sys/file.h"

namespace vn_sys {

File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept = default;
File::~File() = default;

Result<void> File::replace_content(const void* data, std::size_t size) {
  if (auto cut = cut_at(0); !cut) return cut;
  return write_all(data, size);
}

fs::path absolute_folder(const fs::path& given) {
  auto full = full_path(given);
  return full ? std::move(*full) : given;
}

Result<std::string> read_file(const fs::path& path) {
  auto file = File::open(path, Access::Read, Disposition::OpenExisting, ShareAll);
  if (!file) return std::unexpected(file.error());
  std::string content;
  // The size is only a hint: the file may grow or shrink while it is read.
  if (const auto info = file->info(); info && info->size < (std::uint64_t{1} << 31)) {
    content.reserve(static_cast<std::size_t>(info->size));
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const auto got = file->read(buffer.data(), buffer.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return content;
    content.append(buffer.data(), *got);
  }
}

Result<void> check_none_held_below(const fs::path& folder) {
  const auto entries = list_folder(folder);
  if (!entries) return std::unexpected(entries.error());
  for (const DirEntry& entry : *entries) {
    const fs::path path = folder / entry.name;
    Result<void> free;
    if (entry.info.kind == EntryKind::Folder) {
      free = check_none_held_below(path);
      // Gone meanwhile: nothing in it is held.
      if (!free && free.error().is_not_found()) free = {};
    } else if (entry.info.kind == EntryKind::File) {
      free = check_not_held(path);
    }
    if (!free) return free;
  }
  return {};
}

std::string path_text(const fs::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace vn_sys
