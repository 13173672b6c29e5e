// How fast the launcher program gets a game onto the machine and starts it,
// beside standard tools doing the same work in the same run:
//
//  1. a fresh install of a 1 GiB game in 500 files (one of 256 MiB) from
//     nginx on 127.0.0.1: `Varnel.exe --quiet --no-start --root R --base
//     URL` beside curl fetching every object (one curl, one connection),
//     `pigz -dz` inflating each into its place, `sha256sum -c` over the
//     results and `sync`;
//  2. the launcher's peak memory during that install;
//  3. `Varnel.exe --repair` of that install with nothing wrong (every file
//     read and proved) beside `sha256sum` over the same files, one process
//     per core (`xargs -P`);
//  4. an update in which one file changed: `Varnel.exe --update ...`
//     beside `openssl dgst -sha256` over the reused files;
//  5. the start road with a whole version, to the start of a trivial game
//     (a shell script), beside starting that game directly: the root's
//     own Varnel.exe, as a player's shortcut starts it.
//
// Each pair runs in turns, best of several (the start: median of many),
// so that other work on the machine weighs on both alike.
//
// Usage: install_bench [folder]   (default: the temporary folder; about
// 3 GB of free space is needed there; everything is removed at the end).
// Needs nginx, curl, pigz, sha256sum and openssl.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "sys/file.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/stage.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "update/version.h"

namespace {

using namespace bench;
using vn_update::FileEntry;
using vn_update::Manifest;

constexpr int kTurns = 3;
constexpr int kStarts = 21;


// The website: objects under game/objects, the manifest at game/manifest.json.
struct Site {
  fs::path root;
  fs::path object(const std::string& sha256) const {
    return root / "game" / "objects" / (sha256 + ".bin");
  }
  void put_manifest(const Manifest& manifest) const {
    write_text(root / "game" / "manifest.json", vn_update::write_manifest(manifest));
  }
};

void launcher(const std::vector<std::string>& arguments, long& peak_kib,
              const fs::path& program = VARNEL_LAUNCHER_EXE) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ChildRun done = run_child(argv);
  if (done.exit_code != 0) die("the launcher ended with " + std::to_string(done.exit_code));
  peak_kib = std::max(peak_kib, done.peak_kib);
}

// The standard tools' side of a fresh install, as one shell script: the
// curl configuration and the list of sums are made beforehand, untimed.
fs::path tools_script(const fs::path& folder, const Manifest& manifest, const std::string& base) {
  const fs::path target = folder / "tools";
  std::string curl_config;
  std::string sums;
  std::string script = "set -e\nrm -rf " + quoted(target) + "\nmkdir -p " + quoted(target / "objects");
  std::vector<std::string> folders;
  for (const FileEntry& file : manifest.files) {
    curl_config += "url = \"" + base + "game/objects/" + file.sha256 + ".bin\"\noutput = \"" +
                   (target / "objects" / (file.sha256 + ".bin")).string() + "\"\n";
    sums += file.sha256 + "  " + file.path + "\n";
    folders.push_back(quoted((target / "game" / file.path).parent_path()));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const auto& made : folders) script += " " + made;
  script += "\ncurl -s -f -K " + quoted(folder / "curl.conf") + "\n";
  for (const FileEntry& file : manifest.files) {
    script += "pigz -dz < " + quoted(target / "objects" / (file.sha256 + ".bin")) + " > " +
              quoted(target / "game" / file.path) + "\n";
  }
  script += "cd " + quoted(target / "game") + " && sha256sum -c --quiet " +
            quoted(folder / "sums") + "\nsync\n";
  write_text(folder / "curl.conf", curl_config);
  write_text(folder / "sums", sums);
  write_text(folder / "tools.sh", script);
  return folder / "tools.sh";
}

