// The file layer on POSIX, standing in for the Windows one.
//
// Windows refuses to delete or rename a file while a handle opened without
// FILE_SHARE_DELETE is open on it, and the engine relies on that: the update
// lock is such a handle, and a file that someone holds makes a rename wait.
// POSIX has no share modes; advisory flock(2) locks taken by our own calls
// stand in for them:
//  - File::open without ShareDelete keeps a shared lock while the file is
//    open; with ShareNone an exclusive one, so no other File opens it at all.
//  - File::open with ShareDelete keeps no lock, but still fails while someone
//    holds the file with ShareNone (or is deleting it right now).
//  - remove_file, remove_tree and rename_replace (its source and an existing
//    target) take an exclusive lock on the file they remove, replace or move,
//    without waiting, for the moment of the operation. When someone holds the
//    file they fail with EBUSY, which SysError::is_access_trouble counts as
//    the sharing violation. Folders, links and devices are never locked.
// flock locks belong to one open of a file, so two Files in one process meet
// each other as two processes would, and a process that ends lets go of its
// locks, as Windows closes the handles of an ended process. What the stand-in
// does not copy: other programs do not take part; ShareRead and ShareWrite are
// not told apart (either means "held, not deletable"); a ShareDelete holder
// does not keep a ShareNone open out; a folder with open files in it can be
// renamed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "sys/file.h"

// <sys/file.h> would find this layer's own header on the include path; the
// LOCK_ values come with <fcntl.h>.
extern "C" int flock(int fd, int operation) noexcept;

namespace vn_sys {
namespace {

// A name may pass to another file between our open and our lock (someone
// deletes or replaces it); a few fresh starts settle that.
constexpr int kLockTries = 16;

std::unexpected<SysError> fail() { return std::unexpected(SysError::last()); }
std::unexpected<SysError> fail_with(int code) {
  return std::unexpected(SysError::from_code(static_cast<std::uint32_t>(code)));
}

std::chrono::system_clock::time_point to_time_point(const timespec& ts) {
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = EntryKind::File;
    info.size = static_cast<std::uint64_t>(st.st_size);
  } else {
    // Sizes of folders and links mean nothing on Windows either.
    info.kind = S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
  }
  info.last_write = to_time_point(st.st_mtim);
  return info;
}

bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// flock without waiting; 0 or the errno.
int try_flock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Takes the exclusive lock that shows no File holds `path` without delete
// sharing, for the time of one delete or rename. Gives an empty owner, and so
// lets the operation itself report, when there is nothing a File could hold:
// the entry is missing, is no regular file, cannot be opened, or is the
// already locked `locked` (both names of a rename may lead to one file).
Result<UniqueFd> lock_victim(const fs::path& path, const struct stat* locked = nullptr) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    struct stat named{};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return UniqueFd{};
    if (locked != nullptr && same_entry(named, *locked)) return UniqueFd{};
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT) continue;
      return UniqueFd{};
    }
    const int result = try_flock(fd.get(), LOCK_EX);
    if (result == EWOULDBLOCK) return fail_with(EBUSY);
    if (result != 0) return UniqueFd{};  // a file system without locks
    struct stat held{};
    struct stat now{};
    if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &now) == 0 &&
        same_entry(held, now)) {
      return fd;
    }
  }
  return fail_with(EBUSY);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The names in a folder, without "." and "..".
Result<std::vector<std::string>> folder_names(const fs::path& path) {
  UniqueDir dir(::opendir(path.c_str()));
  if (!dir) return fail();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail();
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Removes an entry with everything in it; goes on after a failure and keeps
// the first one.
void remove_entry(const fs::path& path, std::optional<SysError>& first_failure) {
  const auto note = [&](const SysError& error) {
    if (!error.is_not_found() && !first_failure) first_failure = error;
  };
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    note(SysError::last());
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (auto removed = remove_file(path); !removed) note(removed.error());
    return;
  }
  auto names = folder_names(path);
  if (!names) {
    note(names.error());
  } else {
    for (const auto& name : *names) remove_entry(path / name, first_failure);
  }
  if (::rmdir(path.c_str()) != 0) note(SysError::last());
}

}  // namespace

