#include "sys/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>
#include <utility>

#include "sys/file.h"

extern char** environ;

namespace vn_sys {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait with a time limit looks again: short against the launcher's
// 25 ms watch and 100 ms wait slices.
constexpr auto k_poll = std::chrono::milliseconds(5);

std::unexpected<SysError> fail(int code) { return std::unexpected(SysError::from_code(code)); }

bool has_zero(const std::string& s) { return s.find('\0') != std::string::npos; }

// The environment the child gets: this process's, with the edits applied.
std::expected<std::vector<std::string>, SysError> edited_environment(
    const std::vector<EnvEdit>& edits) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  for (const auto& edit : edits) {
    if (edit.name.empty() || edit.name.find('=') != std::string::npos || has_zero(edit.name) ||
        (edit.value && has_zero(*edit.value))) {
      return fail(EINVAL);
    }
    const std::string prefix = edit.name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (edit.value) entries.push_back(prefix + *edit.value);
  }
  return entries;
}

bool fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Owns the spawn's file actions and attributes.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::uint32_t exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

// A zombie has ended: only its parent's bookkeeping is left (Linux shows
// its state in /proc; elsewhere nothing is read and it counts as live).
bool is_zombie(std::uint32_t id) {
  const std::string path = "/proc/" + std::to_string(id) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return false;
  // "{pid} ({name}) {state} ...": the name may hold ")", so take the last.
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const auto close = text.rfind(')');
  return close != std::string_view::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// True while `id` names a live process (EPERM: it lives, but is not ours).
std::expected<bool, SysError> is_alive(std::uint32_t id) {
  if (::kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM) {
    if (errno == ESRCH) return false;
    return fail(errno);
  }
  return !is_zombie(id);
}

}  // namespace

Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      open_(std::exchange(other.open_, false)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    id_ = std::exchange(other.id_, 0);
    open_ = std::exchange(other.open_, false);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

Process::~Process() = default;

bool Process::is_open() const { return open_; }

std::expected<void, SysError> check_start_paths(const Command& /*command*/) { return {}; }

std::expected<Process, SysError> Process::start(const Command& command) {
  // Everything is prepared here; posix_spawn runs only async-signal-safe
  // steps in the child and reports a failed exec as its result.
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::absolute(command.program, ec);
  if (ec) return fail(ec.value());
  std::vector<std::string> argv_texts;
  argv_texts.push_back(program.native());
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  if (std::ranges::any_of(argv_texts, has_zero)) return fail(EINVAL);
  std::vector<std::string> env_texts;
  if (!command.env_edits.empty()) {
    auto env = edited_environment(command.env_edits);
    if (!env) return std::unexpected(env.error());
    env_texts = std::move(*env);
  }
  if (command.working_folder && has_zero(command.working_folder->native())) return fail(EINVAL);
  // Files unpacked from the website carry no execute bit, and a game file
  // must start here as it does on Windows. When this fails (someone else's
  // file), the spawn reports why.
  (void)make_executable(program);

  std::vector<char*> argv;
  for (auto& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (command.output_file) {
    if (rc == 0) {
      rc = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, command.output_file->c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      // A closed descriptor would be taken by the child's first open file.
      if (rc == 0 && (command.output == ChildOutput::Discard || !fd_is_open(fd))) {
        rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", O_WRONLY, 0);
      }
    }
  }
  if (rc == 0 && command.working_folder) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_folder->c_str());
  }
  // Nothing but the three standard streams goes to the child, whether or not
  // the descriptor was opened close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // The child starts with no blocked signals and default handlers, whatever
  // this process ignores (SIGPIPE, for example).
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc != 0) return fail(rc);

  pid_t pid = 0;
  rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                   command.env_edits.empty() ? environ : envp.data());
  if (rc != 0) return fail(rc);
  Process process;
  process.id_ = static_cast<std::uint32_t>(pid);
  process.open_ = true;
  return process;
}

std::expected<std::optional<std::uint32_t>, SysError> Process::try_wait() {
  if (!open_) return fail(EBADF);
  if (exit_code_) return exit_code_;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(errno);
  if (got == 0) return std::nullopt;
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

std::expected<std::optional<std::uint32_t>, SysError> Process::wait(
    std::chrono::milliseconds timeout) {
  // waitpid has no time limit; looking often is cheap and needs no signal
  // handler that could disturb the rest of the program.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto state = try_wait();
    if (!state || *state) return state;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(k_poll, deadline - now));
  }
}

std::expected<std::uint32_t, SysError> Process::wait() {
  if (!open_) return fail(EBADF);
  if (exit_code_) return *exit_code_;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(static_cast<pid_t>(id_), &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(errno);
  exit_code_ = exit_code_of(status);
  return *exit_code_;
}

std::expected<void, SysError> Process::kill() {
  if (!open_) return fail(EBADF);
  // Until it is reaped the id stays this child's, even when it has ended.
  if (exit_code_) return {};
  if (::kill(static_cast<pid_t>(id_), SIGKILL) != 0) return fail(errno);
  return {};
}

OtherProcess::OtherProcess(OtherProcess&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

OtherProcess& OtherProcess::operator=(OtherProcess&& other) noexcept {
  id_ = std::exchange(other.id_, 0);
  return *this;
}

OtherProcess::~OtherProcess() = default;

std::expected<OtherProcess, SysError> OtherProcess::open(std::uint32_t id) {
  // kill() with 0 or a negative number would address whole process groups.
  if (id == 0 || id > static_cast<std::uint32_t>(INT_MAX)) return fail(ESRCH);
  auto alive = is_alive(id);
  if (!alive) return std::unexpected(alive.error());
  if (!*alive) return fail(ESRCH);
  OtherProcess process;
  process.id_ = id;
  return process;
}

std::expected<bool, SysError> OtherProcess::wait(std::chrono::milliseconds timeout) {
  if (id_ == 0) return fail(EBADF);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto alive = is_alive(id_);
    if (!alive) return std::unexpected(alive.error());
    if (!*alive) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(k_poll, deadline - now));
  }
}

std::expected<OtherProcess, SysError> OtherProcess::adopt(std::uint32_t /*value*/, std::uint32_t id) {
  return open(id);
}

// POSIX hands no process handle over: the program waits by id.
std::expected<ProcessHandOver, SysError> ProcessHandOver::of_this_process() { return ProcessHandOver(); }

std::expected<ProcessHandOver, SysError> ProcessHandOver::of(const OtherProcess& /*process*/) {
  return ProcessHandOver();
}

std::optional<std::uint32_t> ProcessHandOver::value() const { return std::nullopt; }

}  // namespace vn_sys
