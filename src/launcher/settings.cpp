/*
 * Works out what a run goes by from its command line, its environment and the place of its
 * executable. The environment is read once into a plain struct, and the functions that choose the
 * root, the base address and the watch time take that struct, so their order of precedence stands
 * apart from the reading. The same choices feed the argument list for starting the launcher again,
 * which has to lead the next process to the same root.
 */
#include "launcher/settings.h"

#include <algorithm>
#include <limits>

#include "launcher/texts.h"
#include "sys/env.h"
#include "sys/file.h"
#include "update/http/address.h"
#include "sys/unicode.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Waits beyond this would overflow the clocks they are added to; nobody
// means more than thirty years anyway.
constexpr std::uint64_t k_longest_ms = 1'000'000'000'000;

constexpr milliseconds k_default_watch{20000};

// A variable that is set but empty counts as not set, so the choice moves on to the next source.
std::optional<OsString> non_empty(std::optional<OsString> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> text_var(std::string_view name) {
  const auto value = vn_sys::env_var(name);
  if (!value) return std::nullopt;
  return vn_sys::to_utf8(*value);
}

// Text that is no number gives the same result as a missing variable: the setting is ignored
// without an error.
std::optional<std::uint64_t> number_var(std::string_view name) {
  const auto text = text_var(name);
  if (!text) return std::nullopt;
  return parse_number_setting(*text);
}

bool is_file(const fs::path& path) {
  const auto info = vn_sys::file_info(path);
  return info && info->kind == vn_sys::EntryKind::File;
}

// The limit is applied before the cast, as a large unsigned value would not fit the signed count.
milliseconds from_setting(std::uint64_t ms) {
  return milliseconds{static_cast<milliseconds::rep>(std::min(ms, k_longest_ms))};
}

}  // namespace

Environment read_environment(LauncherProgram program) {
  Environment env;
  if (auto exe = vn_sys::executable_path()) {
    env.exe_path = std::move(*exe);
  } else {
    // A bare name has no parent folder, so the root is then looked for from the current folder.
    env.exe_path = program == LauncherProgram::Console ? "Varnel.com" : "Varnel.exe";
  }
  if (program == LauncherProgram::Console) env.window_launcher = window_launcher_beside(env.exe_path);
  env.root_env = non_empty(vn_sys::env_var("VARNEL_ROOT"));
  env.base_env = text_var("VARNEL_BASE");
  if (env.base_env && env.base_env->empty()) env.base_env.reset();
  env.local_app_data = non_empty(vn_sys::env_var("LOCALAPPDATA"));
  env.watch_ms = number_var("VARNEL_WATCH_MS");
  env.retry_ms = number_var("VARNEL_RETRY_MS");
  env.connections = number_var("VARNEL_CONNECTIONS");
  return env;
}

// Only the name is worked out, "Varnel.com" giving "Varnel.exe" in the same folder; whether such a
// file exists is not checked.
fs::path window_launcher_beside(const fs::path& exe_path) {
  fs::path beside = exe_path;
  beside.replace_extension(".exe");
  return beside;
}

