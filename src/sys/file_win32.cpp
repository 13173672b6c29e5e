// The file layer on Windows: the W functions, share modes as asked.
#include <windows.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "sys/file.h"
#include "sys/long_path_win32.h"

namespace vn_sys {
namespace {

std::unexpected<SysError> fail() { return std::unexpected(SysError::last()); }
std::unexpected<SysError> fail_with(DWORD code) {
  return std::unexpected(SysError::from_code(code));
}

// A search handle of FindFirstFileExW, which FindClose closes.
struct FindTraits {
  using Value = HANDLE;
  static Value invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool is_valid(Value value) noexcept { return value != INVALID_HANDLE_VALUE; }
  static void close(Value value) noexcept { FindClose(value); }
};
using UniqueFind = UniqueAny<FindTraits>;

// ReadFile and WriteFile take a DWORD count; larger requests go in parts.
constexpr std::size_t kMaxIo = std::size_t{1} << 30;

std::uint64_t join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

std::chrono::system_clock::time_point to_time_point(const FILETIME& time) {
  using namespace std::chrono;
  // FILETIME counts 100 ns steps since 1601-01-01 (UTC).
  using Ticks = duration<std::int64_t, std::ratio<1, 10'000'000>>;
  constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;
  // The clock counts nanoseconds in 64 bits (1678 to 2262); keep inside.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 100;
  std::int64_t ticks =
      static_cast<std::int64_t>(join(time.dwHighDateTime, time.dwLowDateTime)) - kTicksTo1970;
  if (ticks > kLimit) ticks = kLimit;
  if (ticks < -kLimit) ticks = -kLimit;
  return system_clock::time_point(duration_cast<system_clock::duration>(Ticks(ticks)));
}

// Symbolic links and junctions are links, whatever they point to; other
// reparse points (cloud files, deduplicated files) are what they look like.
EntryKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT)) {
    return EntryKind::Other;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
}

FileInfo info_of(const WIN32_FIND_DATAW& data) {
  FileInfo info;
  info.kind = kind_of(data.dwFileAttributes, data.dwReserved0);
  if (info.kind == EntryKind::File) info.size = join(data.nFileSizeHigh, data.nFileSizeLow);
  info.last_write = to_time_point(data.ftLastWriteTime);
  return info;
}

