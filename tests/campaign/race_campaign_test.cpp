// Racing launchers: four real launcher processes started together on one
// root, each on the start road, the update road or a rollback, while the
// test site now and then offers a newer build. Every round must show, in the
// one launcher.log they share, that no two of them held the update lock at
// once; install.json must read whole at every moment and name only whole
// versions; every run must end with an exit code that fits what it met; and
// a start after the round must start the game.
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "campaign.h"
#include "lock_ledger.h"
#include "road_test.h"

namespace {

using namespace vn_e2e;
using vn_campaign::LockLedger;

constexpr int k_racers = 4;
constexpr bool k_windows = std::string_view(VARNEL_BUILD_NAME) == "windows";
// A round costs about a second natively and several under Wine.
constexpr std::uint64_t k_ci_rounds = k_windows ? 2 : 5;

enum class Road { Start, Update, Rollback };

struct Racer {
  Road road = Road::Start;
  std::vector<std::string> args;
  vn_sys::Process process;
  std::uint32_t pid = 0;
  std::uint32_t code = 0;
  fs::path output;
};

std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// Reads install.json again and again while the racers run: it must read
// whole every time, and the versions it names must be whole folders. Keeps
// what went wrong for the test's own thread to report.
class StateWatch {
 public:
  explicit StateWatch(fs::path root) : root_(std::move(root)), thread_([this] { watch(); }) {}
  ~StateWatch() { stop(); }

  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] std::uint64_t reads() const { return reads_; }
  [[nodiscard]] const std::vector<std::string>& faults() const { return faults_; }

