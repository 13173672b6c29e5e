// What a patch of a big file costs a player, beside the standard tools:
//
//  - the patch case (bench_support: a 256 MiB pack of game-like data and a
//    copy with ten regions rewritten, 64 KiB inserted and 64 KiB removed)
//    in a build with a small Game.exe, published with `publish --format 2`
//    twice into one website, served by nginx on 127.0.0.1;
//  - the launcher installs the first build (untimed) and updates it to the
//    second: `Varnel.exe --update --quiet --no-start`, timed, and the bytes
//    it fetched (its log's "... is current (N bytes fetched)");
//  - `rsync --no-whole-file --stats` from the new pack onto a copy of the
//    old one: the total bytes it sent;
//  - a delta updater's floor: `xdelta3 -e -s old new` made beforehand
//    (the maker's side, untimed), then, timed, curl fetching the delta from
//    the same nginx and `xdelta3 -d -s old` rebuilding the file, then sync
//    (the launcher hands every file to the disk too).
// Each side runs kTurns times in turn, the update into a fresh install each
// time; the medians are compared.
//
// Usage: patch_bench [folder]   (default: the temporary folder; about
// 2.5 GB of free space is needed there; everything is removed at the end).
// Needs nginx, curl, rsync and xdelta3.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sys/file.h"
#include "update/manifest.h"

namespace {

using namespace bench;

constexpr int kTurns = 5;

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

std::string read_all(const fs::path& path) { return need(vn_sys::read_file(path), "read a bench file"); }

// The first number that `pattern`'s group catches in `text`.
std::uint64_t number_after(const std::string& text, const std::string& pattern, const char* what) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) die(std::string("no ") + what + " in:\n" + text);
  std::string digits = match[1].str();
  std::erase(digits, ',');
  return std::stoull(digits);
}

// The shell's standard output of `command`.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) die("could not run " + command);
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (pclose(pipe) != 0) die(command + " failed:\n" + out);
  return out;
}

void launcher(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{VARNEL_LAUNCHER_EXE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ChildRun done = run_child(argv);
  if (done.exit_code != 0) die("the launcher ended with " + std::to_string(done.exit_code));
}

void publish(const fs::path& build, const fs::path& site, const std::string& version) {
  run(std::string(VARNEL_PUBLISH_EXE) + " " + quoted(build) + " " + quoted(site) + " --version " + version +
      " --build b --game Game.exe --format 2 >/dev/null");
}

}  // namespace

int main(int argc, char** argv) {
  const ScratchFolder scratch(argc, argv, "patch-bench");
  const fs::path& folder = scratch.path();
  std::printf("load average %s\n", load_average().c_str());

  GameLike content(42);
  const std::string old_pack = game_like_pack(content);
  const std::string new_pack = patched_pack(old_pack, content);
  const fs::path old_build = folder / "build-1";
  const fs::path new_build = folder / "build-2";
  for (const fs::path& build : {old_build, new_build}) write_text(build / "Game.exe", "MZ the game");
  write_text(old_build / "data" / "world.pak", old_pack);
  write_text(new_build / "data" / "world.pak", new_pack);

  // One website, as a maker keeps it: the second build published over the
  // first, whose objects stay. Each turn installs the first build anew
  // through a second base address that serves its manifest over the same
  // objects.
  const fs::path sites = folder / "sites";
  publish(old_build, sites / "two", "1.0");
  fs::create_directories(sites / "one" / "game");
  fs::copy_file(sites / "two" / "game" / "manifest.json", sites / "one" / "game" / "manifest.json");
  fs::create_directory_symlink(sites / "two" / "game" / "objects", sites / "one" / "game" / "objects");
  publish(new_build, sites / "two", "1.1");
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  const Nginx nginx(folder, sites, port);
  const std::string site = "http://127.0.0.1:" + std::to_string(port) + "/";

  // The delta, made as a maker would, served beside the builds.
  const fs::path old_file = old_build / "data" / "world.pak";
  const fs::path new_file = new_build / "data" / "world.pak";
  run("xdelta3 -e -f -s " + quoted(old_file) + " " + quoted(new_file) + " " + quoted(sites / "world.xd3"));
  const std::uint64_t delta_bytes = fs::file_size(sites / "world.xd3");

  // rsync's delta transfer between the two files, as over a line.
  const fs::path rsync_target = folder / "rsync" / "world.pak";
  fs::create_directories(rsync_target.parent_path());
  fs::copy_file(old_file, rsync_target);
  const std::string rsync = output_of("rsync --no-whole-file --stats " + quoted(new_file) + " " +
                                      quoted(rsync_target));
  const std::uint64_t rsync_sent = number_after(rsync, "Total bytes sent: ([0-9,]+)", "bytes sent");

  std::vector<double> launcher_times;
  std::vector<double> tool_times;
  std::uint64_t fetched = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    const fs::path root = folder / ("root-" + std::to_string(turn));
    launcher({"--quiet", "--no-start", "--root", root.string(), "--base", site + "one/"});
    run("sync");
    launcher_times.push_back(time_of([&] {
      launcher({"--update", "--quiet", "--no-start", "--root", root.string(), "--base", site + "two/"});
    }));
    const std::string log = read_all(root / "logs" / "launcher.log");
    fetched = number_after(log, "1\\.1-b is current \\(([0-9]+) bytes fetched\\)", "bytes fetched");
    fs::remove_all(root);

    const fs::path out = folder / "xdelta";
    fs::create_directories(out);
    run("sync");
    tool_times.push_back(time_of([&] {
      run("curl -s -f -o " + quoted(out / "world.xd3") + " " + site + "world.xd3 && xdelta3 -d -f -s " +
          quoted(old_file) + " " + quoted(out / "world.xd3") + " " + quoted(out / "world.pak") + " && sync " +
          quoted(out / "world.pak"));
    }));
    if (read_all(out / "world.pak") != new_pack) die("xdelta3 rebuilt another file");
    fs::remove_all(out);
  }

  const double ours = median(launcher_times);
  const double tools = median(tool_times);
  const auto manifest = vn_update::parse_manifest(read_all(sites / "two" / "game" / "manifest.json"));
  if (!manifest) die("the second build's manifest: " + manifest.error().text());
  const auto pack_entry = std::ranges::find(manifest->files, std::string("data/world.pak"), &vn_update::FileEntry::path);
  if (pack_entry == manifest->files.end() || !pack_entry->chunks) die("the pack has no chunk list");
  std::printf("patch of a %.1f MB pack (published as format 2 twice; the whole file's object %.1f MB):\n",
              mb(new_pack.size()), mb(pack_entry->packed));
  std::printf("  bytes fetched: launcher %.2f MB; rsync --no-whole-file sent %.2f MB; ratio %.2f (target at most 2)\n",
              mb(fetched), mb(rsync_sent), static_cast<double>(fetched) / static_cast<double>(rsync_sent));
  std::printf("  xdelta3's delta %.2f MB\n", mb(delta_bytes));
  std::printf("  update time: launcher %.3f s; curl and xdelta3 -d and sync %.3f s; ratio %.2f (target at most "
              "1.3)\n",
              ours, tools, ours / tools);
  std::printf("load average %s\n", load_average().c_str());
  return 0;
}
