// The crash campaign: the real launcher, installing or updating from the test
// site, is killed (SIGKILL; TerminateProcess on Windows) at a random moment
// of its run. Rounds take turns: a fresh install, an update that reuses most
// files, an update that brings a newer launcher (the launcher swaps itself
// and hands over to the new one), and an update whose game fails at its
// start (rolled back). Whatever the moment:
// - install.json reads and names only whole versions, every file right;
// - the next run takes over the dead run's update.lock with the take-over
//   line naming the dead holder, and ends as an untouched run of that kind
//   would, every file of the current version right;
// - the root's Varnel.exe is a whole launcher, the old one or the new one;
// - what the killed run started (the game, a new launcher) ends by itself
//   and holds no file of the root afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "campaign.h"
#include "road_test.h"
#include "running_programs.h"
#include "update/hash.h"
#include "update/lock.h"

namespace {

using namespace vn_e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

enum class Kind { Install, Update, SelfUpdate, Rollback };
constexpr std::array k_kinds = {Kind::Install, Kind::Update, Kind::SelfUpdate, Kind::Rollback};

struct KindInfo {
  const char* name;
  std::uint32_t code;  // the exit code of an untouched run
};

KindInfo info(Kind kind) {
  switch (kind) {
    case Kind::Install: return {"install", 0};
    case Kind::Update: return {"update", 0};
    case Kind::SelfUpdate: return {"self-update", 0};
    case Kind::Rollback: return {"rollback", 3};
  }
  return {"?", 0};
}

// The stand-in game steered by a file in its build: a good build says it
// started at once and plays a little; the failing one ends with 3 first.
Files game_build(const std::string& steering, const std::string& level, std::uint32_t changed) {
  Files files{{"Game.exe", read_text(VARNEL_FAKEGAME)},
              {"fakegame-args.txt", steering},
              {"data/level.txt", level}};
  // Parts that do not pack smaller, so that a run spends its time on the
  // network, unpacking and staging; `changed` picks the parts that differ
  // from the first build.
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint32_t seed = (changed & (1u << i)) ? 2000 + i : 1000 + i;
    files["data/part" + std::to_string(i) + ".pak"] = noise(256 * 1024, seed);
  }
  if (changed != 0) files["data/extra.pak"] = noise(200 * 1024, 3000 + changed);
  return files;
}

class CrashCampaign : public RoadTest {
 protected:
  CrashCampaign() {
    files_[0] = game_build("--run-for 200", "level one", 0);
    files_[1] = game_build("--run-for 200", "level two", 0b110000);
    files_[2] = game_build("--no-watch --exit 3", "level three", 0b100000);
    manifests_[0] = manifest_of("1.0.0", "a", files_[0]);
    manifests_[1] = manifest_of("1.1.0", "b", files_[1]);
    manifests_[2] = manifest_of("1.2.0", "c", files_[2]);
    for (const Files& files : files_) {
      for (const auto& [path, content] : files) site_.serve(object_target(content), pack(content));
    }
    const std::string newer = launcher_of_version("1.0.15");
    const fs::path file = folder_.path() / "site-Varnel.exe";
    vn_sys::testing::write_text(file, newer);
    site_.serve_file("/Varnel.exe", file);
    new_launcher_ = sha256_of(newer);
    with_launcher_ = manifests_[1];
    with_launcher_.launcher = LauncherEntry{"Varnel.exe", "1.0.15", newer.size(), new_launcher_};
  }

  // The manifest the site offers for this kind of round, which is also the
  // version the round ends with (before a rollback).
  const Manifest& offered(Kind kind) const {
    switch (kind) {
      case Kind::Install:
      case Kind::Update: return manifests_[1];
      case Kind::SelfUpdate: return with_launcher_;
      case Kind::Rollback: return manifests_[2];
    }
    return manifests_[1];
  }

  // The versions a root of this kind may name.
  std::vector<Manifest> known(Kind kind) const { return {manifests_[0], offered(kind)}; }

  // A fresh root for this kind of round, and the site's manifest for it.
  void prepare(Kind kind, const fs::path& root) {
    root_ = root;
    site_.serve("/game/manifest.json", write_manifest(offered(kind)));
    if (kind == Kind::Install) {
      launcher_ = VARNEL_LAUNCHER_EXE;
      return;
    }
    // The first build installed and proven, started as the game would start
    // its launcher: the root's own copy.
    install(root_, manifests_[0], files_[0]);
    set_state(root_, InstallState{.current = version_name(manifests_[0])});
    ASSERT_TRUE(vn_sys::copy_file(VARNEL_LAUNCHER_EXE, installed_launcher()));
    launcher_ = installed_launcher();
  }