Result<File> File::open(const fs::path& path, Access access, Disposition disposition,
                        unsigned share) {
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::Write: flags |= O_WRONLY; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
    case Access::Append: flags |= O_WRONLY | O_APPEND; break;
  }
  // No O_TRUNC: a file that someone holds must not lose its content before
  // the lock says it may be opened.
  switch (disposition) {
    case Disposition::OpenExisting: break;
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::CreateAlways: flags |= O_CREAT; break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
  }
  const int kept_lock = (share & ShareDelete) != 0                 ? 0
                        : (share & (ShareRead | ShareWrite)) != 0 ? LOCK_SH
                                                                  : LOCK_EX;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd) {
      if (errno == EINTR) continue;
      return fail();
    }
    struct stat held{};
    if (::fstat(fd.get(), &held) != 0) return fail();
    // Windows opens no folder as a file.
    if (S_ISDIR(held.st_mode)) return fail_with(EISDIR);
    const int result = try_flock(fd.get(), kept_lock != 0 ? kept_lock : LOCK_SH);
    if (result == EWOULDBLOCK) return fail_with(EBUSY);
    if (result == 0 && kept_lock == 0) ::flock(fd.get(), LOCK_UN);
    if (result == 0 && kept_lock != 0) {
      // A delete may have taken the name away before the lock was ours; the
      // file it took is no longer the one at `path`.
      struct stat now{};
      if (::stat(path.c_str(), &now) != 0 || !same_entry(held, now)) continue;
    }
    if (disposition == Disposition::CreateAlways && S_ISREG(held.st_mode) &&
        ::ftruncate(fd.get(), 0) != 0) {
      return fail();
    }
    return File(std::move(fd));
  }
  return fail_with(EBUSY);
}

void File::close() { fd_.reset(); }

bool File::is_open() const { return fd_.valid(); }

Result<std::size_t> File::read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail();
  }
}

// O_APPEND moves to the end and writes in one step.
Result<void> File::append_whole(const void* data, std::size_t size) { return write_all(data, size); }

Result<void> File::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd_.get(), bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (put == 0) return fail_with(EIO);
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

Result<void> File::flush_to_disk() {
  while (::fsync(fd_.get()) != 0) {
    if (errno != EINTR) return fail();
  }
  return {};
}

Result<void> File::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail_with(EINVAL);
  }
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail();
  return {};
}

Result<void> File::cut_at(std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail_with(EINVAL);
  }
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return fail();
  return seek(size);
}

Result<FileInfo> File::info() const {
  struct stat st{};
  if (::fstat(fd_.get(), &st) != 0) return fail();
  return info_of(st);
}