// Calls `visit(data)` for each entry of a folder except "." and "..".
template <class Visit>
Result<void> for_each_entry(const fs::path& folder, Visit&& visit) {
  const std::wstring pattern = system_path(folder / L"*");
  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find) return fail();
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") visit(data);
  } while (FindNextFileW(find.get(), &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return fail();
  return {};
}

// Sets a file's attributes through a handle to it, so that every name (hard
// link) of the file sees them. Zero times leave the times as they are.
bool set_attributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// DeleteFileW refuses a read-only file. Read-only belongs to the file, not to
// one of its names: the same file may still be linked from a kept version's
// folder. So the attribute is cleared through a handle held across the
// delete, and put back through it when other links remain or the name did
// not go. On failure the last error is the delete's.
bool delete_file(const std::wstring& name) {
  if (DeleteFileW(name.c_str())) return true;
  const DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED) return false;
  // Attribute access only, shared with everyone: it keeps no delete out.
  UniqueHandle file(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION data{};
  if (!file || !GetFileInformationByHandle(file.get(), &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      !set_attributes(file.get(), data.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY)) {
    SetLastError(code);
    return false;
  }
  const bool deleted = DeleteFileW(name.c_str()) != FALSE;
  const DWORD result = deleted ? ERROR_SUCCESS : GetLastError();
  if (!deleted || data.nNumberOfLinks > 1) set_attributes(file.get(), data.dwFileAttributes);
  SetLastError(result);
  return deleted;
}

// RemoveDirectoryW refuses a read-only folder; a tree that goes goes whole.
// (A folder has no other names, so its attribute goes with it.)
bool remove_folder_entry(const fs::path& path, DWORD attributes) {
  const std::wstring name = system_path(path);
  if (RemoveDirectoryW(name.c_str())) return true;
  const DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      !SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    SetLastError(code);
    return false;
  }
  if (RemoveDirectoryW(name.c_str())) return true;
  const DWORD again = GetLastError();
  SetFileAttributesW(name.c_str(), attributes);
  SetLastError(again);
  return false;
}

bool is_link(DWORD attributes, DWORD reparse_tag) {
  return kind_of(attributes, reparse_tag) == EntryKind::Other;
}

// Removes an entry with everything in it; goes on after a failure and keeps
// the first one. `parent_final` is the file system's final name of the
// folder that holds the entry.
void remove_entry(const fs::path& path, const fs::path& parent_final, DWORD attributes, DWORD reparse_tag,
                  std::optional<SysError>& first_failure) {
  const auto note = [&](const SysError& error) {
    if (!error.is_not_found() && !first_failure) first_failure = error;
  };
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (!delete_file(system_path(path))) note(SysError::last());
    return;
  }
  // A linked folder goes as a link; what it leads to stays. Wine shows a
  // Unix symbolic link as a plain folder without a reparse tag: a folder
  // whose final name is not its name inside its parent is reached through
  // a link of some kind, and goes as one too.
  const auto final_path = canonical_path(path);
  const bool linked = is_link(attributes, reparse_tag) ||
                      (final_path && !same_path_text(*final_path, parent_final / path.filename()));
  if (!linked) {
    const fs::path& here = final_path ? *final_path : path;
    const auto listed = for_each_entry(path, [&](const WIN32_FIND_DATAW& data) {
      remove_entry(path / data.cFileName, here, data.dwFileAttributes, data.dwReserved0, first_failure);
    });
    if (!listed) note(listed.error());
  }
  // Wine cannot delete a Unix link to a folder that is not empty: it stays,
  // with the folders that hold it, and the failure says so.
  if (!remove_folder_entry(path, attributes)) note(SysError::last());
}

std::wstring strip_final_path_prefix(std::wstring path) {
  // GetFinalPathNameByHandleW names the file in the \\?\ form.
  constexpr std::wstring_view kUnc = LR"(\\?\UNC\)";
  constexpr std::wstring_view kLocal = LR"(\\?\)";
  if (path.starts_with(kUnc)) return LR"(\\)" + path.substr(kUnc.size());
  if (path.starts_with(kLocal)) return path.substr(kLocal.size());
  return path;
}

fs::path without_final_separator(std::wstring path) {
  fs::path folder(path);
  if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
  return folder;
}

// Only a search tells the kind of reparse point.
DWORD reparse_tag_of(const fs::path& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
  WIN32_FIND_DATAW found{};
  UniqueFind find(FindFirstFileExW(system_path(path).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0));
  return find ? found.dwReserved0 : 0;
}

}  // namespace

Result<File> File::open(const fs::path& path, Access access, Disposition disposition,
                        unsigned share) {
  DWORD desired = 0;
  switch (access) {
    case Access::Read: desired = GENERIC_READ; break;
    case Access::Write: desired = GENERIC_WRITE; break;
    case Access::ReadWrite: desired = GENERIC_READ | GENERIC_WRITE; break;
    // Append data without write data: every write lands at the end, also
    // when other processes append to the same file.
    case Access::Append: desired = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE; break;
  }
  DWORD creation = OPEN_EXISTING;
  switch (disposition) {
    case Disposition::OpenExisting: creation = OPEN_EXISTING; break;
    case Disposition::CreateNew: creation = CREATE_NEW; break;
    case Disposition::CreateAlways: creation = CREATE_ALWAYS; break;
    case Disposition::OpenAlways: creation = OPEN_ALWAYS; break;
  }
  DWORD share_mode = 0;
  if ((share & ShareRead) != 0) share_mode |= FILE_SHARE_READ;
  if ((share & ShareWrite) != 0) share_mode |= FILE_SHARE_WRITE;
  if ((share & ShareDelete) != 0) share_mode |= FILE_SHARE_DELETE;
  UniqueHandle handle(CreateFileW(system_path(path).c_str(), desired, share_mode, nullptr, creation,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return fail();
  return File(std::move(handle));
}

void File::close() { handle_.reset(); }

bool File::is_open() const { return handle_.valid(); }

Result<std::size_t> File::read(void* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(handle_.get(), buffer, static_cast<DWORD>(std::min(size, kMaxIo)), &got,
                nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return fail();
  }
  return got;
}

Result<void> File::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(handle_.get(), bytes, static_cast<DWORD>(std::min(size, kMaxIo)), &put,
                   nullptr)) {
      return fail();
    }
    if (put == 0) return fail_with(ERROR_WRITE_FAULT);
    bytes += put;
    size -= put;
  }
  return {};
}

