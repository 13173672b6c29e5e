// A stand-in for a newer launcher in the self-update tests. It writes its
// arguments, one per line, to DIR/args.txt, then does what they say, in
// this order; other arguments (the rest of the relaunch arguments) are
// passed over:
//   --root DIR    the install folder
//   --say         writes its process id to DIR/launcher.ok, as a launcher
//                 announces itself at start
//   --sleep MS    waits
//   --signal N    raises signal N (death by a signal, on POSIX)
//   --exit N      exits with N (0 when not given)
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sys/env.h"
#include "sys/file.h"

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
  std::string listed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    listed += std::string(args[i]) + "\n";
    if (args[i] == "--root" && i + 1 < args.size()) root = args[i + 1];
  }
  if (root.empty() || !write(root / "args.txt", listed)) return 90;
  std::uint32_t exit_code = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--say") {
      if (!write(root / "launcher.ok", std::to_string(vn_sys::current_process_id()) + "\n")) return 91;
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