 private:
  void watch() {
    while (!done_) {
      look();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void look() {
    const auto bytes = vn_sys::read_file(state_path(root_));
    if (!bytes) {
      // A reader may meet the moment of the replacing rename on Windows.
      if (bytes.error().is_access_trouble()) return;
      if (bytes.error().is_not_found() && !seen_) return;
      fault("install.json could not be read: " + bytes.error().text());
      return;
    }
    seen_ = true;
    ++reads_;
    const auto state = parse_install_state(*bytes);
    if (!state) {
      fault("install.json does not read (" + state.error() + "): " + *bytes);
      return;
    }
    for (const auto& name : {state->current, state->previous, state->pending_check}) {
      if (name && !is_version_name(*name)) fault("install.json names " + *name + ": " + *bytes);
    }
    for (const auto& name : {state->current, state->previous}) {
      if (!name || installed_manifest(root_, *name)) continue;
      // The folder may have gone with a newer install.json meanwhile; only
      // a file that still says the same thing is wrong.
      if (vn_sys::read_file(state_path(root_)).value_or("") == *bytes) {
        fault("install.json names " + *name + ", which is not whole: " + *bytes);
      }
    }
  }

  void fault(std::string what) {
    if (faults_.size() < 10) faults_.push_back(std::move(what));
  }

  fs::path root_;
  std::atomic<bool> done_{false};
  bool seen_ = false;
  std::uint64_t reads_ = 0;
  std::vector<std::string> faults_;
  std::thread thread_;
};

class RaceCampaign : public RoadTest {
 protected:
  // A build of its own for each version: a changed level and a file large
  // enough that fetching and staging it takes a moment.
  void offer(int number) {
    const std::string version = "1.0." + std::to_string(number);
    Files files = build("level " + version);
    files["data/terrain.bin"] = noise(256 * 1024, static_cast<std::uint32_t>(number));
    put_on_site(version, "b" + std::to_string(number), files);
  }

  std::vector<std::string> racer_args(Road road, std::mt19937& random) {
    const auto coin = [&random] { return std::uniform_int_distribution<int>(0, 1)(random) == 1; };
    std::vector<std::string> args;
    if (road == Road::Rollback) return {"--rollback"};
    if (road == Road::Update) {
      args.push_back("--update");
      if (!ended_pids_.empty() && coin()) {
        const auto at = std::uniform_int_distribution<std::size_t>(0, ended_pids_.size() - 1)(random);
        args.insert(args.end(), {"--after-pid", std::to_string(ended_pids_[at])});
      }
    }
    if (coin()) args.push_back("--no-start");
    // The stand-in says at once that it started and ends by itself soon.
    args.insert(args.end(), {"--game-args", "--run-for 30"});
    return args;
  }

  vn_sys::Process start(const std::vector<std::string>& args, fs::path& output) {
    auto process = start_launcher(with_base(args), {{"VARNEL_RETRY_MS", "50"}, {"VARNEL_WATCH_MS", "5000"}});
    output = output_;
    return process;
  }

  // The round's lines of launcher.log, oldest first: a racer that found
  // launcher.log free moved the lines before it to launcher.1.log.
  std::string round_log() const {
    std::string log;
    for (const char* name : {"launcher.2.log", "launcher.1.log", "launcher.log"}) {
      log += vn_sys::read_file(logs_dir(root_) / name).value_or("");
    }
    return log;
  }

  void clear_logs() {
    for (const char* name : {"launcher.2.log", "launcher.1.log", "launcher.log"}) {
      (void)vn_sys::remove_file(logs_dir(root_) / name);
    }
  }

  // The ways each road may end in this race: 5 only when another held the
  // lock, 1 only for a rollback with nothing to go back to.
  static bool fits(Road road, std::uint32_t code) {
    if (code == 0 || code == 5) return true;
    return road == Road::Rollback && code == 1;
  }

  void check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures_;
    ADD_FAILURE() << what;
  }

  void race_round(std::mt19937& random) {
    clear_logs();
    std::vector<Racer> racers(k_racers);
    for (auto& racer : racers) {
      racer.road = static_cast<Road>(std::discrete_distribution<int>({2, 2, 1})(random));
      racer.args = racer_args(racer.road, random);
    }
    StateWatch watch(root_);
    for (auto& racer : racers) {
      racer.process = start(racer.args, racer.output);
      racer.pid = racer.process.id();
    }
    for (auto& racer : racers) {
      const auto code = racer.process.wait();
      racer.code = code.value_or(255);
    }
    watch.stop();
    reads_ += watch.reads();
    for (const auto& fault : watch.faults()) check(false, fault);

    const std::string log = round_log();
    std::set<std::uint32_t> pids;
    std::map<std::uint32_t, int> codes;
    for (const auto& racer : racers) {
      pids.insert(racer.pid);
      ++codes[racer.code];
      ++codes_seen_[racer.road][racer.code];
      const std::string output = vn_sys::read_file(racer.output).value_or("");
      check(fits(racer.road, racer.code), "exit " + std::to_string(racer.code) + " of `" +
                                              shown(racer.args) + "` (process " +
                                              std::to_string(racer.pid) + "):\n" + output + log);
      ended_pids_.push_back(racer.pid);
    }
    if (ended_pids_.size() > 16) ended_pids_.erase(ended_pids_.begin(), ended_pids_.end() - 16);

    const LockLedger ledger = vn_campaign::read_lock_ledger(log);
    for (const auto& fault : ledger.faults) check(false, fault + "\n" + log);
    takings_ += ledger.takings;
    take_overs_ += ledger.take_overs;
    without_lock_ += ledger.without_lock;
    // The log keeps three runs: when the first racer ended before the
    // other three opened the log, their rotations moved its lines out of
    // launcher.2.log. So one run may be missing, never more, and every run
    // that is there has its first and its last line.
    const std::size_t started = count_of(log, " INFO  Varnel launcher ");
    const std::size_t missing = k_racers - std::min<std::size_t>(started, k_racers);
    check(started <= k_racers && missing <= 1,
          "the log holds the start of " + std::to_string(started) + " runs of " + std::to_string(k_racers) +
              ":\n" + log);
    missed_runs_ += missing;
    std::size_t ended = 0;
    for (const auto& [code, count] : codes) {
      const std::size_t logged = count_of(log, " INFO  exit " + std::to_string(code) + "\n");
      check(logged <= static_cast<std::size_t>(count) && logged + missing >= static_cast<std::size_t>(count),
            std::to_string(count) + " runs ended with " + std::to_string(code) + ", the log ends " +
                std::to_string(logged) + " so:\n" + log);
      ended += logged;
    }
    check(ended == started, std::to_string(started) + " runs start in the log, " + std::to_string(ended) +
                                " end there:\n" + log);
    const std::size_t busy = ledger.busy.size() + ledger.busy_unnamed;
    check(busy <= static_cast<std::size_t>(codes[5]) && busy + missing >= static_cast<std::size_t>(codes[5]),
          std::to_string(codes[5]) + " runs ended with 5, but the log names " + std::to_string(busy) +
              " busy locks:\n" + log);
    for (const auto holder : ledger.busy) {
      check(pids.contains(holder), "exit 5 for a lock held by process " + std::to_string(holder) +
                                       ", none of this round's launchers:\n" + log);
    }
    busy_unnamed_ += ledger.busy_unnamed;
    check(!is_there(lock_path(root_)), "update.lock left behind");
  }

  // After the racers: install.json names whole versions, and a plain start
  // starts the game.
  void settle_round() {
    const InstallState after = state();
    check(after.current.has_value(), "nothing current after the round");
    for (const auto& name : {after.current, after.previous}) {
      if (name) check(installed_manifest(root_, *name).has_value(), *name + " is named but not whole");
    }
    const fs::path record = folder_.path() / "started.json";
    (void)vn_sys::remove_file(record);
    fs::path output;
    vn_sys::Process last = start({"--game-args", "--run-for 20 --record \"" + record.string() + "\""}, output);
    const std::uint32_t code = last.wait().value_or(255);
    const std::string log = vn_sys::read_file(logs_dir(root_) / "launcher.log").value_or("");
    check(code == 0, "the start after the round ended with " + std::to_string(code) + ":\n" +
                         vn_sys::read_file(output).value_or("") + log);
    check(record_of(record).contains("pid"), "the game did not start after the round:\n" + log);
  }

  static nlohmann::json record_of(const fs::path& path) {
    return nlohmann::json::parse(vn_sys::read_file(path).value_or(""), nullptr, false);
  }

  std::vector<std::uint32_t> ended_pids_;
  std::map<Road, std::map<std::uint32_t, std::uint64_t>> codes_seen_;
  std::uint64_t failures_ = 0;
  std::uint64_t missed_runs_ = 0;  // runs whose lines three later runs rotated away
  std::uint64_t reads_ = 0;
  std::uint64_t takings_ = 0;
  std::uint64_t take_overs_ = 0;
  std::uint64_t without_lock_ = 0;
  std::uint64_t busy_unnamed_ = 0;
};

TEST_F(RaceCampaign, FourLaunchersOnOneRootNeverWriteTogether) {
  const std::uint32_t seed = vn_campaign::seed();
  const std::uint64_t rounds = vn_campaign::rounds(k_ci_rounds);
  std::printf("race campaign: seed %u, %llu rounds\n", seed, static_cast<unsigned long long>(rounds));
  std::mt19937 random(seed);
  const auto began = std::chrono::steady_clock::now();
  int offered = 0;
  offer(offered);
  for (std::uint64_t round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    if (round > 1 && std::uniform_int_distribution<int>(0, 1)(random) == 1) offer(++offered);
    race_round(random);
    settle_round();
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  std::string codes;
  for (const auto& [road, counts] : codes_seen_) {
    codes += codes.empty() ? "" : ", ";
    codes += road == Road::Start ? "start" : road == Road::Update ? "update" : "rollback";
    for (const auto& [code, count] : counts) codes += " " + std::to_string(code) + ":" + std::to_string(count);
  }
  vn_campaign::report(
      "race", std::string(VARNEL_BUILD_NAME) + ", seed " + std::to_string(seed) + ", " +
                  std::to_string(rounds) + " rounds, " + std::to_string(rounds * k_racers) +
                  " racing runs, exit codes (" + codes + "), builds offered " +
                  std::to_string(offered + 1) + ", lock takings " + std::to_string(takings_) +
                  ", busy without a holder named " + std::to_string(busy_unnamed_) +
                  ", take-overs " + std::to_string(take_overs_) + ", went on without the lock " +
                  std::to_string(without_lock_) + ", install.json reads " + std::to_string(reads_) +
                  ", runs rotated out of the log " + std::to_string(missed_runs_) +
                  ", failures " + std::to_string(failures_) + ", " + std::to_string(seconds) + " s");
}

}  // namespace