Result<void> File::append_whole(const void* data, std::size_t size) {
  // One byte at the farthest offset a lock takes: it guards no data, only
  // the turn.
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFE;
  turn.OffsetHigh = 0x7FFFFFFF;
  const bool locked = LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
  auto written = write_all(data, size);
  if (locked) UnlockFileEx(handle_.get(), 0, 1, 0, &turn);
  return written;
}

Result<void> File::flush_to_disk() {
  if (!FlushFileBuffers(handle_.get())) return fail();
  return {};
}

Result<void> File::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return fail_with(ERROR_INVALID_PARAMETER);
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle_.get(), distance, nullptr, FILE_BEGIN)) return fail();
  return {};
}

Result<void> File::cut_at(std::uint64_t size) {
  if (auto moved = seek(size); !moved) return moved;
  if (!SetEndOfFile(handle_.get())) return fail();
  return {};
}

Result<FileInfo> File::info() const {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle_.get(), &data)) return fail();
  FileInfo info;
  info.kind = kind_of(data.dwFileAttributes, 0);
  if (info.kind == EntryKind::File) info.size = join(data.nFileSizeHigh, data.nFileSizeLow);
  info.last_write = to_time_point(data.ftLastWriteTime);
  return info;
}

Result<FileId> File::id() const {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle_.get(), &data)) return fail();
  return FileId{data.dwVolumeSerialNumber, join(data.nFileIndexHigh, data.nFileIndexLow)};
}

Result<void> rename_replace(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail();
  }
  return {};
}

Result<void> rename_folder(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), 0)) return fail();
  return {};
}

Result<void> remove_file(const fs::path& path) {
  const std::wstring name = system_path(path);
  if (delete_file(name)) return {};
  const DWORD code = GetLastError();
  // A link to a folder is a folder to the system: it goes as one, and what
  // it leads to stays.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      is_link(attributes, reparse_tag_of(path, attributes))) {
    if (remove_folder_entry(path, attributes)) return {};
    return fail();
  }
  return fail_with(code);
}

Result<void> check_not_held(const fs::path& path) {
  // Asking for delete access while sharing everything fails exactly when an
  // open of the file does not share delete.
  UniqueHandle file(CreateFileW(system_path(path).c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr));
  if (file) return {};
  const SysError error = SysError::last();
  if (error.is_access_trouble()) return std::unexpected(error);
  return {};
}

bool same_path_text(const fs::path& a, const fs::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

Result<void> remove_running_program(const fs::path& path) {
  if (remove_file(path)) return {};
  if (!MoveFileExW(system_path(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return fail();
  return {};
}

Result<void> remove_folder(const fs::path& path) {
  if (!RemoveDirectoryW(system_path(path).c_str())) return fail();
  return {};
}

Result<void> remove_tree(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const SysError error = SysError::last();
    if (error.is_not_found()) return {};
    return std::unexpected(error);
  }
  std::optional<SysError> first_failure;
  // Checked like every folder below it: a folder named through a link
  // goes as the link.
  const fs::path parent = full_path(path).value_or(path).parent_path();
  remove_entry(path, canonical_path(parent).value_or(parent), attributes, reparse_tag_of(path, attributes),
               first_failure);
  if (first_failure) return std::unexpected(*first_failure);
  return {};
}

Result<void> create_folders(const fs::path& path) {
  if (path.empty()) return {};  // the current folder
  const std::wstring name = system_path(path);
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return fail_with(ERROR_ALREADY_EXISTS);
  }
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = create_folders(parent); !made) return made;
  }
  if (CreateDirectoryW(name.c_str(), nullptr)) return {};
  const DWORD code = GetLastError();
  // Made by someone else meanwhile.
  attributes = GetFileAttributesW(name.c_str());
  if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  return fail_with(code);
}