Result<FileId> File::id() const {
  struct stat st{};
  if (::fstat(fd_.get(), &st) != 0) return fail();
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<void> rename_replace(const fs::path& from, const fs::path& to) {
  const auto source = lock_victim(from);
  if (!source) return std::unexpected(source.error());
  struct stat source_entry{};
  const bool source_locked = source->valid() && ::fstat(source->get(), &source_entry) == 0;
  const auto target = lock_victim(to, source_locked ? &source_entry : nullptr);
  if (!target) return std::unexpected(target.error());
  if (::rename(from.c_str(), to.c_str()) != 0) return fail();
  return {};
}

Result<void> rename_folder(const fs::path& from, const fs::path& to) {
  const auto source = lock_victim(from);
  if (!source) return std::unexpected(source.error());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail();
  // A file system without the flag: look first, as close to the move as we can.
  if (::access(to.c_str(), F_OK) == 0) return fail_with(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail();
  return {};
}

Result<void> remove_file(const fs::path& path) {
  const auto victim = lock_victim(path);
  if (!victim) return std::unexpected(victim.error());
  if (::unlink(path.c_str()) != 0) return fail();
  return {};
}

Result<void> check_not_held(const fs::path& path) {
  const auto victim = lock_victim(path);
  if (!victim) return std::unexpected(victim.error());
  return {};
}

bool same_path_text(const fs::path& a, const fs::path& b) { return a.native() == b.native(); }

Result<void> remove_running_program(const fs::path& path) { return remove_file(path); }

Result<void> remove_folder(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return fail();
  return {};
}

Result<void> remove_tree(const fs::path& path) {
  std::optional<SysError> first_failure;
  remove_entry(path, first_failure);
  if (first_failure) return std::unexpected(*first_failure);
  return {};
}

Result<void> create_folders(const fs::path& path) {
  if (path.empty()) return {};  // the current folder
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail_with(EEXIST);
  }
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = create_folders(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int code = errno;
  // Made by someone else meanwhile.
  if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail_with(code);
}

Result<void> hard_link(const fs::path& existing, const fs::path& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return fail();
  return {};
}

bool can_flush_volume() { return true; }

Result<void> flush_volume(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail();
  const int synced = ::syncfs(fd);
  const SysError error = SysError::last();
  ::close(fd);
  if (synced != 0) return std::unexpected(error);
  return {};
}

Result<void> flush_existing_file(const fs::path& path) {
  auto file = File::open(path, Access::Read, Disposition::OpenExisting, ShareAll);
  if (!file) return std::unexpected(file.error());
  return file->flush_to_disk();
}

Result<void> copy_file(const fs::path& from, const fs::path& to) {
  auto source = File::open(from, Access::Read, Disposition::OpenExisting, ShareAll);
  if (!source) return std::unexpected(source.error());
  struct stat source_entry{};
  if (::stat(from.c_str(), &source_entry) != 0) return fail();
  // Like CopyFileW, which opens the target without sharing it: a target that
  // someone holds is a sharing violation, not a half-written file.
  auto target = File::open(to, Access::Write, Disposition::CreateAlways, ShareNone);
  if (!target) return std::unexpected(target.error());
  const auto copy = [&]() -> Result<void> {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const auto got = source->read(buffer.data(), buffer.size());
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      if (auto put = target->write_all(buffer.data(), *got); !put) return put;
    }
    // The permission bits go along, as the attributes do with CopyFileW,
    // except that the copy stays writable by its owner (as copy_file on
    // Windows clears read-only): it is flushed, and maybe replaced, later.
    if (::chmod(to.c_str(), (source_entry.st_mode & 07777) | S_IWUSR) != 0) return fail();
    return {};
  };
  if (auto copied = copy(); !copied) {
    target->close();
    ::unlink(to.c_str());  // no half copy stays behind
    return copied;
  }
  return {};
}

Result<void> make_executable(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail();
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) != 0) return {};
  mode_t mode = (st.st_mode & 07777) | S_IXUSR;
  if ((mode & S_IRGRP) != 0) mode |= S_IXGRP;
  if ((mode & S_IROTH) != 0) mode |= S_IXOTH;
  if (::chmod(path.c_str(), mode) != 0) return fail();
  return {};
}

Result<FileInfo> file_info(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail();
  return info_of(st);
}

Result<FileId> file_id(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail();
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::vector<DirEntry>> list_folder(const fs::path& path) {
  auto names = folder_names(path);
  if (!names) return std::unexpected(names.error());
  std::vector<DirEntry> entries;
  entries.reserve(names->size());
  for (auto& name : *names) {
    struct stat st{};
    if (::lstat((path / name).c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // removed since the folder was read
      return fail();
    }
    entries.push_back(DirEntry{std::move(name), info_of(st)});
  }
  return entries;
}

Result<fs::path> full_path(const fs::path& path) {
  if (path.empty()) return fail_with(ENOENT);
  fs::path absolute = path;
  if (path.is_relative()) {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return fail();
    absolute = fs::path(cwd.get()) / path;
  }
  fs::path normal = absolute.lexically_normal();
  // "dir/." and "dir/sub/.." name the folder itself, without a final slash.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail();
  return fs::path(resolved.get());
}

Result<fs::path> executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail();
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<fs::path> temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  fs::path folder = (tmpdir != nullptr && *tmpdir != '\0') ? fs::path(tmpdir) : fs::path("/tmp");
  if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
  return folder;
}

}  // namespace vn_sys
