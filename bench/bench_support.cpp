/*
 * Makes the benchmarks' inputs, times their jobs, and runs nginx and child processes for them.
 * Content comes from GameLike, whose single word of state moves on with each step, so the same
 * seed and the same sequence of calls give the same bytes. publish hashes and packs that content
 * in one pass and returns the entries that manifest_of sorts and checks. A failure that is checked
 * ends in die, while run_child hands the child's exit code back for its caller to judge.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "sys/env.h"
#include "sys/file.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "update/version.h"

// POSIX leaves this declaration to the program; run_child passes it on, so a child gets this
// process's environment.
extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

ScratchFolder::ScratchFolder(int argc, char** argv, const std::string& name) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : need(vn_sys::temp_folder(), "the temporary folder");
  // The process id keeps two runs at once apart. An ended run may have had the same id, so the
  // folder is cleared before it is made.
  path_ = base / ("varnel-" + name + "-" + std::to_string(vn_sys::current_process_id()));
  (void)vn_sys::remove_tree(path_);
  need(vn_sys::create_folders(path_), "create the bench folder");
}

ScratchFolder::~ScratchFolder() { (void)vn_sys::remove_tree(path_); }

void run(const std::string& command) {
  // std::system returns the shell's wait status, which is 0 just when the command exited with 0.
  if (std::system(command.c_str()) != 0) die("failed: " + command);
}

double time_of(const std::function<void()>& job) {
  const auto start = Clock::now();
  job();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::pair<double, double> best_of_turns(int turns, const std::function<void()>& a,
                                        const std::function<void()>& b,
                                        const std::function<void()>& prepare) {
  // Larger than a real time, so the first turn replaces it; with no turns it is returned as it
  // stands.
  double best_a = 1e30;
  double best_b = 1e30;
  for (int i = 0; i < turns; ++i) {
    // The default `prepare` is an empty std::function, and calling that would throw. It runs once
    // a turn, not between the jobs, so `b` finds whatever `a` left behind.
    if (prepare) prepare();
    best_a = std::min(best_a, time_of(a));
    best_b = std::min(best_b, time_of(b));
  }
  return {best_a, best_b};
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  // With an even count this is the upper of the two middle values: index 2 of 4.
  return times[times.size() / 2];
}

double mb_per_s(std::uint64_t bytes, double seconds) {
  // Decimal megabytes, not MiB: 268435456 bytes in 0.5 s give about 537 MB/s.
  return static_cast<double>(bytes) / 1e6 / seconds;
}

void GameLike::next(std::string& piece, std::size_t size) {
  static const char* const kWords[] = {"texture ", "mesh ", "vertex ", "0.125 ",
                                       "bone ",    "anim ", "shader ", "\x01\x02\x03\x04"};
  piece.clear();
  while (piece.size() < size) {
    step();
    // About one step in eight adds the eight raw bytes of the state; the others add a word chosen
    // by bits 8 to 10, clear of the three bits tested here.
    if ((state_ & 7) == 0) {
      for (int k = 0; k < 8; ++k) piece.push_back(static_cast<char>(state_ >> (8 * k)));
    } else {
      piece += kWords[(state_ >> 8) & 7];
    }
  }
  // The last word may overshoot. What is cut off is not carried into the next piece, so the
  // content depends on the piece sizes as well as the seed.
  piece.resize(size);
}

void GameLike::next_noise(std::string& piece, std::size_t size) {
  // Rounded up to whole 8-byte words so that memcpy stays inside the string: 13 becomes 16, two
  // words are written, and the last resize cuts back to 13.
  piece.resize((size + 7) / 8 * 8);
  for (std::size_t at = 0; at < piece.size(); at += 8) {
    const std::uint64_t word = step();
    std::memcpy(piece.data() + at, &word, 8);
  }
  piece.resize(size);
}

// A xorshift generator: quick and repeatable. A state of zero would stay zero for good, which the
// constructor's + 1 prevents for seed 0.
std::uint64_t GameLike::step() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return state_;
}

vn_update::FileEntry publish(const std::string& path, std::uint64_t size, std::uint64_t seed,
                             const std::function<fs::path(const std::string& sha256)>& object_of,
                             Content kind) {
  // The object's name is its hash, known only after the last byte, so the data goes to a temporary
  // name first. The made-up hash serves just to learn the folder. Calls that share a folder must
  // not overlap, as they would write the same temporary file.
  const fs::path temp = object_of("publishing").parent_path() / "publishing.tmp";
  need(vn_sys::create_folders(temp.parent_path()), "create the objects' folder");
  auto object = need(vn_sys::File::open(temp, vn_sys::Access::Write,
                                        vn_sys::Disposition::CreateAlways, vn_sys::ShareRead),
                     "create object");
  z_stream stream{};
  // Level 1 keeps the set-up short; only unpacking is measured.
  if (deflateInit(&stream, 1) != Z_OK) die("deflateInit failed");
  GameLike content(seed);
  vn_sys::Sha256 digest;
  std::string piece;
  std::string packed(1 << 20, '\0');
  std::uint64_t packed_size = 0;
  for (std::uint64_t done = 0;;) {
    // Pieces of at most 1 MiB keep memory flat: 2.5 MiB is taken as 1, 1 and 0.5. A size of 0
    // still makes one pass, which writes a valid empty stream.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 20));
    if (kind == Content::Noise) {
      content.next_noise(piece, take);
    } else {
      content.next(piece, take);
    }
    // The hash covers the unpacked content, not the object's bytes.
    digest.update(piece);
    done += take;
    stream.next_in = reinterpret_cast<Bytef*>(piece.data());
    stream.avail_in = static_cast<uInt>(piece.size());
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(packed.data());
      stream.avail_out = static_cast<uInt>(packed.size());
      status = deflate(&stream, flush);
      const std::size_t made = packed.size() - stream.avail_out;
      need(object.write_all(packed.data(), made), "write object");
      // A full output buffer may mean that more is waiting, so deflate is called again until it
      // leaves room; by then it has used up the whole piece.
      packed_size += made;
    } while (stream.avail_out == 0);
    if (flush == Z_FINISH) {
      if (status != Z_STREAM_END) die("deflate did not finish");
      break;
    }
  }
  deflateEnd(&stream);
  // As a finished download is: nothing of it is left for the system to
  // write while the timings run.
  need(object.flush_to_disk(), "flush object");
  object.close();
  vn_update::FileEntry entry{path, size, vn_update::to_hex(digest.finish()), packed_size};
  need(vn_sys::rename_replace(temp, object_of(entry.sha256)), "name object");
  return entry;
}

vn_update::Manifest manifest_of(const std::string& version, std::vector<vn_update::FileEntry> files) {
  vn_update::Manifest manifest;
  manifest.version = version;
  manifest.build = "bench";
  manifest.game = "Game.exe";
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  manifest.files = std::move(files);
  if (const auto fault = validate_manifest(manifest)) die("manifest: " + fault->text());
  return manifest;
}

fs::path put_whole_version(const fs::path& root, const std::string& game) {
  vn_update::Manifest version;
  version.version = "1.0";
  version.build = "start";
  version.game = "Game.exe";
  uLongf packed_size = compressBound(static_cast<uLong>(game.size()));
  std::string packed(packed_size, '\0');
  // packed_size goes in as the buffer's capacity and comes out as the real packed size. Only that
  // size is kept, for the manifest; the packed bytes are dropped.
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
               reinterpret_cast<const Bytef*>(game.data()), static_cast<uLong>(game.size())) != Z_OK) {
    die("could not pack the game");
  }
  version.files.push_back(vn_update::FileEntry{"Game.exe", game.size(),
                                               vn_update::to_hex(vn_sys::Sha256::of(game)), packed_size});
  const fs::path folder = vn_update::version_dir(root, vn_update::version_name(version));
  fs::create_directories(folder);
  const auto write = [](const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) die("could not write " + path.string());
  };
  write(folder / "Game.exe", game);
  // A newly written file has no execute permission, and the game must be startable.
  fs::permissions(folder / "Game.exe", fs::perms::owner_exec, fs::perm_options::add);
  write(folder / "manifest.json", vn_update::write_manifest(version));
  // Written last, so the state names this version only once its files are in place.
  need(vn_update::write_install_state(root, vn_update::InstallState{.current = vn_update::version_name(version)}),
       "install.json");
  return folder / "Game.exe";
}

std::vector<std::pair<std::string, std::uint64_t>> game_sizes() {
  constexpr std::size_t kFiles = 500;
  constexpr std::uint64_t kTotal = 1024ull * 1024 * 1024;
  std::map<std::string, std::uint64_t> sizes;
  sizes["data/large.pak"] = vn_update::k_max_file_bytes;
  sizes["Game.exe"] = 4 * 1024 * 1024;
  // An even share of what the two fixed files leave: 801112064 / 498 = 1608658 bytes.
  const std::uint64_t share = (kTotal - sizes["data/large.pak"] - sizes["Game.exe"]) / (kFiles - 2);
  for (std::size_t i = 0; i < kFiles - 2; ++i) {
    // Sizes spread from a fifth to nine fifths of the share, averaging about one share. As 37 and
    // 100 have no common factor, 100 files in a row get 100 different steps: file0 has 321731
    // bytes, file27 the most, 2895583. install_bench looks up data/5/file250.dat by name, so the
    // naming must stay in step with it.
    sizes["data/" + std::to_string(i / 50) + "/file" + std::to_string(i) + ".dat"] =
        share / 5 + (share * 8 / 5) * ((i * 37) % 100) / 99;
  }
  return {sizes.begin(), sizes.end()};
}

Nginx::Nginx(const fs::path& folder, const fs::path& root, int port) : prefix_(folder / "nginx") {
  fs::create_directories(prefix_ / "logs");
  std::ofstream conf(prefix_ / "nginx.conf");
  conf << "worker_processes 1;\npid " << (prefix_ / "nginx.pid").string() << ";\n"
       << "error_log " << (prefix_ / "logs/error.log").string() << ";\n"
       << "events { worker_connections 64; }\n"
       << "http {\n  access_log off;\n  sendfile on;\n"
       << "  client_body_temp_path " << prefix_.string() << "/body;\n"
       << "  proxy_temp_path " << prefix_.string() << "/proxy;\n"
       << "  fastcgi_temp_path " << prefix_.string() << "/fastcgi;\n"
       << "  uwsgi_temp_path " << prefix_.string() << "/uwsgi;\n"
       << "  scgi_temp_path " << prefix_.string() << "/scgi;\n"
       << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string()
       << ";\n  }\n}\n";
  // Closing writes out the buffered text before nginx reads it. nginx puts itself in the
  // background by default, so the command returns while the server stays up.
  conf.close();
  run("nginx -q -p " + prefix_.string() + " -c " + (prefix_ / "nginx.conf").string());
}

// The stop command reads the same configuration to find the pid file, so the folder must outlive
// this object.
Nginx::~Nginx() {
  (void)std::system(("nginx -q -p " + prefix_.string() + " -c " +
                     (prefix_ / "nginx.conf").string() + " -s stop 2>/dev/null")
                        .c_str());
  // The signal is sent; nginx removes its pid file when it has ended.
  for (int i = 0; i < 100 && fs::exists(prefix_ / "nginx.pid"); ++i) {
    // Up to 100 waits of 20 ms, about 2 seconds, and then it gives up without an error.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ChildRun run_child(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // These point into the caller's strings, which outlive the call.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ChildRun result;
  const auto start = Clock::now();
  // What it prints (the launcher's quiet lines) would drown the figures.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so the first argument must be a path to the program. It
  // returns the error number itself.
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) die("could not start " + arguments[0]);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this child, whereas RUSAGE_CHILDREN would give the largest peak
  // among the children waited for so far.
  if (wait4(pid, &status, 0, &usage) != pid) die("could not wait for " + arguments[0]);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.peak_kib = usage.ru_maxrss;  // KiB on Linux
  // A child ended by a signal has no exit code and is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

long own_peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // A high-water mark that does not fall when memory is freed, so two readings differ only by
  // growth past the earlier peak.
  return usage.ru_maxrss;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) die("could not write " + path.string());
}

std::string game_like_pack(GameLike& content) {
  constexpr std::size_t kKiB = 1024;
  std::string file;
  file.reserve(vn_update::k_max_file_bytes);
  std::string piece;
  // 256 MiB takes 4096 rounds of 64 KiB and ends exactly on the limit.
  while (file.size() < vn_update::k_max_file_bytes) {
    content.next_noise(piece, 24 * kKiB);
    file += piece;
    file.append(40 * kKiB, '\0');
  }
  return file;
}

std::string patched_pack(const std::string& old_file, GameLike& content) {
  constexpr std::size_t kKiB = 1024;
  std::string file = old_file;
  std::string piece;
  // Ten places, none on a 4 KiB boundary, away from the other edits.
  for (int k = 0; k < 10; ++k) {
    content.next_noise(piece, 256 * kKiB);
    // The places lie near the odd twentieths of the file (5 %, 15 % up to 95 %), so the edits at
    // 40 % and 70 % fall between them. For 256 MiB the first is 13421772 + 123 = 13421895, which
    // is 3399 past a 4 KiB boundary.
    const std::uint64_t at = (2 * k + 1) * (file.size() / 20) + 777 * k + 123;
    file.replace(at, piece.size(), piece);
  }
  content.next_noise(piece, 64 * kKiB);
  file.insert(file.size() * 2 / 5, piece);
  // Measured on the file already lengthened by the insertion; removing as much as was inserted
  // brings it back to the old size.
  file.erase(file.size() * 7 / 10, 64 * kKiB);
  return file;
}

}  // namespace bench
