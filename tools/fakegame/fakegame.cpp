// The stand-in game: follows the contract the launcher relies on, steered by
// its arguments so that tests and the demo can play every kind of game.
//
//   --watch-after MS     create the file named by VARNEL_WATCH after MS ms
//                        (default 0: at once); never when the game ends first
//   --no-watch           never create it
//   --exit CODE          end at once with CODE, before saying it started
//   --exit-after MS CODE end with CODE after MS ms
//   --run-for MS         end with 0 after MS ms
//   --ticks N            end with 0 after N ticks of 10 ms (with --headless,
//                        --mute: the real game's test run, accepted as such)
//   --ask-update V       once up, run VARNEL_LAUNCHER with --update --after-pid
//                        {own id} --expect V (and every --ask-arg), then end
//                        with 0 unless an end was chosen
//   --ask-arg X          one more argument for that launcher (e.g. --quiet)
//   --record FILE        write what it was given to FILE as JSON at start:
//                        {"pid", "args", "cwd", "env": {name: value or null},
//                        "base": varnel_website_base's answer or null}
//   --record-var NAME    also record this variable (VARNEL_LAUNCHER,
//                        VARNEL_ROOT, VARNEL_BASE and VARNEL_WATCH always are)
//
// Without an end it runs until it is killed, like the real game, but never
// longer than 10 minutes: a forgotten stand-in must not linger on a test
// machine. Every other argument is only recorded: the launcher passes the
// game's arguments through. A steering option without a usable value ends
// the game with code 64. With VARNEL_ROOT set, the game writes its log to
// logs/Varnel.log under it, anew for each run.
//
// The watch file, the update call and the log's path go through the game's
// header (sdk/varnel_game.h), so every test that runs this game runs that.
//
// A build can carry its own steering: when a file fakegame-args.txt lies
// beside the program, its words (split at spaces, tabs and line ends) are
// taken as arguments before those of the command line, which therefore win
// where both choose. A published build with "--no-watch --exit 3" in it is
// a game that fails at its start, whatever the launcher passes
// (steering_file.h).
#include "fakegame.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sys/console.h"
#include "sys/env.h"
#include "sys/file.h"
#include "varnel_game.h"

namespace fakegame {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds k_longest_run = std::chrono::minutes(10);
constexpr milliseconds k_tick{10};
constexpr int k_bad_option = 64;

struct Plan {
  std::optional<milliseconds> watch_after = milliseconds{0};  // nothing: --no-watch
  std::optional<milliseconds> end_after;                      // nothing: until killed
  std::uint32_t exit_code = 0;
  std::optional<vn_sys::OsString> ask_update;
  vn_sys::OsArgs ask_args;
  std::optional<fs::path> record;
  std::vector<std::string> record_vars = {"VARNEL_LAUNCHER", "VARNEL_ROOT", "VARNEL_BASE",
                                          "VARNEL_WATCH"};
};

std::string text_of(const vn_sys::OsString& s) { return vn_sys::to_utf8_lossy(s); }

// Writes lines to logs/Varnel.log under VARNEL_ROOT, when that is set.
class GameLog {
 public:
  GameLog() {
    std::vector<varnel_path_char> path(32768);
    if (varnel_game_log_path(path.data(), path.size()) != VARNEL_OK) return;
    const fs::path file_path(path.data());
    if (!vn_sys::create_folders(file_path.parent_path())) return;
    auto file = vn_sys::File::open(file_path, vn_sys::Access::Write,
                                   vn_sys::Disposition::CreateAlways, vn_sys::ShareAll);
    if (file) file_ = std::move(*file);
  }
  void line(const std::string& text) {
    const std::string with_end = text + "\n";
    if (file_.is_open()) (void)file_.write_all(with_end.data(), with_end.size());
  }

