#include "unwritable_folder.h"

#include <chrono>
#include <thread>

#include "sys/file.h"

namespace vn_e2e {
namespace {

namespace fs = std::filesystem;

// Whether a new file can be made in the folder now (it is removed again).
bool takes_new_files(const fs::path& folder) {
  const fs::path probe = folder / "unwritable-probe.tmp";
  auto file = vn_sys::File::open(probe, vn_sys::Access::Write, vn_sys::Disposition::CreateNew,
                                 vn_sys::ShareAll);
  if (!file) return false;
  file->close();
  (void)vn_sys::remove_file(probe);
  return true;
}

// The programs' effect is awaited, as they are not: up to 20 s.
bool wait_until_takes_new_files(const fs::path& folder, bool takes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (takes_new_files(folder) == takes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

UnwritableFolder::UnwritableFolder(fs::path folder) : folder_(std::move(folder)) {
  const std::string unix_path = unix_path_of(folder_);
  if (unix_path.empty()) return;
  // chattr fails for anyone but root, for whom chmod is enough.
  run_unix_program({"/bin/chmod", "a-w", unix_path});
  run_unix_program({"/usr/bin/chattr", "+i", unix_path});
  ok_ = wait_until_takes_new_files(folder_, false);
}

UnwritableFolder::~UnwritableFolder() {
  const std::string unix_path = unix_path_of(folder_);
  if (unix_path.empty()) return;
  // An immutable folder's mode cannot change: its mark goes first.
  run_unix_program({"/usr/bin/chattr", "-i", unix_path});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run_unix_program({"/bin/chmod", "u+w", unix_path});
  (void)wait_until_takes_new_files(folder_, true);
}

}  // namespace vn_e2e
