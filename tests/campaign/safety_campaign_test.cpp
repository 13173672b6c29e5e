// The data-safety campaign: nothing of a person's is ever lost. Each round
// lays out a person's own files around and inside a root: in the folder that
// holds the root, in folders beside it, at the root's top, in the launcher's
// own folders (downloads, versions, logs) under names the launcher never
// uses, in folders named as the launcher's in another letter case (on
// Windows those are the launcher's own folders), and on Linux behind
// symbolic links that lead from inside the root to the person's folders
// outside it. Then the real launcher runs a random sequence of its commands
// on that root: install, start, update (the test site offers newer builds),
// --rollback, --uninstall and --remove-folder, some of them killed at a
// random moment. After every command:
// - each of the person's files, read through its own path, holds its bytes;
//   each link of the person's in a place of the person's is still there;
// - nothing outside the root changed (no moved folder beside it, none of the
//   person's files behind a link touched);
// - a root that holds the person's files and no install.json is no install
//   folder: every command refuses it and leaves the whole tree as it was,
//   and an install, start or update says why (exit 7);
// - a removal that ends well on a root holding the person's files says that
//   they stay, and the root stays with them.
// The person's files go into the root either before the first install (the
// root is then never the launcher's) or once an install made it an install
// folder.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "campaign.h"
#include "road_test.h"
#include "uninstall_test.h"

namespace {

using namespace vn_e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr bool k_windows = std::string_view(VARNEL_BUILD_NAME) == "windows";
// A command costs a fraction of a second natively and about a second under
// Wine; a round runs three to six of them.
constexpr std::uint64_t k_ci_rounds = k_windows ? 2 : 3;

enum class Kind { Install, Start, Update, Rollback, Uninstall, RemoveFolder };
constexpr std::array k_kinds = {Kind::Install,  Kind::Start,     Kind::Update,
                                Kind::Rollback, Kind::Uninstall, Kind::RemoveFolder};

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::Install: return "install";
    case Kind::Start: return "start";
    case Kind::Update: return "update";
    case Kind::Rollback: return "rollback";
    case Kind::Uninstall: return "uninstall";
    case Kind::RemoveFolder: return "remove-folder";
  }
  return "?";
}

struct PersonsFile {
  fs::path path;
  std::string bytes;
};

// A symbolic link of the person's to one of the person's folders. `kept`
// when it sits where the launcher must leave it (not in a version folder,
// which goes whole with everything in it).
struct PersonsLink {
  fs::path path;
  fs::path target;
  bool kept = true;
};

// The whole tree below a folder, links not followed: each entry's relative
// path with its size, or "folder" or "link".
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot_of(const fs::path& folder) {
  Snapshot snapshot;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    std::string what = fs::is_symlink(status) ? "link"
                       : fs::is_directory(status)
                           ? "folder"
                           : std::to_string(vn_sys::file_info(it->path()).value_or(vn_sys::FileInfo{}).size);
    snapshot[vn_sys::path_text(fs::relative(it->path(), folder))] = what;
  }
  return snapshot;
}

// The entries that are not the folder `inside` (a relative path of the
// snapshot's) nor below it.
Snapshot without(Snapshot snapshot, const std::string& inside) {
  const std::string below = inside + vn_sys::path_text(fs::path("/").make_preferred());
  std::erase_if(snapshot, [&](const auto& entry) { return entry.first == inside || entry.first.starts_with(below); });
  return snapshot;
}

std::string differences(const Snapshot& before, const Snapshot& after) {
  std::string text;
  for (const auto& [path, what] : before) {
    const auto it = after.find(path);
    if (it == after.end()) text += "  gone: " + path + "\n";
    else if (it->second != what) text += "  changed: " + path + " (" + what + " -> " + it->second + ")\n";
  }
  for (const auto& [path, what] : after) {
    if (!before.contains(path)) text += "  new: " + path + " (" + what + ")\n";
  }
  return text;
}