 private:
  vn_sys::File file_;
};

// A count; the largest number when the argument is missing or no count, so
// that every limit refuses it.
std::uint64_t count_of(const vn_sys::OsString* arg) {
  constexpr auto k_bad = std::numeric_limits<std::uint64_t>::max();
  if (arg == nullptr) return k_bad;
  const std::string text = text_of(*arg);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return k_bad;
  return value;
}

// An exit code: 0 to 4294967295, or a negative number for the same 32 bits
// (-1073741819 is 0xC0000005). POSIX keeps only 8 bits of it, so there
// only 0 to 255 are taken: 256 would end as 0, a start that went well.
std::optional<std::uint32_t> exit_code(const vn_sys::OsString& arg) {
  const std::string text = text_of(arg);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
#ifdef _WIN32
  constexpr std::int64_t k_lowest = INT32_MIN, k_highest = UINT32_MAX;
#else
  constexpr std::int64_t k_lowest = 0, k_highest = 255;
#endif
  if (ec != std::errc{} || end != text.data() + text.size() || value < k_lowest ||
      value > k_highest) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The plan, or the text of the option that could not be read.
std::expected<Plan, std::string> read_plan(const vn_sys::OsArgs& args) {
  Plan plan;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = text_of(args[i]);
    const auto value = [&](std::size_t n) -> const vn_sys::OsString* {
      return i + n < args.size() ? &args[i + n] : nullptr;
    };
    const auto longest = static_cast<std::uint64_t>(k_longest_run.count());
    const auto ms = [&](std::size_t n) -> std::optional<milliseconds> {
      const std::uint64_t count = count_of(value(n));
      if (count > longest) return std::nullopt;
      return milliseconds(count);
    };
    if (arg == "--no-watch") {
      plan.watch_after.reset();
    } else if (arg == "--watch-after") {
      plan.watch_after = ms(1);
      if (!plan.watch_after) return std::unexpected(arg);
      ++i;
    } else if (arg == "--exit" || arg == "--exit-after") {
      const bool at_once = arg == "--exit";
      const auto after = at_once ? milliseconds{0} : ms(1);
      const auto* code_arg = value(at_once ? 1 : 2);
      const auto code = code_arg ? exit_code(*code_arg) : std::nullopt;
      if (!after || !code) return std::unexpected(arg);
      plan.end_after = after;
      plan.exit_code = *code;
      i += at_once ? 1 : 2;
    } else if (arg == "--run-for" || arg == "--ticks") {
      const std::uint64_t count = count_of(value(1));
      const std::uint64_t unit = arg == "--ticks" ? k_tick.count() : 1;
      if (count > longest / unit) return std::unexpected(arg);
      plan.end_after = milliseconds(count * unit);
      plan.exit_code = 0;
      ++i;
    } else if (arg == "--ask-update" || arg == "--ask-arg" || arg == "--record" ||
               arg == "--record-var") {
      const auto* v = value(1);
      if (v == nullptr) return std::unexpected(arg);
      if (arg == "--ask-update") plan.ask_update = *v;
      if (arg == "--ask-arg") plan.ask_args.push_back(*v);
      if (arg == "--record") plan.record = fs::path(*v);
      if (arg == "--record-var") plan.record_vars.push_back(text_of(*v));
      ++i;
    }
    // Anything else (--headless, --mute, the launcher's game arguments) is
    // only recorded.
  }
  return plan;
}

std::string list_text(const vn_sys::OsArgs& args) {
  std::string out = "[";
  for (const auto& arg : args) {
    if (out.size() > 1) out += ", ";
    out += "\"" + text_of(arg) + "\"";
  }
  return out + "]";
}

// Written under another name and renamed into place, so that a reader
// never sees half a record.
bool write_record(const fs::path& file, const vn_sys::OsArgs& args, const Plan& plan) {
  nlohmann::json record;
  record["pid"] = vn_sys::current_process_id();
  record["args"] = nlohmann::json::array();
  for (const auto& arg : args) record["args"].push_back(text_of(arg));
  const auto cwd = vn_sys::full_path(".");
  record["cwd"] = cwd ? vn_sys::path_text(*cwd) : std::string();
  record["env"] = nlohmann::json::object();
  for (const auto& name : plan.record_vars) {
    const auto value = vn_sys::env_var(name);
    record["env"][name] = value ? nlohmann::json(text_of(*value)) : nlohmann::json(nullptr);
  }
  // The website as the game's header gives it to a game.
  std::vector<char> base(4096);
  record["base"] = varnel_website_base(base.data(), base.size()) == VARNEL_OK
                       ? nlohmann::json(std::string(base.data()))
                       : nlohmann::json(nullptr);
  const std::string text = record.dump(2) + "\n";
  fs::path partial = file;
  partial += ".partial";
  auto out = vn_sys::File::open(partial, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                vn_sys::ShareAll);
  if (!out || !out->write_all(text.data(), text.size())) return false;
  out->close();
  return vn_sys::rename_replace(partial, file).has_value();
}

void sleep_until(Clock::time_point when) { std::this_thread::sleep_until(when); }

}  // namespace

int run(const vn_sys::OsArgs& args) {
  const auto start = Clock::now();
  GameLog log;
  log.line("fakegame " + std::to_string(vn_sys::current_process_id()) + " started with " +
           list_text(args));
  const auto plan = read_plan(args);
  if (!plan) {
    const std::string text = plan.error() + " needs a usable value: ending with " +
                             std::to_string(k_bad_option);
    log.line(text);
    vn_sys::write_stderr("fakegame: " + text + "\n");
    return k_bad_option;
  }
  if (plan->record && !write_record(*plan->record, args, *plan)) {
    log.line("the record " + vn_sys::path_text(*plan->record) + " could not be written");
  }

  // The game is up once it would create the watch file; it says so, and
  // asks for an update, only when its chosen end comes later.
  const milliseconds up_after = plan->watch_after.value_or(milliseconds{0});
  const bool comes_up = !plan->end_after || *plan->end_after > up_after;
  if (comes_up) sleep_until(start + up_after);

  if (comes_up && plan->watch_after) {
    char message[1024];
    const varnel_status said = varnel_say_started(message, sizeof message);
    if (said == VARNEL_OK) {
      log.line("created the watch file " + text_of(*vn_sys::env_var("VARNEL_WATCH")));
    } else if (said != VARNEL_NOT_SET) {
      log.line(std::string("the watch file ") + message);
    }
  }

  auto end_after = plan->end_after;
  if (comes_up && plan->ask_update) {
    const std::string version = text_of(*plan->ask_update);
    std::vector<std::string> more;
    for (const auto& extra : plan->ask_args) more.push_back(text_of(extra));
    std::vector<const char*> more_args;
    for (const auto& extra : more) more_args.push_back(extra.c_str());
    char message[1024];
    const varnel_status asked = varnel_ask_update_args(version.c_str(), more_args.data(),
                                                       more_args.size(), message, sizeof message);
    if (asked == VARNEL_NOT_SET) {
      log.line("VARNEL_LAUNCHER is not set: no update");
      return 1;
    }
    if (asked != VARNEL_OK) {
      log.line(message);
      return 1;
    }
    log.line("asked " + text_of(*vn_sys::env_var("VARNEL_LAUNCHER")) + " for an update to " +
             version + " with " + list_text(plan->ask_args));
    if (!end_after) end_after = up_after;
  }

  sleep_until(start + end_after.value_or(k_longest_run));
  log.line("ending with code " + std::to_string(plan->exit_code));
  return static_cast<int>(plan->exit_code);
}

}  // namespace fakegame