Result<void> hard_link(const fs::path& existing, const fs::path& link) {
  if (!CreateHardLinkW(system_path(link).c_str(), system_path(existing).c_str(), nullptr)) {
    return fail();
  }
  return {};
}

bool can_flush_volume() { return false; }

Result<void> flush_volume(const fs::path&) { return std::unexpected(SysError::from_code(ERROR_ACCESS_DENIED)); }

Result<void> flush_existing_file(const fs::path& path) {
  auto file = File::open(path, Access::Write, Disposition::OpenExisting, ShareAll);
  if (!file) return std::unexpected(file.error());
  return file->flush_to_disk();
}

Result<void> copy_file(const fs::path& from, const fs::path& to) {
  const std::wstring target = system_path(to);
  if (!CopyFileW(system_path(from).c_str(), target.c_str(), FALSE)) return fail();
  // The copy takes the source's attributes; a read-only one could be
  // neither flushed nor replaced later.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    if (!SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return fail();
  }
  // CopyFileW takes the alternate data streams along, and with them the
  // browser's mark on a downloaded launcher: every start of the copy would
  // then meet the download warning. Nothing Varnel copies needs the mark.
  if (!DeleteFileW((target + L":Zone.Identifier").c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return fail();
  }
  return {};
}

Result<void> make_executable(const fs::path& /*path*/) { return {}; }

Result<FileInfo> file_info(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) {
    return fail();
  }
  const DWORD reparse_tag = reparse_tag_of(path, data.dwFileAttributes);
  FileInfo info;
  info.kind = kind_of(data.dwFileAttributes, reparse_tag);
  if (info.kind == EntryKind::File) info.size = join(data.nFileSizeHigh, data.nFileSizeLow);
  info.last_write = to_time_point(data.ftLastWriteTime);
  return info;
}

Result<FileId> file_id(const fs::path& path) {
  // No access asked, so a file that others hold is still looked at; backup
  // semantics let folders be opened too.
  UniqueHandle handle(CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return fail();
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle.get(), &data)) return fail();
  return FileId{data.dwVolumeSerialNumber, join(data.nFileIndexHigh, data.nFileIndexLow)};
}

Result<std::vector<DirEntry>> list_folder(const fs::path& path) {
  std::vector<DirEntry> entries;
  const auto listed = for_each_entry(path, [&](const WIN32_FIND_DATAW& data) {
    entries.push_back(DirEntry{data.cFileName, info_of(data)});
  });
  if (!listed) return std::unexpected(listed.error());
  return entries;
}

Result<fs::path> full_path(const fs::path& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                          buffer.data(), nullptr);
    if (length == 0) return fail();
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    // The size asked for, with the final null; never less than one more.
    buffer.resize(std::max<std::size_t>(length, buffer.size() + 1));
  }
}

Result<fs::path> canonical_path(const fs::path& path) {
  UniqueHandle handle(CreateFileW(system_path(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return fail();
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), kFlags);
    if (length == 0) return fail();
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(strip_final_path_prefix(std::move(buffer)));
    }
    // The size asked for, with the final null; never less than one more.
    buffer.resize(std::max<std::size_t>(length, buffer.size() + 1));
  }
}

Result<fs::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail();
    // A full buffer means the name was cut.
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<fs::path> temp_folder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return fail();
    if (length < buffer.size()) {
      buffer.resize(length);
      return without_final_separator(std::move(buffer));
    }
    // The size asked for, with the final null; never less than one more.
    buffer.resize(std::max<std::size_t>(length, buffer.size() + 1));
  }
}

}  // namespace vn_sys
