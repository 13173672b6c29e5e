// Files and folders. The Win32 side decides the shape (share modes, flush to
// disk, rename with replace, hard links); the POSIX side reproduces what the
// engine relies on: a file held open without delete sharing cannot be
// deleted or renamed over (a sharing error, see SysError::is_access_trouble)
// until every such handle is closed.
//
// Every function states its result: the value on success, the system's
// error on failure. Nothing here logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "sys/error.h"
#include "sys/handle.h"
#include "sys/os_string.h"

namespace vn_sys {

namespace fs = std::filesystem;

template <class T>
using Result = std::expected<T, SysError>;

// Which other opens (by this or any process) may go on while a file is open.
enum Share : unsigned {
  ShareNone = 0,
  ShareRead = 1,
  ShareWrite = 2,
  ShareDelete = 4,  // others may delete or rename the file meanwhile
  ShareAll = ShareRead | ShareWrite | ShareDelete,
};

enum class Access { Read, Write, ReadWrite, Append };

enum class Disposition {
  OpenExisting,  // fails when the file does not exist
  CreateNew,     // fails when the file exists
  CreateAlways,  // creates, or truncates an existing file
  OpenAlways,    // opens, or creates a missing file
};

struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

enum class EntryKind { File, Folder, Other };

struct FileInfo {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point last_write;
};

struct DirEntry {
  OsString name;  // the entry's name alone
  FileInfo info;
};

// An open file; closes on destruction. Move-only.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;  // closes what it held
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  [[nodiscard]] static Result<File> open(const fs::path& path, Access access,
                                         Disposition disposition, unsigned share);

  [[nodiscard]] bool is_open() const;
  // Reads up to `size` bytes; 0 at the end. Interrupted reads are repeated.
  [[nodiscard]] Result<std::size_t> read(void* buffer, std::size_t size);
  // Writes all bytes (with Access::Append, at the end of the file).
  [[nodiscard]] Result<void> write_all(const void* data, std::size_t size);
  // With Access::Append: writes all bytes at the end of the file as one
  // piece, which appends through other opens (of any process) never overwrite
  // or split. POSIX and Windows append so on their own; Wine finds the end
  // and then writes, so that two appenders can meet at one end. There a
  // byte-range lock far beyond any end gives appenders turns, where the
  // system grants one on an append-only handle (Wine does; Windows, which
  // needs no turns, refuses it, and the bytes are written all the same).
  [[nodiscard]] Result<void> append_whole(const void* data, std::size_t size);
  // Hands the file's data to the disk (FlushFileBuffers, fsync).
  [[nodiscard]] Result<void> flush_to_disk();
  // Moves the position for the next read or write (not for Access::Append).
  [[nodiscard]] Result<void> seek(std::uint64_t offset);
  // Makes the file `size` bytes long (cut, or extended with zeros) and moves
  // the position there: cut_at(0) before rewriting a file in place.
  [[nodiscard]] Result<void> cut_at(std::uint64_t size);
  // Moves to the start, cuts the file to length 0 and writes `data` (no flush).
  [[nodiscard]] Result<void> replace_content(const void* data, std::size_t size);
  [[nodiscard]] Result<FileInfo> info() const;
  [[nodiscard]] Result<FileId> id() const;
  // Closes now; a later close does nothing.
  void close();

