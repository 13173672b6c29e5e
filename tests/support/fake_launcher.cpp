// A stand-in for a newer launcher in the self-update tests. It writes its
// arguments, one per line, to DIR/args.txt, then does what they say, in
// this order; other arguments (the rest of the relaunch arguments) are
// passed over:
//   --root DIR    the install folder
//   --after-pid PID, --after-handle H  the process that --wait waits for
//   --say         writes its process id to DIR/launcher.ok, as a launcher
//                 announces itself at start
//   --sleep MS    waits
//   --wait        waits for the process that --after-pid names to end, as
//                 the launcher does: through the handle --after-handle names
//                 when it is one on that process, else by its id; writes
//                 "handle" or "id" to DIR/waited.txt before it waits
//   --signal N    raises signal N (death by a signal, on POSIX)
//   --exit N      exits with N (0 when not given)
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sys/env.h"
#include "sys/file.h"
#include "sys/process.h"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
  auto file = vn_sys::File::open(path, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                 vn_sys::ShareAll);
  return file && file->write_all(text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::filesystem::path root;
  std::uint32_t after_pid = 0;
  std::optional<std::uint32_t> after_handle;
  std::string listed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    listed += std::string(args[i]) + "\n";
    if (i + 1 == args.size()) continue;
    if (args[i] == "--root") root = args[i + 1];
    if (args[i] == "--after-pid") after_pid = static_cast<std::uint32_t>(std::stoul(std::string(args[i + 1])));
    if (args[i] == "--after-handle") after_handle = static_cast<std::uint32_t>(std::stoul(std::string(args[i + 1])));
  }
  if (root.empty() || !write(root / "args.txt", listed)) return 90;
  std::uint32_t exit_code = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--say") {
      if (!write(root / "launcher.ok", std::to_string(vn_sys::current_process_id()) + "\n")) return 91;
    } else if (args[i] == "--wait") {
      std::optional<vn_sys::OtherProcess> process;
      const char* how = "id";
      if (after_handle) {
        if (auto adopted = vn_sys::OtherProcess::adopt(*after_handle, after_pid)) {
          process = std::move(*adopted);
          how = "handle";
        }
      }
      if (!process) {
        if (auto opened = vn_sys::OtherProcess::open(after_pid)) process = std::move(*opened);
      }
      if (!write(root / "waited.txt", std::string(how) + "\n")) return 92;
      while (process && !process->wait(std::chrono::milliseconds(100)).value_or(true)) {
      }
    } else if (args[i] == "--sleep" && has_value) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(std::string(args[++i]))));
    } else if (args[i] == "--signal" && has_value) {
      std::raise(std::stoi(std::string(args[++i])));
    } else if (args[i] == "--exit" && has_value) {
      exit_code = static_cast<std::uint32_t>(std::stoul(std::string(args[++i])));
    }
  }
  return static_cast<int>(exit_code);
}