bool is_below(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

class SafetyCampaign : public UninstallTest {
 protected:
  // A newer build on the test site: the stand-in game and its level.
  void offer() {
    const std::string version = "1.0." + std::to_string(offered_.size());
    Files files{{"Game.exe", game_}, {"data/level.txt", "level of " + version}};
    const Manifest manifest = manifest_of(version, "b" + std::to_string(offered_.size()), files);
    for (const auto& [path, content] : files) site_.serve(object_target(content), pack(content));
    site_.serve("/game/manifest.json", write_manifest(manifest));
    offered_.push_back(version_name(manifest));
  }

  fs::path parent() const { return root_.parent_path(); }

  void put_file(const fs::path& path, std::mt19937& random) {
    ASSERT_TRUE(vn_sys::create_folders(fs::path(path).make_preferred().parent_path()));
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 4096)(random);
    PersonsFile file{fs::path(path).make_preferred(), noise(size, static_cast<std::uint32_t>(random()))};
    vn_sys::testing::write_text(file.path, file.bytes);
    files_.push_back(std::move(file));
    ++files_watched_;
  }

  void put_link(const fs::path& path, const fs::path& target, bool kept) {
    std::error_code ec;
    fs::create_directory_symlink(target, path, ec);
    ASSERT_FALSE(ec) << path << ": " << ec.message();
    links_.push_back({path, target, kept});
    ++links_watched_;
  }

  // The person's files outside the root: beside it, in the folder that
  // holds it (some under the launcher's names, which mean nothing there),
  // a level higher, and the folders that links inside the root lead to.
  void lay_out_outside(std::mt19937& random) {
    const fs::path p = parent();
    const std::vector<fs::path> candidates = {
        p / "notes.txt",
        p / "Varnel.exe",
        p / "install.txt",
        p / "downloads" / "film.mkv",
        p / "Game Root-saves" / "slot 1.sav",
        p / "Game Root-saves" / "deep" / "slot 2.sav",
        p / "Game Root.old" / "notes.txt",
        p / "Game Root (2)" / "readme.txt",
        p.parent_path() / "Documents" / "letter.txt",
    };
    for (const auto& path : candidates) {
      if (random() % 2 == 0) put_file(path, random);
    }
    put_file(shared_saves() / "a.sav", random);
    put_file(shared_saves() / "b" / "c.sav", random);
  }

  fs::path shared_saves() const { return parent() / "Shared Saves"; }

  // The person's files inside the root. The case-changed folders are the
  // launcher's own on Windows: only names the launcher never uses go in.
  void lay_out_inside(std::mt19937& random) {
    const std::vector<fs::path> candidates = {
        "notes.txt",
        "My Save.sav",
        "screenshots/shot 1.png",
        "mods/cool mod/mod.txt",
        "downloads/keep.txt",
        "downloads/readme.bin",
        "downloads/" + std::string(64, 'a') + ".txt",
        "versions/notes.txt",
        "versions/my-mod/mod.txt",
        "versions/9.9.9-mine/save.dat",
        "logs/notes.txt",
        "logs/old session.log",
        "Downloads/mine.txt",
        "VERSIONS/mine.txt",
        "VERSIONS/My Folder/x.txt",
        "Logs/mine.txt",
    };
    for (const auto& path : candidates) {
      if (random() % 2 == 0) put_file(root_ / path, random);
    }
    if (k_windows) return;
    // Links that lead out of the root: removing them must never follow them.
    if (random() % 2 == 0) put_link(root_ / "Saves Link", shared_saves(), true);
    if (random() % 2 == 0) {
      ASSERT_TRUE(vn_sys::create_folders(downloads_dir(root_)));
      put_link(downloads_dir(root_) / "saves", shared_saves(), true);
    }
    if (const auto current = state().current; current && random() % 2 == 0) {
      put_link(version_dir(root_, *current) / "saves", shared_saves(), false);
    }
  }

  // The root holds some of the person's entries.
  bool holds_persons() const {
    for (const auto& file : files_) {
      if (is_below(file.path, root_) && is_there(file.path)) return true;
    }
    for (const auto& link : links_) {
      if (link.kept && is_below(link.path, root_) && is_there(link.path)) return true;
    }
    return false;
  }

  // A root that no command may touch: the person's files and no install.json.
  bool foreign() const { return holds_persons() && !is_there(state_path(root_)); }

  std::vector<vn_sys::OsString> args_of(Kind kind, std::mt19937& random) {
    const vn_sys::OsString root = root_.native();
    switch (kind) {
      case Kind::Install: return {os("--quiet"), os("--root"), root, os("--no-start")};
      case Kind::Start: return {os("--quiet"), os("--root"), root, os("--game-args"), os("--run-for 20")};
      case Kind::Update: return {os("--quiet"), os("--root"), root, os("--update"), os("--no-start")};
      case Kind::Rollback: return {os("--quiet"), os("--root"), root, os("--rollback")};
      case Kind::Uninstall: return {os("--uninstall"), os("--quiet"), os("--root"), root};
      case Kind::RemoveFolder: {
        // Mostly the root; now and then a folder that is the person's.
        const std::array<fs::path, 5> folders = {root_, root_, root_, parent(), parent() / "Game Root-saves"};
        return {os("--remove-folder"), folders[random() % folders.size()].native(), os("--quiet")};
      }
    }
    return {};
  }

  struct Outcome {
    std::uint32_t code = 255;
    bool killed = false;
    std::string output;
  };

  // Runs one command, killed after `kill_after` when given. An uninstall's
  // removal copy is waited for (and, now and then, killed with it), and so
  // is a game a start left running.
  Outcome run_command(Kind kind, const std::vector<vn_sys::OsString>& args,
                      std::optional<microseconds> kill_after, bool kill_copy) {
    const std::vector<std::pair<std::string, fs::path>> env = {{"VARNEL_BASE", fs::path(site_.url("/"))},
                                                               {"VARNEL_RETRY_MS", "50"}};
    Outcome outcome;
    for (int attempt = 0; attempt < 2; ++attempt) {
      vn_sys::Process process = start(args, env);
      if (!process.is_open()) return outcome;
      const std::uint32_t pid = process.id();
      const auto code = process.wait(kill_after ? duration_cast<milliseconds>(*kill_after) : 120s);
      // One more look before the kill: a run that ended by itself meanwhile
      // is not counted as killed.
      const auto ended = code && *code ? *code : process.try_wait().value_or(std::nullopt);
      if (ended) {
        outcome.code = *ended;
      } else {
        EXPECT_TRUE(kill_after) << "the launcher did not end within 120 s";
        if (kill_copy) {
          for (const auto id : processes_running(copy_of(pid))) (void)end_process(id);
        }
        (void)process.kill();
        outcome.code = process.wait().value_or(255);
        outcome.killed = true;
      }
      if (kind == Kind::Uninstall) wait_for_copy(pid);
      wait_for_games();
      outcome.output = vn_sys::read_file(output_).value_or("");
      if (outcome.killed || outcome.code != k_loader_failed) break;
      std::printf("the launcher failed in the system's loader (0xC0000142): started again\n");
    }
    return outcome;
  }

  // Games the start road left: they end by themselves soon; what runs on
  // after 20 s is ended and counted.
  void wait_for_games() {
    std::vector<std::uint32_t> ids;
    for (const auto& name : offered_) {
      for (const auto id : processes_running(version_dir(root_, name) / "Game.exe")) ids.push_back(id);
      if (k_windows) break;  // matched by file name alone: one look finds them all
    }
    for (const auto id : ids) {
      auto other = vn_sys::OtherProcess::open(id);
      if (!other) continue;
      if (const auto ended = other->wait(20000ms); !ended || !*ended) {
        ++stuck_games_;
        (void)end_process(id);
      }
    }
  }

  // What happened in this round so far, for a failure's message.
  std::string history() const { return "the round's commands:\n" + steps_; }

  // Every file of the person's with its bytes, every kept link leading
  // where it led. What is lost is counted and told once, and no longer
  // watched.
  void check_persons(const std::string& after) {
    std::erase_if(files_, [&](const PersonsFile& file) {
      ++reads_;
      const auto bytes = vn_sys::read_file(file.path);
      if (bytes && *bytes == file.bytes) return false;
      ++lost_;
      ADD_FAILURE() << "LOST " << after << ": the person's file " << vn_sys::path_text(file.path)
                    << (bytes ? " has other bytes" : " is gone (" + bytes.error().text() + ")") << "\n"
                    << history();
      return true;
    });
    std::erase_if(links_, [&](const PersonsLink& link) {
      std::error_code ec;
      if (!link.kept || (fs::is_symlink(fs::symlink_status(link.path, ec)) &&
                         fs::read_symlink(link.path, ec) == link.target)) {
        return false;
      }
      ++lost_;
      ADD_FAILURE() << "LOST " << after << ": the person's link " << vn_sys::path_text(link.path)
                    << " is gone\n" << history();
      return true;
    });
  }

  // The round's files and links of the person's still watched.
  std::vector<PersonsFile> files_;
  std::vector<PersonsLink> links_;
  std::vector<std::string> offered_;
  std::string steps_;
  const std::string game_ = read_text(VARNEL_FAKEGAME);
  TestSite site_ = TestSite::start();
  std::uint64_t files_watched_ = 0, links_watched_ = 0, reads_ = 0, lost_ = 0, stuck_games_ = 0;
};

