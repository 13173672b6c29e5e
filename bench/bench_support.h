// What the benchmarks share: failing loudly, timing two jobs in turns,
// game-like content packed as the website publishes it, nginx on 127.0.0.1
// and child processes with their time and peak memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "update/manifest.h"

namespace bench {

namespace fs = std::filesystem;

// Says what failed on standard error and ends the benchmark.
[[noreturn]] void die(const std::string& what);

template <class T, class E>
T need(std::expected<T, E> value, const char* what) {
  if (!value) die(std::string(what) + ": " + value.error().text());
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// A folder of the run's own, "varnel-{name}-{pid}" in the folder given as
// the first argument or in the temporary folder, made empty at the start
// and removed at the end.
class ScratchFolder {
 public:
  ScratchFolder(int argc, char** argv, const std::string& name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a shell command; a failure ends the benchmark.
void run(const std::string& command);

double time_of(const std::function<void()>& job);

// The best times of two jobs run in turns, so that other work on the
// machine weighs on both alike; `prepare` runs untimed before each turn.
std::pair<double, double> best_of_turns(int turns, const std::function<void()>& a,
                                        const std::function<void()>& b,
                                        const std::function<void()>& prepare = {});

// The path in single quotes, for a shell script.
std::string quoted(const fs::path& path);

// Writes the whole file, making the folders above it.
void write_text(const fs::path& path, std::string_view text);

// The middle one of `times` (not empty).
double median(std::vector<double> times);

double mb_per_s(std::uint64_t bytes, double seconds);

// Content that packs to about a third, like game data: common words with
// runs of random bytes between them, made a piece at a time.
class GameLike {
 public:
  explicit GameLike(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  void next(std::string& piece, std::size_t size);
  // Random bytes only, which no packer shrinks.
  void next_noise(std::string& piece, std::size_t size);

 private:
  std::uint64_t step();
  std::uint64_t state_;
};

// The patch case of the chunk and patch benchmarks: a file of the
// manifest's largest size (256 MiB) of game-like data, each 64 KiB 24 KiB
// of random bytes and 40 KiB of zeros (it packs to about 2.6 times
// smaller), and a patched copy of it: ten 256 KiB regions rewritten with
// random bytes, 64 KiB of random bytes inserted at 40 % and 64 KiB removed
// at 70 %.
std::string game_like_pack(GameLike& content);
std::string patched_pack(const std::string& old_file, GameLike& content);

// What the files of a published build hold.
enum class Content {
  GameLike,  // packs to about a third
  Noise,     // does not pack: an object is as large as its file
};

// Packs `size` bytes of content as a zlib stream into the file that
// `object_of` names from the content's SHA-256, flushed to the disk; gives
// the manifest entry for `path`.
vn_update::FileEntry publish(const std::string& path, std::uint64_t size, std::uint64_t seed,
                             const std::function<fs::path(const std::string& sha256)>& object_of,
                             Content kind = Content::GameLike);

// A manifest of version `version` with these files (sorted here).
vn_update::Manifest manifest_of(const std::string& version, std::vector<vn_update::FileEntry> files);

// Makes `game` (the bytes of a program) the only file of a whole version
// 1.0-start under `root` and that version the current one, as a finished
// install leaves it; gives the game's path in the version's folder.
fs::path put_whole_version(const fs::path& root, const std::string& game);

// 500 files in 1 GiB, one of them (data/large.pak) of 256 MiB, the manifest's
// largest: the sizes of a game as the benchmarks install and stage it.
std::vector<std::pair<std::string, std::uint64_t>> game_sizes();

// nginx with a configuration of its own, serving `root` on 127.0.0.1:`port`
// until it goes out of scope.
class Nginx {
 public:
  Nginx(const fs::path& folder, const fs::path& root, int port);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

 private:
  fs::path prefix_;
};

// A program run to its end, its standard output dropped: how long it took,
// its peak resident memory and its exit code.
struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;
  int exit_code = -1;
};
ChildRun run_child(const std::vector<std::string>& arguments);

// The peak resident memory of this process so far.
long own_peak_kib();

// The machine's load averages over 1, 5 and 15 minutes, as the system
// shows them.
std::string load_average();

}  // namespace bench