  std::vector<std::string> args(Kind kind) const {
    return with_base(kind == Kind::Install ? std::vector<std::string>{}
                                           : std::vector<std::string>{"--update"});
  }

  vn_sys::Process start(Kind kind) { return start_launcher(args(kind), {{"VARNEL_RETRY_MS", "50"}}); }

  // A run that is not killed; its exit code (255 when it hangs, killed).
  std::uint32_t run(const std::vector<std::string>& run_args) {
    vn_sys::Process process = start_launcher(run_args, {{"VARNEL_RETRY_MS", "50"}});
    if (!process.is_open()) return 255;
    const auto code = process.wait(120s);
    EXPECT_TRUE(code && *code) << "the launcher did not end within 120 s";
    if (code && *code) return **code;
    (void)process.kill();
    (void)process.wait();
    return 255;
  }

  // The launcher logs of the runs since the last call, oldest first; they
  // are removed, so that the next run's lines stand alone.
  std::string take_logs() {
    std::string text;
    for (const char* name : {"launcher.2.log", "launcher.1.log", "launcher.log"}) {
      const fs::path file = logs_dir(root_) / name;
      if (const auto bytes = vn_sys::read_file(file)) text += *bytes;
      (void)vn_sys::remove_file(file);
    }
    return text;
  }

  struct Leftovers {
    bool launcher = false;  // a new launcher, from the root's Varnel.exe
    bool game = false;      // a game, from a version folder
    std::size_t stuck = 0;  // still there after k_patience, ended here
  };