TEST_F(SafetyCampaign, NothingOfAPersonsIsEverLost) {
  const std::uint64_t rounds = vn_campaign::rounds(k_ci_rounds);
  const std::uint32_t seed = vn_campaign::seed();
  std::printf("safety campaign: %llu rounds, VARNEL_CAMPAIGN_SEED=%u\n", static_cast<unsigned long long>(rounds),
              seed);
  std::fflush(stdout);
  std::mt19937 random(seed);
  const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  const auto began = Clock::now();

  // The longest untouched run of each kind: a kill comes before that. A
  // kind is killed only once one of its runs was timed.
  std::map<Kind, Clock::duration> typical;
  std::map<Kind, std::uint64_t> commands;
  std::map<std::uint32_t, std::uint64_t> codes;
  std::uint64_t killed = 0, ended_first = 0, refused = 0, kept_by_removal = 0, removing_left = 0;
  std::uint64_t rounds_before = 0, failed_rounds = 0;
  offer();

  for (std::uint64_t n = 0; n < rounds && failed_rounds < 5; ++n) {
    const vn_sys::testing::TempFolder round;
    root_ = round.path() / "My Games" / "Game Root";
    files_.clear();
    links_.clear();
    steps_.clear();
    const int failures_before = result->total_part_count();
    // A quarter of the rounds put the person's files in the root before any
    // install: the root is then never the launcher's.
    const bool before = random() % 4 == 0;
    rounds_before += before;
    SCOPED_TRACE("round " + std::to_string(n) + (before ? " (the person's files first)" : "") +
                 ", VARNEL_CAMPAIGN_SEED=" + std::to_string(seed));
    lay_out_outside(random);
    bool inside = before;
    if (before) lay_out_inside(random);
    if (::testing::Test::HasFatalFailure()) return;

    const int steps = std::uniform_int_distribution<int>(3, 6)(random);
    for (int step = 0; step < steps; ++step) {
      if (!inside && is_there(state_path(root_))) {
        lay_out_inside(random);
        inside = true;
        steps_ += "  (the person's files put into the root)\n";
      }
      // An install first, and again until the person's files are in.
      Kind kind = Kind::Install;
      if (!inside && !before) {
        kind = random() % 2 == 0 ? Kind::Install : Kind::Start;
      } else if (step > 0) {
        kind = k_kinds[std::discrete_distribution<std::size_t>({1, 2, 3, 2, 2, 2})(random)];
      }
      if (kind == Kind::Update && random() % 3 != 0) offer();
      const auto args = args_of(kind, random);
      std::optional<microseconds> kill_after;
      if (typical.contains(kind) && random() % 3 == 0) {
        kill_after = microseconds(std::uniform_int_distribution<std::int64_t>(
            0, duration_cast<microseconds>(typical[kind]).count())(random));
      }
      const bool kill_copy = random() % 2 == 0;

      const bool was_foreign = foreign();
      const bool held_persons = holds_persons();
      const bool elsewhere = kind == Kind::RemoveFolder && args[1] != root_.native();
      const Snapshot snapshot = snapshot_of(round.path());
      const auto started = Clock::now();
      const Outcome outcome = run_command(kind, args, kill_after, kill_copy);
      const auto took = Clock::now() - started;
      if (!kill_after || !outcome.killed) typical[kind] = std::max(typical[kind], took);

      std::string shown;
      for (const auto& arg : args) shown += " " + vn_sys::to_utf8_lossy(arg);
      std::string step_text = "Varnel" + shown + ": exit " + std::to_string(outcome.code);
      if (outcome.killed) step_text += ", killed after " + std::to_string(kill_after->count()) + " us";
      else if (kill_after) step_text += ", ended before its kill";
      steps_ += "  " + step_text + (was_foreign ? " (on a root that is not the launcher's)" : "") + "\n";
      const std::string after = "after `" + step_text + "`";
      ++commands[kind];
      ++codes[outcome.code];
      killed += outcome.killed;
      ended_first += kill_after && !outcome.killed;

      check_persons(after);
      // Outside the root nothing changes, whatever the command.
      const std::string root_entry = vn_sys::path_text(fs::relative(root_, round.path()));
      const std::string moved =
          differences(without(snapshot, root_entry), without(snapshot_of(round.path()), root_entry));
      EXPECT_TRUE(moved.empty()) << after << ", outside the root, changed:\n" << moved << history();
      if (was_foreign || elsewhere) {
        const std::string changed = differences(snapshot, snapshot_of(round.path()));
        EXPECT_TRUE(changed.empty()) << after << ", on a folder that is not the launcher's, changed:\n"
                                     << changed << outcome.output << history();
      }
      if (was_foreign && !outcome.killed) {
        EXPECT_NE(outcome.code, 0u) << after << "\n" << outcome.output << history();
        if (kind == Kind::Install || kind == Kind::Start || kind == Kind::Update) {
          EXPECT_EQ(outcome.code, 7u) << after << "\n" << outcome.output << history();
          EXPECT_NE(outcome.output.find(vn_sys::path_text(root_) +
                                        " already holds other files. Varnel installs into a folder of its "
                                        "own: choose an empty folder, or a new one."),
                    std::string::npos)
              << after << ", it said:\n" << outcome.output << history();
          refused += outcome.code == 7;
        }
      }
      const bool removal = kind == Kind::Uninstall || (kind == Kind::RemoveFolder && !elsewhere);
      if (removal && !was_foreign && held_persons && !outcome.killed && outcome.code == 0) {
        ++kept_by_removal;
        EXPECT_TRUE(is_there(root_)) << after << history();
        EXPECT_NE(outcome.output.find("Varnel is removed. " + vn_sys::path_text(root_) +
                                      " still holds files that are not Varnel's: they stay."),
                  std::string::npos)
            << after << ", it said:\n" << outcome.output << history();
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    // What killed removals left in the root: only the launcher's entries,
    // which the person's files above were not among.
    for (const auto& entry : vn_sys::list_folder(root_).value_or(std::vector<vn_sys::DirEntry>{})) {
      removing_left += vn_sys::to_utf8_lossy(entry.name).starts_with("removing-");
    }
    if (result->total_part_count() > failures_before) {
      ++failed_rounds;
      std::printf("round %llu failed, VARNEL_CAMPAIGN_SEED=%u\n", static_cast<unsigned long long>(n), seed);
    }
  }

  std::uint64_t total = 0;
  std::string kinds;
  for (const auto& [kind, count] : commands) {
    total += count;
    kinds += std::string(kinds.empty() ? "" : ", ") + name_of(kind) + " " + std::to_string(count);
  }
  std::string code_text;
  for (const auto& [code, count] : codes) {
    code_text += (code_text.empty() ? "" : " ") + std::to_string(code) + ":" + std::to_string(count);
  }
  const auto seconds = duration_cast<std::chrono::seconds>(Clock::now() - began).count();
  vn_campaign::report(
      "safety", std::string(VARNEL_BUILD_NAME) + ", " + std::to_string(rounds) + " rounds (" +
                    std::to_string(rounds_before) + " with the person's files in the root first), " +
                    std::to_string(total) + " commands (" + kinds + "), exit codes " + code_text + ", " +
                    std::to_string(killed) + " killed, " + std::to_string(ended_first) +
                    " ended before their kill, " + std::to_string(files_watched_) + " person's files and " +
                    std::to_string(links_watched_) + " links watched, " + std::to_string(reads_) +
                    " reads, " + std::to_string(refused) + " installs refused, " +
                    std::to_string(kept_by_removal) + " removals ended well on a root with the person's files, " +
                    std::to_string(removing_left) + " removing-{pid} folders left, " +
                    std::to_string(stuck_games_) + " games ended here, " + std::to_string(lost_) +
                    " lost, " + std::to_string(failed_rounds) + " rounds failed, seed " +
                    std::to_string(seed) + ", " + std::to_string(seconds) + " s");
}

}  // namespace
