// How fast a maker publishes a build: `publish` of a build folder of about
// 300 MB of game-like files (one of 96 MiB, 100 of 2 MiB) into a new
// website folder, beside `pigz -9 -z` packing the same files one after
// another (each on every core), as a maker would pack them by hand. Both
// pack at zlib's level 9; publish also hashes every file and writes the
// manifest. Best of three turns each, in turns.
//
// Usage: publish_bench [folder]   (default: the temporary folder; about 1 GB
// of free space is needed there; everything is removed at the end).
// Needs pigz.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sys/file.h"

namespace {

using namespace bench;

constexpr int kTurns = 3;


// Writes `size` bytes of game-like content to `path`.
void write_game_like(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  GameLike content(seed);
  std::string piece;
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
    content.next(piece, take);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    left -= take;
  }
  if (!out) die("could not write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : need(vn_sys::temp_folder(), "the temporary folder");
  const fs::path work = base / ("publish-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  const fs::path build = work / "build";
  const fs::path site = work / "site";
  const fs::path packed = work / "packed";

  std::vector<fs::path> files;
  std::uint64_t bytes = 0;
  const auto add = [&](const std::string& name, std::uint64_t size, std::uint64_t seed) {
    write_game_like(build / name, size, seed);
    files.push_back(build / name);
    bytes += size;
  };
  add("Game.exe", 96ull << 20, 1);
  for (int i = 0; i < 100; ++i) add("data/" + std::to_string(i) + ".pak", 2ull << 20, 100 + i);

  // The standard tool's side: one script, made beforehand, untimed.
  const fs::path script = work / "pigz.sh";
  {
    std::ofstream out(script);
    out << "set -e\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "pigz -9 -z -c " << quoted(files[i]) << " > " << quoted(packed / (std::to_string(i) + ".zz")) << "\n";
    }
  }
  std::printf("%s\nbuild: %zu files, %.1f MB of game-like content\n", load_average().c_str(), files.size(),
              static_cast<double>(bytes) / 1e6);

  int number = 0;
  const auto [publish_s, pigz_s] = best_of_turns(
      kTurns,
      [&] {
        run(quoted(VARNEL_PUBLISH_EXE) + " " + quoted(build) + " " + quoted(site) + " --version 1.0." +
            std::to_string(++number) + " --build bench --game Game.exe > /dev/null");
      },
      [&] { run("sh " + quoted(script)); },
      [&] {
        fs::remove_all(site);
        fs::remove_all(packed);
        fs::create_directories(packed);
        run("sync");
      });
  std::printf("publish of the build %.2f s; pigz -9 -z of the same files %.2f s; ratio %.2f (target at most 1.1)\n",
              publish_s, pigz_s, publish_s / pigz_s);
  std::printf("%s\n", load_average().c_str());
  fs::remove_all(work);
  return 0;
}