// Takes decimal digits with trimmed ends and at most one leading plus: "+25" gives 25, while "+",
// "-1" and "2 5" give nothing. launcher.ok is read through this as well, so a change here also
// affects how a started launcher is recognised.
std::optional<std::uint64_t> parse_number_setting(std::string_view text) {
  if (!vn_sys::is_valid_utf8(text)) return std::nullopt;
  text = vn_sys::trim_unicode(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a digit 5 still passes and gives the largest value; a digit 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (value > (k_max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string_view root_source_name(RootSource source) {
  switch (source) {
    case RootSource::Given: return "Given";
    case RootSource::Env: return "Env";
    case RootSource::Portable: return "Portable";
    case RootSource::Default: return "Default";
  }
  return "Default";
}

// The first source that applies wins: the command line, VARNEL_ROOT, a portable.txt beside the
// executable, then the local application data folder. An explicit root therefore overrides a
// portable launcher.
std::expected<Root, std::string> resolve_root(const CommandLine& command_line,
                                              const Environment& environment) {
  // Every root is absolute before use: the uninstall's copy runs in the
  // temporary folder, where a relative root would name another folder.
  if (command_line.root) return Root{vn_sys::absolute_folder(*command_line.root), RootSource::Given};
  if (environment.root_env) return Root{vn_sys::absolute_folder(*environment.root_env), RootSource::Env};
  // A launcher without a parent folder in its path stands in the current
  // folder: the empty path.
  const fs::path exe_folder = environment.exe_path.parent_path();
  if (is_file(exe_folder / "portable.txt")) {
    return Root{vn_sys::absolute_folder(exe_folder / "Varnel-data"), RootSource::Portable};
  }
  if (environment.local_app_data) {
    return Root{vn_sys::absolute_folder(fs::path(*environment.local_app_data) / "Varnel"), RootSource::Default};
  }
  return std::unexpected(std::string("%LOCALAPPDATA% is not set: give --root"));
}

std::expected<std::string, std::string> resolve_base(const CommandLine& command_line,
                                                     const Environment& environment,
                                                     const std::optional<std::string>& recorded) {
  // Just one source is used: a bad base from the command line is an error and does not fall back
  // to the environment or the recorded one. An empty recorded base counts as none.
  std::string base;
  if (command_line.base) {
    base = *command_line.base;
  } else if (environment.base_env) {
    base = *environment.base_env;
  } else if (recorded && !recorded->empty()) {
    base = *recorded;
  } else {
    return std::string(k_default_base);
  }
  // The base names a folder under which documents are joined; a query or
  // fragment would end up in the middle of every address.
  if (base.find_first_of("?#") != std::string::npos) {
    return std::unexpected(base + " is no folder: no ? or # in --base");
  }
  // A base ending in "/files" becomes "/files/", so that a name joined to it lands inside that
  // folder. The address is checked after this, in the form that is returned.
  if (!base.ends_with('/')) base += '/';
  if (const auto address = vn_update::parse_address(base); !address) {
    return std::unexpected(address.error());
  }
  return base;
}

milliseconds watch_time(const Environment& environment) {
  // A setting of 0 is a value of its own and does not bring back the default.
  return environment.watch_ms ? from_setting(*environment.watch_ms) : k_default_watch;
}

bool shortcuts_allowed(const CommandLine& command_line, RootSource source) {
  return source == RootSource::Default && !command_line.no_shortcuts && !command_line.quiet;
}

// Rebuilds the argument list for another start. With "--quiet -- x", handle 12 and a portable
// root, the result is "--quiet --after-handle 12 --relaunched --root {root} -- x". An earlier
// --after-handle is dropped first, so the list does not carry a stale number beside the new one.
std::vector<OsString> relaunch_arguments(const CommandLine& command_line, const fs::path& root,
                                         RootSource source, std::optional<std::uint32_t> after_handle) {
  const OsArgs all = without_option(command_line.all_args, "--after-handle");
  const OsString separator = vn_sys::from_utf8("--");
  // The launcher's own additions must stand before the first "--", or they would land among the
  // arguments that follow it. Without a separator, split is the end and they are simply appended.
  const auto split = std::find(all.begin(), all.end(), separator);
  std::vector<OsString> out(all.begin(), split);
  if (after_handle) {
    out.push_back(vn_sys::from_utf8("--after-handle"));
    out.push_back(vn_sys::from_utf8(std::to_string(*after_handle)));
  }
  if (!command_line.relaunched) out.push_back(vn_sys::from_utf8("--relaunched"));
  // A portable root follows from where the executable lies, which a copy started from another
  // folder could not find again, so it is spelled out.
  if (source == RootSource::Portable) {
    out.push_back(vn_sys::from_utf8("--root"));
    out.push_back(root.native());
  }
  out.insert(out.end(), split, all.end());
  return out;
}

}  // namespace vn_launcher
