#include "sys/process.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "sys/file.h"
#include "sys/process_quote.h"

namespace vn_sys {
namespace {

std::unexpected<SysError> fail_last() { return std::unexpected(SysError::last()); }
std::unexpected<SysError> fail(DWORD code) { return std::unexpected(SysError::from_code(code)); }

// What a handle on a process to wait for carries: waiting, and asking for the
// process's id, which proves to the program that inherits it that it names
// the process it was told of.
constexpr DWORD k_hand_over_access = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

bool has_zero(std::wstring_view s) { return s.find(L'\0') != std::wstring_view::npos; }

// The name of an environment entry "NAME=value". The entries of the drives'
// current folders ("=C:=C:\Games") start with "=".
std::wstring_view name_of(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE);
}

// This process's environment with the edits applied, as the block that
// CreateProcessW takes: "NAME=value" entries, each ending with a zero,
// sorted by name ignoring case, and one more zero at the end.
std::expected<std::wstring, SysError> environment_block(const std::vector<EnvEdit>& edits) {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return fail_last();
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsW(block);

  for (const auto& edit : edits) {
    const std::wstring name = from_utf8(edit.name);
    if (name.empty() || name.find(L'=') != std::wstring::npos || has_zero(name) ||
        (edit.value && has_zero(*edit.value))) {
      return fail(ERROR_INVALID_PARAMETER);
    }
    std::erase_if(entries, [&](const std::wstring& entry) {
      return compare_names(name_of(entry), name) == CSTR_EQUAL;
    });
    if (edit.value) entries.push_back(name + L"=" + *edit.value);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
  });

  std::wstring out;
  for (const auto& entry : entries) {
    out += entry;
    out.push_back(L'\0');
  }
  if (entries.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

std::expected<UniqueHandle, SysError> open_null_device(bool for_writing) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE h = CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  return UniqueHandle(h);
}

// Output and error share one file position, so that neither writes over
// the other.
std::expected<UniqueHandle, SysError> open_output_file(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  return UniqueHandle(h);
}

std::expected<UniqueHandle, SysError> inheritable_duplicate(HANDLE h) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return fail_last();
  }
  return UniqueHandle(copy);
}

// An inheritable copy of one of this process's standard handles (handles
// that were not made inheritable cannot be handed over as they are); the
// null device when this process has no such handle.
std::expected<UniqueHandle, SysError> inheritable_copy_of(DWORD which) {
  const HANDLE own = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own != nullptr && own != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                      DUPLICATE_SAME_ACCESS)) {
    return UniqueHandle(copy);
  }
  return open_null_device(true);
}

// A thread attribute list that names the only handles the child inherits.
class InheritList {
 public:
  InheritList() = default;
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }

  [[nodiscard]] std::expected<void, SysError> init(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail_last();
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return fail_last();
    }
    return {};
  }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;  // must outlive the list
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::expected<std::optional<std::uint32_t>, SysError> wait_handle(HANDLE h, DWORD ms) {
  if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
  switch (WaitForSingleObject(h, ms)) {
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      if (!GetExitCodeProcess(h, &code)) return fail_last();
      return code;
    }
    case WAIT_TIMEOUT: return std::nullopt;
    default: return fail_last();
  }
}

DWORD milliseconds_of(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INFINITE - 1));
}

}  // namespace

