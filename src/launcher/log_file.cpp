#include "launcher/log_file.h"

#include <memory>
#include <mutex>

#include "sys/file.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;

// The open log. Writers hold it through the sink they copied, so a line being
// written while the log closes still finds its file (then closed, and the
// line is dropped).
struct OpenLog {
  std::mutex mutex;
  vn_sys::File file;
  LogClock::time_point start;
};

std::mutex g_log_mutex;
std::shared_ptr<OpenLog> g_log;

void rotate(const fs::path& folder) {
  // Each step may fail (another launcher holds a file): the run then
  // appends to what is there.
  (void)vn_sys::remove_file(folder / "launcher.2.log");
  (void)vn_sys::rename_replace(folder / "launcher.1.log", folder / "launcher.2.log");
  (void)vn_sys::rename_replace(folder / "launcher.log", folder / "launcher.1.log");
}

void write_line(OpenLog& log, vn_update::log::Level level, std::string_view message) {
  const std::string line = format_log_line(LogClock::now() - log.start, level, message);
  std::lock_guard lock(log.mutex);
  // Nobody is left to hear of a failed write. Other launchers append to the
  // same file: each line goes in whole.
  if (log.file.is_open()) (void)log.file.append_whole(line.data(), line.size());
}

}  // namespace

std::expected<void, vn_sys::SysError> open_log(const fs::path& logs_folder,
                                               LogClock::time_point start) {
  close_log();
  if (auto made = vn_sys::create_folders(logs_folder); !made) return made;
  rotate(logs_folder);
  // No delete sharing: launchers started together append to one file, and
  // another's rotation must then fail to move it away (its lines would land
  // in a generation that a third run's rotation deletes).
  auto file = vn_sys::File::open(logs_folder / "launcher.log", vn_sys::Access::Append,
                                 vn_sys::Disposition::OpenAlways, vn_sys::ShareRead | vn_sys::ShareWrite);
  if (!file) return std::unexpected(file.error());
  auto log = std::make_shared<OpenLog>();
  log->file = std::move(*file);
  log->start = start;
  {
    std::lock_guard lock(g_log_mutex);
    g_log = log;
  }
  vn_update::log::set_sink(
      [log](vn_update::log::Level level, std::string_view message) {
        write_line(*log, level, message);
      },
      vn_update::log::Level::Info);
  return {};
}

void close_log() {
  std::shared_ptr<OpenLog> log;
  {
    std::lock_guard lock(g_log_mutex);
    log = std::move(g_log);
  }
  if (!log) return;
  vn_update::log::set_sink(nullptr);
  std::lock_guard lock(log->mutex);
  log->file.close();
}

std::string format_log_line(std::chrono::nanoseconds since_start, vn_update::log::Level level,
                            std::string_view message) {
  // Whole milliseconds, rounded, in integers: no floating-point surprises.
  const long long ms = since_start.count() <= 0 ? 0 : (since_start.count() + 500'000) / 1'000'000;
  std::string seconds = std::to_string(ms / 1000);
  const std::string fraction = std::to_string(1000 + ms % 1000);  // "1" and three digits
  seconds += '.';
  seconds += fraction.substr(1);
  std::string line = "[";
  if (seconds.size() < 9) line.append(9 - seconds.size(), ' ');
  line += seconds;
  line += "s] ";
  const std::string_view name = vn_update::log::level_name(level);
  line += name;
  if (name.size() < 5) line.append(5 - name.size(), ' ');
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

}  // namespace vn_launcher
