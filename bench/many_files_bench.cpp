// A build of 100,000 tiny files, whose file list the manifest keeps in
// pages: published with `publish --format 2`, installed fresh from nginx
// on 127.0.0.1 (`Varnel --quiet --no-start`), beside curl fetching every
// object over one connection, python3's zlib inflating each into its place
// and `sync`; then updated with one file changed.
//
// Usage: many_files_bench [folder]   (default: the temporary folder;
// everything is removed at the end). Needs nginx, curl and python3.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bench_support.h"
#include "folder_pages.h"
#include "sys/file.h"
#include "update/manifest.h"
#include "update/unpack.h"
#include "update/version.h"

namespace {

using namespace bench;

// How often each side of the fresh install runs; the update further down is timed once.
constexpr int kTurns = 2;
constexpr std::size_t kFiles = 100'000;

// Spreads the files over 50 * 40 = 2,000 folders of 50 files each, since i and i + 2000 share a
// folder. File 4507 lands in data/7/10/f4507.txt: 4507 % 50 is 7, and 4507 / 50 = 90, 90 % 40 is
// 10.
std::string path_of(std::size_t i) {
  return "data/" + std::to_string(i % 50) + "/" + std::to_string(i / 50 % 40) + "/f" + std::to_string(i) + ".txt";
}

// 10 to 200 bytes of text that packs about as a game's small files do.
std::string content_of(std::size_t i, std::size_t version) {
  std::string text = "file " + std::to_string(i) + " of version " + std::to_string(version) + ":";
  // Sizes run from 10 to 199. Ten bytes still hold "file " and a five-digit number, so no two
  // files below kFiles get the same text and each has an object of its own. The version can be cut
  // off: file 0 is just "file 0 of ".
  const std::size_t size = 10 + (i * 7919) % 190;
  while (text.size() < size) text += " " + std::to_string(i * 31 + text.size());
  // The loop may overshoot by part of a number; this cuts the text to its exact size.
  text.resize(size);
  return text;
}

void publish_build(const fs::path& build, const fs::path& site, const std::string& version) {
  run(std::string(VARNEL_PUBLISH_EXE) + " " + quoted(build) + " " + quoted(site) + " --version " + version +
      " --build b --game Game.exe --format 2 >/dev/null");
}

ChildRun launcher(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{VARNEL_LAUNCHER_EXE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ChildRun done = run_child(argv);
  if (done.exit_code != 0) die("the launcher ended with " + std::to_string(done.exit_code));
  return done;
}

// The standard tools' side: the curl configuration of every object and a
// python3 script that inflates each into its place, made beforehand.
fs::path tools_script(const fs::path& folder, const vn_update::Manifest& manifest, const std::string& base) {
  // The script deletes and remakes this folder on each run, so nothing else may be kept in it.
  const fs::path target = folder / "tools";
  std::string curl_config;
  std::string places;
  for (const auto& file : manifest.files) {
    curl_config += "url = \"" + base + "game/objects/" + file.sha256 + ".bin\"\noutput = \"" +
                   (target / "objects" / (file.sha256 + ".bin")).string() + "\"\n";
    // inflate.py splits each line at blanks into exactly two parts, so a path with a space in it
    // would stop the script. The paths of this build have none.
    places += file.sha256 + " " + file.path + "\n";
  }
  write_text(folder / "curl.conf", curl_config);
  write_text(folder / "places", places);
  write_text(folder / "inflate.py",
             "import os, sys, zlib\n"
             "objects, game = sys.argv[1], sys.argv[2]\n"
             "for line in open(sys.argv[3]):\n"
             "    sha, path = line.split()\n"
             "    place = os.path.join(game, path)\n"
             "    os.makedirs(os.path.dirname(place), exist_ok=True)\n"
             "    with open(os.path.join(objects, sha + '.bin'), 'rb') as f, open(place, 'wb') as out:\n"
             "        out.write(zlib.decompress(f.read()))\n");
  // The objects folder is made first because curl does not create the folders of its output files
  // here. The closing sync puts the cost of reaching the disk into the measured time.
  write_text(folder / "tools.sh", "set -e\nrm -rf " + quoted(target) + "\nmkdir -p " + quoted(target / "objects") +
                                      "\ncurl -s -f -K " + quoted(folder / "curl.conf") + "\npython3 " +
                                      quoted(folder / "inflate.py") + " " + quoted(target / "objects") + " " +
                                      quoted(target / "game") + " " + quoted(folder / "places") + "\nsync\n");
  return folder / "tools.sh";
}

// The parsed manifest alone does not list the files of a paged build; the pages have to be read
// from the website's folder before `files` can be used for the totals and the curl configuration.
vn_update::Manifest whole_manifest(const fs::path& site) {
  auto manifest = need(vn_update::parse_manifest(need(vn_sys::read_file(site / "game" / "manifest.json"), "manifest")),
                       "the manifest");
  vn_update::Unpacker unpacker;
  need(publish::read_folder_pages(site, manifest, unpacker), "the website's pages");
  return manifest;
}

}  // namespace

int main(int argc, char** argv) {
  const ScratchFolder scratch(argc, argv, "many-files");
  const fs::path& folder = scratch.path();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%u cores; load average at the start %s\n", std::thread::hardware_concurrency(),
              load_average().c_str());