  // What a killed run left running from the root: both kinds end by
  // themselves within seconds and are waited for. What runs on after
  // k_patience is ended here and counted as stuck.
  Leftovers wait_for_leftovers(const std::vector<Manifest>& versions) {
    constexpr auto k_patience = 20s;
    std::vector<fs::path> games;
    for (const auto& manifest : versions) {
      games.push_back(version_dir(root_, version_name(manifest)) / manifest.game);
    }
    Leftovers seen;
    const auto running = [&] {
      std::vector<std::uint32_t> ids = processes_running(installed_launcher());
      seen.launcher = seen.launcher || !ids.empty();
      for (const auto& program : games) {
        const auto game = processes_running(program);
        seen.game = seen.game || !game.empty();
        ids.insert(ids.end(), game.begin(), game.end());
      }
      // On Windows a program is known by its file name alone: one game may
      // be found for every version.
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      return ids;
    };
    const auto until = Clock::now() + k_patience;
    for (std::vector<std::uint32_t> ids = running(); !ids.empty(); ids = running()) {
      const bool stuck = Clock::now() >= until;
      if (stuck) {
        seen.stuck = ids.size();
        for (const auto id : ids) EXPECT_TRUE(end_process(id)) << "process " << id;
      }
      for (const auto id : ids) {
        if (auto other = vn_sys::OtherProcess::open(id)) (void)other->wait(stuck ? 10000ms : 100ms);
      }
      if (stuck) {
        EXPECT_TRUE(running().empty()) << "processes from the root outlive their end";
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return seen;
  }

  // Removes the round's root. Wine reports a process ended a moment before
  // it lets go of its working folder: a few tries.
  vn_sys::Result<void> remove_root() const {
    const auto until = Clock::now() + 5s;
    for (;;) {
      auto removed = vn_sys::remove_tree(root_);
      if (removed || Clock::now() >= until) return removed;
      std::this_thread::sleep_for(50ms);
    }
  }

  // Names in the root and in versions that the install folder's layout
  // does not explain: what a kill left that no later run cleared. A
  // process id in a name is shown as {pid}.
  std::vector<std::string> strays(const std::vector<Manifest>& versions) const {
    std::set<std::string> expected = {"install.json", "versions", "downloads",
                                      "logs",         "Varnel.exe", "launcher.ok"};
    for (const auto& manifest : versions) expected.insert(version_name(manifest));
    std::vector<std::string> out;
    for (const fs::path& folder : {root_, versions_dir(root_)}) {
      for (const auto& entry : vn_sys::list_folder(folder).value_or(std::vector<vn_sys::DirEntry>{})) {
        std::string name = vn_sys::to_utf8_lossy(entry.name);
        if (expected.contains(name)) continue;
        if (const auto at = name.find("new-"); at != std::string::npos) name = name.substr(0, at) + "new-{pid}";
        out.push_back(folder == root_ ? name : "versions/" + name);
      }
    }
    return out;
  }

  fs::path installed_launcher() const { return root_ / "Varnel.exe"; }

  // The SHA-256 of the root's launcher, or nothing when it cannot be read.
  // (Hashed as it is read: the native launcher is large, and comparing
  // whole copies of it made each round seconds slower.)
  std::optional<std::string> installed_launcher_sha256() const {
    const auto hash = vn_update::hash_file(installed_launcher());
    if (!hash) return std::nullopt;
    return hash->sha256;
  }

  std::array<Files, 3> files_;
  std::array<Manifest, 3> manifests_;
  Manifest with_launcher_;
  // SHA-256 of the launcher built and of the newer one the site offers.
  std::string old_launcher_ = vn_update::hash_file(VARNEL_LAUNCHER_EXE).value_or(FileHash{}).sha256;
  std::string new_launcher_;
};

// The take-over line that the dead holder's lock file calls for.
std::string take_over_line(const std::string& lock_bytes) {
  const auto content = vn_update::parse_lock_content(lock_bytes);
  return "WARN  update.lock of process " +
         (content.pid ? std::to_string(*content.pid) : std::string("none")) + " (refreshed ";
}

TEST_F(CrashCampaign, KilledLaunchersLeaveAWholeInstallThatTheNextRunFinishes) {
  const std::uint64_t rounds = vn_campaign::rounds(VARNEL_CRASH_ROUNDS);
  const std::uint32_t seed = vn_campaign::seed();
  std::printf("crash campaign: %llu rounds, VARNEL_CAMPAIGN_SEED=%u\n",
              static_cast<unsigned long long>(rounds), seed);
  std::fflush(stdout);
  std::mt19937 random(seed);
  const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();

  // How long an untouched run of each kind takes: the kill comes before that.
  std::array<Clock::duration, k_kinds.size()> typical{};
  std::string times;
  for (const Kind kind : k_kinds) {
    SCOPED_TRACE(std::string("untouched ") + info(kind).name);
    const vn_sys::testing::TempFolder round;
    prepare(kind, round.path() / "root");
    const auto began = Clock::now();
    const std::uint32_t code = run(args(kind));
    typical[static_cast<std::size_t>(kind)] = Clock::now() - began;
    ASSERT_EQ(code, info(kind).code) << take_logs();
    EXPECT_EQ(wait_for_leftovers(known(kind)).stuck, 0u);
    const auto removed = remove_root();
    EXPECT_TRUE(removed) << (removed ? "" : removed.error().text());
    const auto ms = duration_cast<milliseconds>(typical[static_cast<std::size_t>(kind)]).count();
    times += std::string(times.empty() ? "" : ", ") + info(kind).name + " " + std::to_string(ms) + " ms";
    std::printf("an untouched %s takes %lld ms\n", info(kind).name, static_cast<long long>(ms));
    std::fflush(stdout);
  }

  std::uint64_t killed = 0, ended_first = 0, taken_over = 0, taken_later = 0, failed_rounds = 0;
  std::uint64_t left_games = 0, left_launchers = 0, stuck = 0, launcher_old = 0, launcher_new = 0;
  std::uint64_t held_roots = 0;
  std::map<std::string, std::uint64_t> stray_names;
  for (std::uint64_t n = 0; n < rounds && failed_rounds < 5; ++n) {
    const Kind kind = k_kinds[n % k_kinds.size()];
    const KindInfo kind_info = info(kind);
    const auto most = duration_cast<std::chrono::microseconds>(typical[static_cast<std::size_t>(kind)]);
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, most.count())(random));
    SCOPED_TRACE("round " + std::to_string(n) + " (" + kind_info.name + "), killed after " +
                 std::to_string(delay.count()) + " us, VARNEL_CAMPAIGN_SEED=" + std::to_string(seed));
    const int failures_before = result->total_part_count();
    const vn_sys::testing::TempFolder round;
    prepare(kind, round.path() / "root");
    const std::vector<Manifest> versions = known(kind);

    // The killed run.
    {
      vn_sys::Process process = start(kind);
      ASSERT_TRUE(process.is_open());
      const auto code = process.wait(duration_cast<milliseconds>(delay));
      ASSERT_TRUE(code);
      if (*code) {
        EXPECT_EQ(**code, kind_info.code) << "the run failed before its kill";
        ++ended_first;
      } else {
        ASSERT_TRUE(process.kill());
        ASSERT_TRUE(process.wait());
        ++killed;
      }
    }
    const Leftovers left = wait_for_leftovers(versions);
    left_launchers += left.launcher;
    left_games += left.game;
    stuck += left.stuck;
    EXPECT_TRUE(VARNEL_CRASH_STUCK_TOLERATED || left.stuck == 0)
        << left.stuck << " processes from the root still ran 20 s after the kill";
    const std::string killed_log = take_logs();
    expect_only_whole_versions(root_, versions);
    if (kind == Kind::SelfUpdate) {
      const auto launcher = installed_launcher_sha256();
      if (!launcher) {
        ADD_FAILURE() << "the root has no launcher\n" << killed_log;
        ++failed_rounds;
        continue;
      }
      const bool is_new = *launcher == new_launcher_;
      EXPECT_TRUE(is_new || *launcher == old_launcher_) << "the root's launcher is not whole";
      (is_new ? launcher_new : launcher_old) += 1;
    }

    // The next run: the same command, untouched.
    const auto lock_left = vn_sys::read_file(lock_path(root_));
    std::uint32_t code = run(args(kind));
    std::string log = take_logs();
    EXPECT_EQ(code, kind_info.code) << log << "\nthe killed run:\n" << killed_log;
    EXPECT_EQ(log.find("another update is running"), std::string::npos) << log;
    bool lock_pending = false;
    if (lock_left) {
      const std::string line = take_over_line(*lock_left);
      const auto at = log.find(line);
      if (at != std::string::npos) {
        EXPECT_NE(log.find("s ago) was open nowhere: taken over", at), std::string::npos) << log;
        ++taken_over;
      } else {
        // A run that needed no lock (the version was whole and proven)
        // leaves it to the next run that takes one.
        EXPECT_EQ(vn_sys::read_file(lock_path(root_)).value_or(""), *lock_left) << log;
        lock_pending = true;
      }
    }
    if (!lock_pending) {
      EXPECT_FALSE(is_there(lock_path(root_))) << log;
    }
    expect_only_whole_versions(root_, versions);
    const InstallState state = read_install_state(root_);
    const std::string target = version_name(offered(kind));
    const std::string first = version_name(manifests_[0]);
    if (kind == Kind::Rollback) {
      EXPECT_EQ(state.current, first) << log;
      EXPECT_EQ(state.previous, target) << log;
      expect_files_right(root_, manifests_[0]);
    } else {
      EXPECT_EQ(state.current, target) << log;
      expect_files_right(root_, offered(kind));
    }
    EXPECT_EQ(state.pending_check, std::nullopt) << log;
    EXPECT_EQ(installed_launcher_sha256(), kind == Kind::SelfUpdate ? new_launcher_ : old_launcher_);

    // A run after it, which takes the lock at once: it works with the new
    // launcher, and takes over a lock that the next run did not need.
    if (kind == Kind::SelfUpdate || lock_pending) {
      launcher_ = installed_launcher();
      code = run(with_base({"--update", "--no-start"}));
      log = take_logs();
      EXPECT_EQ(code, 0u) << log;
      if (lock_pending) {
        EXPECT_NE(log.find(take_over_line(*lock_left)), std::string::npos) << log;
        ++taken_later;
      }
      if (kind == Kind::SelfUpdate) {
        EXPECT_NE(log.find("INFO  the website's Varnel.exe is this launcher"), std::string::npos) << log;
      }
    }
    const std::size_t stuck_at_end = wait_for_leftovers(versions).stuck;
    stuck += stuck_at_end;
    EXPECT_TRUE(VARNEL_CRASH_STUCK_TOLERATED || stuck_at_end == 0)
        << stuck_at_end << " processes from the root still ran 20 s after the round's last run";
    for (const auto& name : strays(versions)) ++stray_names[name];
    // Nothing holds a file of the root any more; under Wine a program left
    // half-started may, unseen by the list of processes.
    const auto removed = remove_root();
    EXPECT_TRUE(removed || VARNEL_CRASH_STUCK_TOLERATED) << (removed ? "" : removed.error().text());
    held_roots += !removed;
    failed_rounds += result->total_part_count() > failures_before;
  }

  std::string stray_text;
  for (const auto& [name, count] : stray_names) {
    stray_text += (stray_text.empty() ? "" : ", ") + name + " x" + std::to_string(count);
  }
  vn_campaign::report(
      "crash",
      std::string(VARNEL_BUILD_NAME) + ", " + std::to_string(rounds) + " rounds of " +
          std::to_string(k_kinds.size()) + " kinds, " + std::to_string(killed) + " killed, " +
          std::to_string(ended_first) + " ended before their kill, " + std::to_string(taken_over) +
          " dead runs' locks taken over by the next run and " + std::to_string(taken_later) +
          " by the run after, " + std::to_string(left_games) + " games and " +
          std::to_string(left_launchers) + " new launchers outlived the kill (" + std::to_string(stuck) +
          " processes stuck, ended; " + std::to_string(held_roots) +
          " roots still held at the end), self-update left the " +
          std::to_string(launcher_old) + " old / " + std::to_string(launcher_new) +
          " new launcher, strays left: " + (stray_text.empty() ? "none" : stray_text) + ", " +
          std::to_string(failed_rounds) + " rounds failed (untouched: " + times +
          "), seed " + std::to_string(seed));
}

}  // namespace
