// Starting programs and watching processes end.
//
// A started program gets its arguments exactly as given (on Windows they are
// quoted into one command line that the C run-time's parser splits back into
// the same list), standard input from the null device, and its standard
// output and error either inherited or on the null device. No other handle
// or descriptor of this process reaches it, so a lock file held open here is
// never held by the child as well.
//
// Exit codes are 32-bit unsigned, as Windows keeps them (GetExitCodeProcess;
// a crash shows as its NTSTATUS, e.g. 0xC0000005). On POSIX a normal exit
// gives its status (0 to 255) and death by a signal gives 128 + the signal's
// number, as shells report it (SIGKILL: 137).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/handle.h"
#include "sys/os_string.h"

namespace vn_sys {

// Where a started program's standard output and error go.
enum class ChildOutput {
  Inherit,  // this process's own (the null device when this process has none)
  Discard,  // the null device
};

// One change to the inherited environment: set `name` to `value`, or remove
// it when `value` is nothing. Names compare as the system does (ignoring case
// on Windows).
struct EnvEdit {
  std::string name;  // UTF-8; neither empty nor containing "=" or a zero
  std::optional<OsString> value;
};

class ProcessHandOver;

// What to start and how.
struct Command {
  // The program file itself; no search along PATH. A relative path counts
  // from this process's current folder, not from `working_folder`.
  std::filesystem::path program;
  OsArgs args;  // the arguments after the program's own name
  std::optional<std::filesystem::path> working_folder;  // inherited when nothing
  std::vector<EnvEdit> env_edits;  // applied in order to this process's environment
  ChildOutput output = ChildOutput::Inherit;
  // Instead of `output`: standard output and error both into this file,
  // created or emptied first (for tests that read what a program printed).
  std::optional<std::filesystem::path> output_file;
  // Windows: CREATE_NO_WINDOW, so that a console program started from a
  // program without a console opens no console window. Ignored on POSIX.
  bool no_window = false;
  // A handle on a process that the program inherits, to wait for exactly
  // that process (see ProcessHandOver); it must live until start returns.
  // Nothing is handed over on POSIX.
  const ProcessHandOver* hand_over = nullptr;

  Command& arg(std::string_view utf8) {
    args.push_back(from_utf8(utf8));
    return *this;
  }
  Command& os_arg(OsString arg) {
    args.push_back(std::move(arg));
    return *this;
  }
  Command& set_env(std::string_view name, OsString value) {
    env_edits.push_back({std::string(name), std::move(value)});
    return *this;
  }
  Command& remove_env(std::string_view name) {
    env_edits.push_back({std::string(name), std::nullopt});
    return *this;
  }
};

// Whether the system can start the command's program in its working folder,
// as far as their paths go. Windows takes no program whose full path reaches
// MAX_PATH (260) characters and no working folder beyond MAX_PATH - 2:
// process creation, unlike the file functions, takes no \\?\ form. Such a
// command gives ERROR_FILENAME_EXCED_RANGE (206). POSIX has no such limit.
[[nodiscard]] std::expected<void, SysError> check_start_paths(const Command& command);

// A process this one started. Move-only; the end of its life closes the
// handle and never ends the process. On POSIX a child that is never waited
// for stays a zombie until this process ends.
class Process {
 public:
  Process() = default;  // holds no process
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;  // closes what it held (never ends it)
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Starts the program. Fails with the system's error when it cannot be
  // started (the program or the working folder is missing, it is no
  // program, ...), with the error of check_start_paths, and with an invalid-argument error when an argument,
  // a variable's name or value cannot be handed over (a zero character, a
  // name with "="). On POSIX a program file that lacks execute permission
  // gets it first: files unpacked from the website carry none, and a game
  // file must start there as it does on Windows.
  [[nodiscard]] static std::expected<Process, SysError> start(const Command& command);

  [[nodiscard]] bool is_open() const;
  [[nodiscard]] std::uint32_t id() const { return id_; }