std::expected<void, SysError> check_start_paths(const Command& command) {
  // Counted on the full form, the one the system sees.
  const auto too_long = [](const std::filesystem::path& path, std::size_t limit) {
    const auto full = full_path(path);
    return (full ? full->native().size() : path.native().size()) > limit;
  };
  if (too_long(command.program, MAX_PATH - 1) ||
      (command.working_folder && too_long(*command.working_folder, MAX_PATH - 2))) {
    return fail(ERROR_FILENAME_EXCED_RANGE);
  }
  return {};
}

Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)), handle_(std::move(other.handle_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    id_ = std::exchange(other.id_, 0);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

Process::~Process() = default;

bool Process::is_open() const { return handle_.valid(); }

std::expected<Process, SysError> Process::start(const Command& command) {
  // A full program path goes as given; a relative one is made full against
  // the current folder (as std::filesystem::absolute does, whose file
  // operations would bring their own 60 KB into the program).
  if (command.program.empty()) return fail(ERROR_INVALID_PARAMETER);
  auto full = command.program.is_absolute() ? Result<std::filesystem::path>(command.program)
                                            : full_path(command.program);
  if (!full) return std::unexpected(full.error());
  std::filesystem::path program = std::move(*full);
  program.make_preferred();
  if (has_zero(program.native()) || std::ranges::any_of(command.args, has_zero) ||
      (command.working_folder && has_zero(command.working_folder->native()))) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  // Refused here with a clear error: CreateProcessW's own answers to such
  // paths say "not found" or worse.
  if (auto room = check_start_paths(command); !room) return std::unexpected(room.error());
  std::wstring line = windows_command_line(program.native(), command.args);

  std::wstring env;
  if (!command.env_edits.empty()) {
    auto block = environment_block(command.env_edits);
    if (!block) return std::unexpected(block.error());
    env = std::move(*block);
  }

  auto in = open_null_device(false);
  if (!in) return std::unexpected(in.error());
  UniqueHandle out;
  UniqueHandle err;
  if (command.output_file) {
    auto file = open_output_file(*command.output_file);
    if (!file) return std::unexpected(file.error());
    auto copy = inheritable_duplicate(file->get());
    if (!copy) return std::unexpected(copy.error());
    out = std::move(*file);
    err = std::move(*copy);
  }
  for (auto [handle, which] : {std::pair{&out, STD_OUTPUT_HANDLE}, std::pair{&err, STD_ERROR_HANDLE}}) {
    if (handle->valid()) continue;
    // Separate handles for output and error: the inherit list takes each
    // handle once.
    auto h = command.output == ChildOutput::Discard ? open_null_device(true)
                                                    : inheritable_copy_of(which);
    if (!h) return std::unexpected(h.error());
    *handle = std::move(*h);
  }
  std::vector<HANDLE> inherited{in->get(), out.get(), err.get()};
  if (command.hand_over != nullptr && command.hand_over->handle_) inherited.push_back(command.hand_over->handle_.get());
  InheritList inherit;
  if (auto made = inherit.init(std::move(inherited)); !made) {
    return std::unexpected(made.error());
  }

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = in->get();
  info.StartupInfo.hStdOutput = out.get();
  info.StartupInfo.hStdError = err.get();
  info.lpAttributeList = inherit.get();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (command.no_window) flags |= CREATE_NO_WINDOW;

  PROCESS_INFORMATION created{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                      command.env_edits.empty() ? nullptr : env.data(),
                      command.working_folder ? command.working_folder->c_str() : nullptr,
                      &info.StartupInfo, &created)) {
    return fail_last();
  }
  CloseHandle(created.hThread);
  Process process;
  process.id_ = created.dwProcessId;
  process.handle_.reset(created.hProcess);
  return process;
}

std::expected<std::optional<std::uint32_t>, SysError> Process::try_wait() {
  return wait_handle(handle_.get(), 0);
}

std::expected<std::optional<std::uint32_t>, SysError> Process::wait(
    std::chrono::milliseconds timeout) {
  return wait_handle(handle_.get(), milliseconds_of(timeout));
}

std::expected<std::uint32_t, SysError> Process::wait() {
  auto code = wait_handle(handle_.get(), INFINITE);
  if (!code) return std::unexpected(code.error());
  if (!*code) return fail(ERROR_INVALID_STATE);  // an endless wait came back early
  return **code;
}

std::expected<void, SysError> Process::kill() {
  if (!handle_) return fail(ERROR_INVALID_HANDLE);
  if (TerminateProcess(handle_.get(), 1)) return {};
  const SysError error = SysError::last();
  // Terminating a process that has ended already is refused.
  if (WaitForSingleObject(handle_.get(), 0) == WAIT_OBJECT_0) return {};
  return std::unexpected(error);
}

OtherProcess::OtherProcess(OtherProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)), handle_(std::move(other.handle_)) {}

OtherProcess& OtherProcess::operator=(OtherProcess&& other) noexcept {
  if (this != &other) {
    id_ = std::exchange(other.id_, 0);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

OtherProcess::~OtherProcess() = default;

std::expected<OtherProcess, SysError> OtherProcess::open(std::uint32_t id) {
  if (id == 0) return fail(ERROR_INVALID_PARAMETER);  // the idle process, never ours to wait for
  // A hand-over duplicates this handle and cannot add rights to it; a
  // process that refuses the query right is still waited for.
  HANDLE h = OpenProcess(k_hand_over_access, FALSE, id);
  if (h == nullptr && GetLastError() == ERROR_ACCESS_DENIED) h = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (h == nullptr) return fail_last();
  OtherProcess process;
  process.id_ = id;
  process.handle_.reset(h);
  return process;
}

std::expected<OtherProcess, SysError> OtherProcess::adopt(std::uint32_t value, std::uint32_t id) {
  // Handles keep to 32 bits and widen with their sign, as the pseudo-handles
  // (-1 for this process) do; those are nobody's to take over.
  const HANDLE h = LongToHandle(static_cast<LONG>(value));
  if (!HandleTraits::is_valid(h)) return fail(ERROR_INVALID_HANDLE);
  // Asking for the id proves a handle on a process with the query right;
  // any other value, even a handle of another kind, fails here.
  const DWORD named = GetProcessId(h);
  if (named == 0) return fail_last();
  if (named != id) return fail(ERROR_INVALID_HANDLE);
  OtherProcess process;
  process.id_ = id;
  process.handle_.reset(h);
  return process;
}

std::expected<bool, SysError> OtherProcess::wait(std::chrono::milliseconds timeout) {
  if (!handle_) return fail(ERROR_INVALID_HANDLE);
  switch (WaitForSingleObject(handle_.get(), milliseconds_of(timeout))) {
    case WAIT_OBJECT_0: return true;
    case WAIT_TIMEOUT: return false;
    default: return fail_last();
  }
}

namespace {

// Inheritable, so that Process::start can name it in a child's inherit list;
// no other start of this process inherits anything it does not name.
std::expected<UniqueHandle, SysError> inheritable_process_handle(HANDLE process) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, k_hand_over_access, TRUE, 0)) {
    return fail_last();
  }
  return UniqueHandle(copy);
}

}  // namespace

std::expected<ProcessHandOver, SysError> ProcessHandOver::of_this_process() {
  auto handle = inheritable_process_handle(GetCurrentProcess());
  if (!handle) return std::unexpected(handle.error());
  ProcessHandOver hand_over;
  hand_over.handle_ = std::move(*handle);
  return hand_over;
}

std::expected<ProcessHandOver, SysError> ProcessHandOver::of(const OtherProcess& process) {
  if (!process.handle_) return fail(ERROR_INVALID_HANDLE);
  auto handle = inheritable_process_handle(process.handle_.get());
  if (!handle) return std::unexpected(handle.error());
  ProcessHandOver hand_over;
  hand_over.handle_ = std::move(*handle);
  return hand_over;
}

std::optional<std::uint32_t> ProcessHandOver::value() const {
  if (!handle_) return std::nullopt;
  return HandleToULong(handle_.get());
}

}  // namespace vn_sys
