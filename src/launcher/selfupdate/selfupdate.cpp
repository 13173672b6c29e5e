#include "launcher/selfupdate/selfupdate.h"

#include <string>

#include "sys/env.h"
#include "sys/file.h"
#include "update/log.h"

namespace vn_launcher {

namespace log = vn_update::log;

void write_launcher_ok(const std::filesystem::path& root) {
  const std::filesystem::path path = root / "launcher.ok";
  const std::string line = std::to_string(vn_sys::current_process_id()) + "\n";
  auto file = vn_sys::File::open(path, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                 vn_sys::ShareAll);
  auto written = file ? file->write_all(line.data(), line.size())
                      : std::expected<void, vn_sys::SysError>(std::unexpected(file.error()));
  if (!written) {
    log::warn(vn_sys::path_text(path) + " could not be written: " + written.error().text());
  }
}

void remove_replaced_launcher(const std::filesystem::path& root) {
  const std::filesystem::path path = root / "Varnel.exe.old";
  const auto removed = vn_sys::remove_file(path);
  if (removed) {
    log::info("removed " + vn_sys::path_text(path));
  } else if (!removed.error().is_not_found()) {
    log::info(vn_sys::path_text(path) + " stays for next time: " + removed.error().text());
  }
}

}  // namespace vn_launcher
