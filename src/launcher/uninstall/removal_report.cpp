/*
 * Passes an exit code between two processes through a small file in the temporary folder, and
 * clears away that file and the program copy beside it. Both names carry the asker's process id,
 * which ties writer, reader and cleanup together without other shared state. The sweep of
 * leftovers reads the id back out of each name and asks whether that process has ended.
 */
#include "launcher/uninstall/removal_report.h"

#include <charconv>
#include <string>
#include <string_view>

#include "launcher/wait_for_process.h"
#include "sys/env.h"
#include "sys/file.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_prefix = "Varnel-remove-";

fs::path report_path(const fs::path& temp_folder, std::uint32_t asking_pid) {
  return temp_folder / (std::string(k_prefix) + std::to_string(asking_pid) + ".exit");
}

// The asking launcher's id in "Varnel-remove-{pid}.exe" or ".exit".
std::optional<std::uint32_t> asker_of(std::string_view name) {
  if (!name.starts_with(k_prefix) || !(name.ends_with(".exe") || name.ends_with(".exit"))) return std::nullopt;
  name.remove_prefix(k_prefix.size());
  // Cuts at the last dot, so "Varnel-remove-42.exit" leaves "42", and "Varnel-remove-.exe" leaves
  // nothing, which is refused below.
  name = name.substr(0, name.rfind('.'));
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The whole rest must be one number that fits 32 bits: "42x" stops early and 4294967296
  // overflows, and neither yields an id.
  if (name.empty() || ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

fs::path removal_copy_path(const fs::path& temp_folder, std::uint32_t asking_pid) {
  return temp_folder / (std::string(k_prefix) + std::to_string(asking_pid) + ".exe");
}

void write_removal_report(std::uint32_t asking_pid, ExitCode code) {
  const auto temp = vn_sys::temp_folder();
  if (!temp) return;
  // Written under another name and renamed, so that the asker never reads
  // half of it.
  const fs::path path = report_path(*temp, asking_pid);
  fs::path partial = path;
  partial += ".tmp";
  const std::string text = std::to_string(code_number(code)) + "\n";
  auto file = vn_sys::File::open(partial, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                 vn_sys::ShareAll);
  if (!file || !file->write_all(text.data(), text.size())) return;
  file->close();
  (void)vn_sys::rename_replace(partial, path);
}

std::optional<ExitCode> read_removal_report(const fs::path& temp_folder, std::uint32_t asking_pid) {
  const auto text = vn_sys::read_file(report_path(temp_folder, asking_pid));
  // Exactly one digit from 0 to 7 and a newline, so "5\n" gives code 5. The range check keeps the
  // cast below from making a code out of other text.
  if (!text || text->size() != 2 || (*text)[1] != '\n' || (*text)[0] < '0' || (*text)[0] > '7') return std::nullopt;
  return static_cast<ExitCode>((*text)[0] - '0');
}

void remove_removal_copy(const fs::path& exe_path, std::uint32_t asking_pid) {
  if (const auto temp = vn_sys::temp_folder()) (void)vn_sys::remove_file(report_path(*temp, asking_pid));
  // The program goes only if its own name carries this asker's id; a launcher running under
  // another name yields no id, compares unequal and stays.
  if (asker_of(vn_sys::path_text(exe_path.filename())) == asking_pid) (void)vn_sys::remove_running_program(exe_path);
}

void remove_leftover_removal_copies() {
  const auto temp = vn_sys::temp_folder();
  if (!temp) return;
  const auto entries = vn_sys::list_folder(*temp);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const auto asker = asker_of(vn_sys::path_text(entry.name));
    if (asker && entry.info.kind == vn_sys::EntryKind::File && process_has_ended(*asker)) {
      (void)vn_sys::remove_file(*temp / entry.name);
    }
  }
}

}  // namespace vn_launcher