  const fs::path build = folder / "build";
  const fs::path site = folder / "site";
  const fs::path root = folder / "root";
  // Comes on top of kFiles, so the build has 100,001 files.
  write_text(build / "Game.exe", "MZ a game");
  for (std::size_t i = 0; i < kFiles; ++i) write_text(build / path_of(i), content_of(i, 1));
  const double publish_time = time_of([&] { publish_build(build, site, "1.0"); });
  const vn_update::Manifest v1 = whole_manifest(site);
  std::uint64_t packed = 0;
  for (const auto& file : v1.files) packed += file.packed;
  std::printf("game 1.0: %zu files in %zu pages, %.1f MiB packed; publish --format 2 took %.1f s\n",
              v1.files.size(), v1.pages.size(), packed / 1048576.0, publish_time);

  // Between 20000 and 39999, taken from the process id: process 54321 gets 34321.
  const int port = 20000 + getpid() % 20000;
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Declared after `scratch`, so it is destroyed before the folder it serves from.
  Nginx nginx(folder, site, port);
  long install_peak = 0;
  const fs::path script = tools_script(folder, v1, base);
  const auto [install_time, tools_time] = best_of_turns(
      kTurns,
      [&] {
        // Keeps the highest peak of all turns, while the time reported is the best one.
        install_peak = std::max(install_peak,
                                launcher({"--quiet", "--no-start", "--root", root.string(), "--base", base}).peak_kib);
      },
      [&] { run("bash " + quoted(script)); },
      [&] {
        // Both sides start from nothing, and the sync keeps earlier writes from being charged to
        // the next measurement.
        fs::remove_all(root);
        fs::remove_all(folder / "tools");
        run("sync");
      });
  // A ratio below 1 means the launcher was faster: 8 s against 10 s gives 0.80.
  std::printf("1. fresh install of %zu files: launcher %.2f s, peak memory %.1f MiB; curl, python3 zlib and "
              "sync %.2f s; ratio %.2f\n",
              v1.files.size(), install_time, install_peak / 1024.0, tools_time, install_time / tools_time);
  fs::remove_all(folder / "tools");

  // The index must stay below kFiles, or this would add a file instead of changing one.
  write_text(build / path_of(4507), "changed in 1.1");
  publish_build(build, site, "1.1");
  // Needs the root that the last fresh install left behind, and finds 1.1 at the same address
  // because it was published into the folder nginx already serves.
  const ChildRun update = launcher({"--update", "--quiet", "--no-start", "--root", root.string(), "--base", base});
  std::printf("2. update with one file changed: launcher %.2f s, peak memory %.1f MiB\n", update.seconds,
              update.peak_kib / 1024.0);
  return 0;
}