std::string openssl_over(const std::vector<fs::path>& files) {
  std::string command = "openssl dgst -sha256";
  for (const auto& file : files) command += " " + quoted(file);
  return command + " >/dev/null";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base_folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path folder = base_folder / ("install_bench-" + std::to_string(getpid()));
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{folder};
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  const Site site{folder / "site"};
  const fs::path root = folder / "root";
  const int port = 20000 + getpid() % 20000;
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::printf("%u cores; load average at the start %s\n", std::thread::hardware_concurrency(),
              load_average().c_str());

  // Version 1.0 of the game on the website.
  std::vector<FileEntry> files;
  std::uint64_t seed = 0;
  std::uint64_t total = 0;
  std::uint64_t packed = 0;
  const double publish_time = time_of([&] {
    for (const auto& [path, size] : game_sizes()) {
      files.push_back(publish(path, size, ++seed, [&](const std::string& sha) { return site.object(sha); }));
      total += size;
      packed += files.back().packed;
    }
  });
  const Manifest v1 = manifest_of("1.0", files);
  site.put_manifest(v1);
  std::printf("game 1.0: %zu files, %.0f MiB, %.0f MiB packed (made in %.1f s)\n", v1.files.size(),
              total / 1048576.0, packed / 1048576.0, publish_time);

  Nginx nginx(folder, site.root, port);
  long install_peak = 0;
  const std::vector<std::string> install_args{"--quiet", "--no-start", "--root", root.string(),
                                              "--base", base};
  const fs::path script = tools_script(folder, v1, base);
  const auto [install_time, tools_time] = best_of_turns(
      kTurns, [&] { launcher(install_args, install_peak); },
      [&] { run("bash " + quoted(script)); },
      [&] {
        fs::remove_all(root);
        fs::remove_all(folder / "tools");
        run("sync");
      });
  std::printf("1. fresh install: launcher %.2f s; curl, pigz -dz, sha256sum -c and sync %.2f s; "
              "ratio %.2f (target at most 1.0, aim 0.6)\n",
              install_time, tools_time, install_time / tools_time);
  std::printf("2. peak memory of the launcher during the install: %.1f MiB (target at most 64)\n",
              install_peak / 1024.0);
  fs::remove_all(folder / "tools");

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const fs::path sums = folder / "sha256sum.txt";
  const std::string sha256sum_per_core =
      "cd " + quoted(vn_update::version_dir(root, vn_update::version_name(v1))) +
      " && find . -type f ! -name manifest.json -print0 | xargs -0 -P " + std::to_string(cores) + " -n " +
      std::to_string((v1.files.size() + cores - 1) / cores) + " sha256sum > " + quoted(sums);
  long repair_peak = 0;
  const auto [repair_time, sha256sum_time] = best_of_turns(
      kTurns,
      [&] { launcher({"--repair", "--quiet", "--no-start", "--root", root.string(), "--base", base}, repair_peak); },
      [&] { run(sha256sum_per_core); }, [] {});
  std::printf("3. repair with nothing wrong: launcher %.3f s; sha256sum with xargs -P %u %.3f s; ratio %.2f "
              "(target at most 1.2); peak memory %.1f MiB\n",
              repair_time, cores, sha256sum_time, repair_time / sha256sum_time, repair_peak / 1024.0);
  fs::remove(sums);

  // Version 1.1: one file of about 2 MiB changed.
  std::vector<FileEntry> next = v1.files;
  const auto changed = std::find_if(next.begin(), next.end(),
                                    [](const FileEntry& e) { return e.path == "data/5/file250.dat"; });
  *changed = publish(changed->path, changed->bytes, 999'999,
                     [&](const std::string& sha) { return site.object(sha); });
  const Manifest v2 = manifest_of("1.1", next);
  site.put_manifest(v2);
  const std::string installed_state = need(vn_sys::read_file(vn_update::state_path(root)), "install.json");
  const fs::path v1_folder = vn_update::version_dir(root, vn_update::version_name(v1));
  std::vector<fs::path> reused;
  for (const FileEntry& file : v1.files) {
    if (file.path != changed->path) reused.push_back(vn_update::stage_paths::in_folder(v1_folder, file.path));
  }
  long update_peak = 0;
  const auto [update_time, openssl_time] = best_of_turns(
      kTurns,
      [&] {
        launcher({"--update", "--quiet", "--no-start", "--root", root.string(), "--base", base},
                 update_peak);
      },
      [&] { run(openssl_over(reused)); },
      [&] {
        const fs::path v2_folder = vn_update::version_dir(root, vn_update::version_name(v2));
        if (fs::exists(v2_folder)) need(vn_update::remove_version_dir(v2_folder), "remove 1.1");
        write_text(vn_update::state_path(root), installed_state);
      });
  std::printf("4. update with one file changed: launcher %.3f s; openssl dgst -sha256 over the %zu "
              "reused files %.3f s; ratio %.2f (target at most 1.3); peak memory %.1f MiB\n",
              update_time, reused.size(), openssl_time, update_time / openssl_time,
              update_peak / 1024.0);
  fs::remove_all(root);

  // A whole version of a trivial game, current and started before.
  const fs::path start_root = folder / "start";
  const fs::path trivial_game = put_whole_version(start_root, "#!/bin/sh\nexit 0\n");
  std::vector<double> starts;
  std::vector<double> games;
  long start_peak = 0;
  const std::vector<std::string> start_args{"--quiet", "--root", start_root.string(), "--base", base};
  launcher(start_args, start_peak);  // puts the launcher into the root
  for (int i = 0; i < kStarts; ++i) {
    starts.push_back(time_of([&] { launcher(start_args, start_peak, start_root / "Varnel.exe"); }));
    games.push_back(run_child({trivial_game.string()}).seconds);
  }
  std::printf("5. start road with a whole version: launcher %.1f ms, the trivial game's run "
              "included (target at most 15); the game alone %.1f ms (medians of %d)\n",
              median(starts) * 1000, median(games) * 1000, kStarts);
  std::printf("load average at the end %s\n", load_average().c_str());
  return 0;
}
