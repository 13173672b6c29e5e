// The Windows build's start road under Wine, beside Wine starting a trivial
// program: the root's own Varnel.exe, as a player's shortcut starts it, on a
// whole version whose game is that trivial program. Under Wine most of the
// time is Wine starting two programs, so the launcher's own part is printed
// too, from its log: the moment it started the game.
//
// Usage: wine_start_bench WINE VARNEL_EXE TRIVIAL_EXE [folder]
// (a persistent wineserver should be running: scripts/bench.sh starts one).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int kStarts = 11;

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("could not read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// When the last run of the launcher started the game, by its own clock
// ("[    0.017s] INFO  starting ..."), in seconds.
double last_game_start(const fs::path& log) {
  const std::string text = read_whole(log);
  const auto line = text.rfind("s] INFO  starting ");
  const auto open = line == std::string::npos ? line : text.rfind('[', line);
  if (open == std::string::npos) die("no game start in " + log.string());
  return std::stod(text.substr(open + 1, line - open - 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) die("usage: wine_start_bench WINE VARNEL_EXE TRIVIAL_EXE [folder]");
  const std::string wine = argv[1];
  const fs::path folder = fs::path(argc == 5 ? argv[4] : fs::temp_directory_path()) / "varnel-wine-start";
  fs::remove_all(folder);
  const fs::path root = folder / "root";
  const fs::path trivial = folder / "trivial.exe";
  fs::create_directories(folder);
  fs::copy_file(argv[3], trivial);
  put_whole_version(root, read_whole(trivial));
  fs::copy_file(argv[2], root / "Varnel.exe");

  // Nothing listens on port 1: the start road does not need the website.
  const std::vector<std::string> start{wine, (root / "Varnel.exe").string(), "--quiet", "--root",
                                       root.string(), "--base", "http://127.0.0.1:1/"};
  if (run_child(start).exit_code != 0) die("the launcher's first start failed");
  std::vector<double> starts, trivials, own;
  for (int i = 0; i < kStarts; ++i) {
    const ChildRun launched = run_child(start);
    if (launched.exit_code != 0) die("the launcher ended with " + std::to_string(launched.exit_code));
    starts.push_back(launched.seconds);
    own.push_back(last_game_start(root / "logs" / "launcher.log"));
    trivials.push_back(run_child({wine, trivial.string()}).seconds);
  }
  std::printf("6. start road under Wine: launcher to the trivial program's end %.0f ms beside "
              "`wine` starting that program %.0f ms; the launcher started it %.0f ms after its own "
              "start (medians of %d)\n",
              median(starts) * 1000, median(trivials) * 1000, median(own) * 1000, kStarts);
  fs::remove_all(folder);
  return 0;
}