 private:
#ifdef _WIN32
  explicit File(UniqueHandle handle) : handle_(std::move(handle)) {}
  UniqueHandle handle_;
#else
  explicit File(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
#endif
};

// Reads a whole file (shared for read, write and delete).
[[nodiscard]] Result<std::string> read_file(const fs::path& path);
// Moves a file or folder; replaces an existing file at `to` (MoveFileExW
// with MOVEFILE_REPLACE_EXISTING).
[[nodiscard]] Result<void> rename_replace(const fs::path& from, const fs::path& to);
// Moves a folder (or a file) where nothing is: an existing `to` fails at
// once with already-exists (Windows forbids replacing for folders, and
// then answers access denied, which would look like a held file).
[[nodiscard]] Result<void> rename_folder(const fs::path& from, const fs::path& to);
// Removes a file, also a read-only one (its other hard links stay
// read-only), or a link to a folder as a link.
[[nodiscard]] Result<void> remove_file(const fs::path& path);
// Removes the file of a program that may still be running. POSIX removes
// it at once. Windows refuses to delete a running program's file: it is then
// marked for deletion at the next restart (MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT), which needs administrator rights; without
// them the error is the system's and the file stays.
[[nodiscard]] Result<void> remove_running_program(const fs::path& path);
// Removes an empty folder.
[[nodiscard]] Result<void> remove_folder(const fs::path& path);
// Removes a folder with everything in it (links go as links, their targets
// stay); a missing folder is success. Goes on past an entry that cannot be
// removed and then gives the first such failure.
[[nodiscard]] Result<void> remove_tree(const fs::path& path);
// Creates a folder and its missing parents; an existing folder is success.
[[nodiscard]] Result<void> create_folders(const fs::path& path);
// Success when no open of the file `path` keeps it from being deleted or
// renamed (an open without delete sharing, by this or another process);
// otherwise that open's sharing error, an access trouble. An entry that is
// missing or no regular file gives success.
[[nodiscard]] Result<void> check_not_held(const fs::path& path);
// check_not_held for every file below `folder` (links not followed): the
// first held file's error, or the error of a folder that cannot be listed.
// Windows itself refuses to move a folder with such a file in it, but Wine
// and the POSIX stand-in do not: a caller that moves a whole folder away so
// as to delete it asks this first.
[[nodiscard]] Result<void> check_none_held_below(const fs::path& folder);
[[nodiscard]] Result<void> hard_link(const fs::path& existing, const fs::path& link);
// Copies a file's content; replaces an existing file at `to`. The copy takes
// the source's attributes (POSIX: permission bits) but is never read-only,
// and never carries a download mark (Windows: the Zone.Identifier stream).
[[nodiscard]] Result<void> copy_file(const fs::path& from, const fs::path& to);

// Hands an existing file's data to the disk without changing it. POSIX
// syncs through a read-only open, which never stands in the way of running
// the file as a program; Windows needs write access for that (a running
// program then refuses it with a sharing violation).
[[nodiscard]] Result<void> flush_existing_file(const fs::path& path);
// Whether flush_volume works for a program without rights of its own.
// POSIX: yes (syncfs). Windows: no, a volume opens for writing to
// administrators only, so files are flushed one by one.
[[nodiscard]] bool can_flush_volume();
// Hands everything written to the folder's volume to the disk at once: for
// a build of thousands of small files, one wait for the disk instead of one
// per file.
[[nodiscard]] Result<void> flush_volume(const fs::path& folder);
// Lets the file be run as a program. POSIX: adds execute permission wherever
// read permission is, as `chmod +x` does for a file its owner can read
// (downloaded and unpacked files carry none). Windows runs any file: nothing
// to do.
[[nodiscard]] Result<void> make_executable(const fs::path& path);
// Kind, size and last-write time of the entry itself (links not followed).
[[nodiscard]] Result<FileInfo> file_info(const fs::path& path);
[[nodiscard]] Result<FileId> file_id(const fs::path& path);
// The entries of a folder, without "." and "..", in no particular order.
[[nodiscard]] Result<std::vector<DirEntry>> list_folder(const fs::path& path);
// Absolute, with "." and ".." resolved against the current folder; the path
// need not exist (GetFullPathNameW).
[[nodiscard]] Result<fs::path> full_path(const fs::path& path);
// Whether two paths name the same file or folder, as the file system sees
// it: by file identity where both exist, otherwise by their absolute
// spellings, whose letter case Windows ignores.
[[nodiscard]] bool same_entry(const fs::path& a, const fs::path& b);
// Two spellings of a path alike to the file system: Windows ignores letter
// case in names, POSIX does not.
[[nodiscard]] bool same_path_text(const fs::path& a, const fs::path& b);
// A folder as a person named it, made absolute by full_path; as given when
// the system cannot make it so. Every root goes through here once.
[[nodiscard]] fs::path absolute_folder(const fs::path& given);
// The file system's final name of an existing entry (GetFinalPathNameByHandleW).
[[nodiscard]] Result<fs::path> canonical_path(const fs::path& path);
// The running program's file.
[[nodiscard]] Result<fs::path> executable_path();
// The user's temporary folder.
[[nodiscard]] Result<fs::path> temp_folder();

// A path as UTF-8 text for logs and messages, in the system's form; what is
// not valid Unicode shows as U+FFFD.
[[nodiscard]] std::string path_text(const fs::path& path);

}  // namespace vn_sys