  // The exit code when the process has ended; nothing while it runs.
  // Never waits.
  [[nodiscard]] std::expected<std::optional<std::uint32_t>, SysError> try_wait();
  // Waits at most `timeout`: the exit code, or nothing while it still runs.
  [[nodiscard]] std::expected<std::optional<std::uint32_t>, SysError> wait(
      std::chrono::milliseconds timeout);
  // Waits for the end, however long it takes.
  [[nodiscard]] std::expected<std::uint32_t, SysError> wait();
  // Ends the process at once (TerminateProcess with code 1; SIGKILL). A
  // process that has ended already is success.
  [[nodiscard]] std::expected<void, SysError> kill();

 private:
  std::uint32_t id_ = 0;
#ifdef _WIN32
  UniqueHandle handle_;
#else
  bool open_ = false;
  std::optional<std::uint32_t> exit_code_;  // once reaped
#endif
};

// A process this one did not start, opened only to learn when it ends (the
// game that asked for an update, the launcher that asked for a removal).
// Its exit code cannot be had.
class OtherProcess {
 public:
  OtherProcess() = default;
  OtherProcess(OtherProcess&& other) noexcept;
  OtherProcess& operator=(OtherProcess&& other) noexcept;
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  ~OtherProcess();

  // Opens the process for waiting only (SYNCHRONIZE, and on Windows the
  // right to ask for its id, which a hand-over needs). Fails when no process
  // has that id (callers usually take that as ended) or it may not be
  // opened. The ids 0 and those beyond the system's range never open.
  [[nodiscard]] static std::expected<OtherProcess, SysError> open(std::uint32_t id);

  // Takes over the handle `value` that a program of ours handed to this
  // process (ProcessHandOver, its value given on the command line) when it
  // is a handle on the process `id`: the wait is then for that very process,
  // whatever process got its id since. Fails, and leaves the value alone,
  // when it is no such handle (a value typed by hand, one that was not
  // inherited). On POSIX, which has no such handle, the process is opened by
  // its id as open() does.
  [[nodiscard]] static std::expected<OtherProcess, SysError> adopt(std::uint32_t value, std::uint32_t id);

  [[nodiscard]] std::uint32_t id() const { return id_; }
  // Waits at most `timeout` (zero: only looks); true once the process has
  // ended. On POSIX, where a process that is not a child cannot be waited
  // for, this looks every few milliseconds whether the id still names a
  // live process; a zombie counts as ended. (Like any wait by id, it cannot
  // tell a new process that was given the same id.)
  [[nodiscard]] std::expected<bool, SysError> wait(std::chrono::milliseconds timeout);

 private:
  friend class ProcessHandOver;
  std::uint32_t id_ = 0;
#ifdef _WIN32
  UniqueHandle handle_;  // SYNCHRONIZE (and query) access only
#endif
};

// A handle on a process made for a program this one starts, so that the
// program waits for that very process rather than for its id, which Windows
// gives to a new process soon after the old one ended. On Windows an
// inheritable duplicate with SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION
// access that Process::start names in the child's inherit list (nothing else
// of this process is inherited); the child finds it under the same value.
// POSIX has no such handle: nothing is handed over and the program waits by
// id.
class ProcessHandOver {
 public:
  ProcessHandOver() = default;  // hands nothing over
  ProcessHandOver(ProcessHandOver&&) noexcept = default;
  ProcessHandOver& operator=(ProcessHandOver&&) noexcept = default;
  ProcessHandOver(const ProcessHandOver&) = delete;
  ProcessHandOver& operator=(const ProcessHandOver&) = delete;
  ~ProcessHandOver() = default;

  // A handle on this process, or on `process`.
  [[nodiscard]] static std::expected<ProcessHandOver, SysError> of_this_process();
  [[nodiscard]] static std::expected<ProcessHandOver, SysError> of(const OtherProcess& process);

  // The number the program finds its handle by, for its command line
  // (OtherProcess::adopt takes it); nothing when nothing is handed over.
  [[nodiscard]] std::optional<std::uint32_t> value() const;

 private:
  friend class Process;
#ifdef _WIN32
  UniqueHandle handle_;
#endif
};

}  // namespace vn_sys
