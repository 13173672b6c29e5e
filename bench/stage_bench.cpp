// How fast an update is staged, against what the machine can do at best:
//
//  - staging a version in which one file of 500 changed (about 1 GiB, so
//    499 files are hashed again and hard-linked) beside `openssl dgst
//    -sha256` over the same reused files;
//  - hash_file beside `openssl dgst -sha256` on one large file;
//  - unpacking every object of a first install beside plain zlib inflate of
//    the same objects (read and inflated, without the checks);
//  - the peak memory of the process, which staging alone sets: the version
//    is made in pieces, never a whole file at once.
//
// Each pair is timed in turns, best of several runs, so that other work on
// the machine weighs on both sides alike.
//
// Usage: stage_bench [folder]   (default: the temporary folder; about 2.5 GB
// of free space is needed there; everything is removed at the end).
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sys/env.h"
#include "sys/file.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/manifest.h"
#include "update/stage.h"
#include "update/store.h"
#include "update/unpack.h"
#include "update/version.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vn_update;

constexpr std::size_t kFiles = 500;
constexpr std::uint64_t kTotal = 1024ull * 1024 * 1024;
constexpr std::uint64_t kLargest = 256ull * 1024 * 1024;  // the manifest's limit for one file
constexpr int kRuns = 3;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "stage_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T, class E>
T need(std::expected<T, E> value, const char* what) {
  if (!value) die(std::string(what) + ": " + value.error().text());
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

double time_of(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best times of two jobs run in turns; `prepare` runs untimed before
// each run of `a`.
std::pair<double, double> best_of_turns(const std::function<void()>& a,
                                        const std::function<void()>& b,
                                        const std::function<void()>& prepare = {}) {
  double best_a = 1e30;
  double best_b = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    if (prepare) prepare();
    best_a = std::min(best_a, time_of(a));
    best_b = std::min(best_b, time_of(b));
  }
  return {best_a, best_b};
}

double mb_per_s(std::uint64_t bytes, double secs) { return static_cast<double>(bytes) / 1e6 / secs; }

long peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;  // KiB on Linux
}

// Content that packs to about a third, like game data: common words with
// runs of random bytes between them, made a piece at a time.
class GameLike {
 public:
  explicit GameLike(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  void next(std::string& piece, std::size_t size) {
    static const char* const kWords[] = {"texture ", "mesh ", "vertex ", "0.125 ",
                                         "bone ",    "anim ", "shader ", "\x01\x02\x03\x04"};
    piece.clear();
    while (piece.size() < size) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      if ((state_ & 7) == 0) {
        for (int k = 0; k < 8; ++k) piece.push_back(static_cast<char>(state_ >> (8 * k)));
      } else {
        piece += kWords[(state_ >> 8) & 7];
      }
    }
    piece.resize(size);
  }

 private:
  std::uint64_t state_;
};

// Publishes one file of game-like content: its object into downloads, named
// by its SHA-256 once that is known, and its entry for the manifest.
FileEntry publish(const fs::path& root, const std::string& path, std::uint64_t size,
                  std::uint64_t seed) {
  const fs::path temp = root / "downloads" / "publishing.tmp";
  need(vn_sys::create_folders(temp.parent_path()), "create downloads");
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
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 20));
    content.next(piece, take);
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
  FileEntry entry{path, size, to_hex(digest.finish()), packed_size};
  need(vn_sys::rename_replace(temp, object_path(root, entry.sha256)), "name object");
  return entry;
}

Manifest manifest_of(const std::string& version, std::vector<FileEntry> files) {
  Manifest manifest;
  manifest.version = version;
  manifest.build = "bench";
  manifest.game = "Game.exe";
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  manifest.files = std::move(files);
  if (const auto fault = validate_manifest(manifest)) die("manifest: " + fault->text());
  return manifest;
}

void stage_or_die(const fs::path& root, const Manifest& manifest, const UpdatePlan& plan) {
  const auto outcome = stage_version(
      root, manifest, plan, [&](const FileEntry& e) { return object_path(root, e.sha256); }, {});
  if (!outcome) die("staging: " + outcome.error().text());
  if (const auto* changed = std::get_if<ChangedOnDisk>(&*outcome)) die(changed->text());
  if (const auto* bad = std::get_if<ObjectNotWhole>(&*outcome)) die(bad->text());
}

std::function<void()> openssl_dgst(const std::vector<fs::path>& files) {
  std::string command = "openssl dgst -sha256";
  for (const auto& file : files) command += " '" + file.string() + "'";
  command += " >/dev/null";
  return [command] {
    if (std::system(command.c_str()) != 0) die("openssl dgst failed (is openssl installed?)");
  };
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : need(vn_sys::temp_folder(), "temp folder");
  const fs::path root = base / ("varnel-stage-bench-" + std::to_string(vn_sys::current_process_id()));
  (void)vn_sys::remove_tree(root);
  need(vn_sys::create_folders(root), "create the bench folder");
  struct Cleanup {
    fs::path root;
    ~Cleanup() { (void)vn_sys::remove_tree(root); }
  } cleanup{root};

  // Version 1.0: one file of 256 MiB, Game.exe, and 498 files of 0.3 to
  // 2.8 MiB sharing the rest of 1 GiB.
  auto start = Clock::now();
  std::map<std::string, std::uint64_t> sizes;
  sizes["data/large.pak"] = kLargest;
  sizes["Game.exe"] = 4 * 1024 * 1024;
  const std::uint64_t share = (kTotal - kLargest - sizes["Game.exe"]) / (kFiles - 2);
  for (std::size_t i = 0; i < kFiles - 2; ++i) {
    sizes["data/" + std::to_string(i / 50) + "/file" + std::to_string(i) + ".dat"] =
        share / 5 + (share * 8 / 5) * ((i * 37) % 100) / 99;
  }
  std::vector<FileEntry> files;
  std::uint64_t total = 0;
  std::uint64_t packed_total = 0;
  std::uint64_t seed = 0;
  for (const auto& [path, size] : sizes) {
    files.push_back(publish(root, path, size, ++seed));
    total += size;
    packed_total += files.back().packed;
  }
  const Manifest v1 = manifest_of("1.0", files);
  std::printf("version 1.0: %zu files, %.0f MiB, %.0f MiB packed (made in %.1f s)\n",
              v1.files.size(), total / 1048576.0, packed_total / 1048576.0,
              std::chrono::duration<double>(Clock::now() - start).count());

  const double install_time = time_of([&] {
    stage_or_die(root, v1, plan_update(root, v1));
    need(make_current(root, v1), "make current");
  });
  std::printf("first install: staged in %.2f s (every file unpacked, written and flushed)\n",
              install_time);

  // Version 1.1: one file of about 2 MiB changed.
  std::vector<FileEntry> next = v1.files;
  const auto changed = std::find_if(next.begin(), next.end(),
                                    [](const FileEntry& e) { return e.path == "data/5/file250.dat"; });
  *changed = publish(root, changed->path, changed->bytes, 999'999);
  const Manifest v2 = manifest_of("1.1", next);
  const UpdatePlan plan = plan_update(root, v2);
  std::vector<fs::path> reused;
  for (const auto& item : plan.reuse) reused.push_back(item.source);
  const auto [stage_time, openssl_time] = best_of_turns(
      [&] { stage_or_die(root, v2, plan); }, openssl_dgst(reused),
      [&] { (void)remove_version_dir(version_dir(root, version_name(v2))); });
  std::printf("update: staged (%zu reused, %zu unpacked, %.0f MiB) in %.3f s; openssl dgst -sha256 "
              "over the reused files: %.3f s; ratio %.2f (target at most 1.3)\n",
              plan.reuse.size(), plan.fetch.size(), plan.bytes_reused / 1048576.0, stage_time,
              openssl_time, stage_time / openssl_time);

  const fs::path large = version_dir(root, version_name(v1)) / "data" / "large.pak";
  const auto [hash_time, openssl_large] =
      best_of_turns([&] { need(hash_file(large), "hash_file"); }, openssl_dgst({large}));
  std::printf("hash_file on one %.0f MiB file: %.0f MB/s; openssl dgst -sha256: %.0f MB/s; "
              "ratio %.2f (target at least 0.9)\n",
              kLargest / 1048576.0, mb_per_s(kLargest, hash_time),
              mb_per_s(kLargest, openssl_large), openssl_large / hash_time);
  const long staging_peak = peak_mib();

  // Every object of version 1.0 unpacked, then read and inflated by zlib
  // alone. Each side makes its buffers once per run and keeps them for every
  // object: neither is spared touching fresh memory, neither pays it per
  // object.
  std::uint64_t most_packed = 0;
  for (const auto& file : v1.files) most_packed = std::max(most_packed, file.packed);
  const auto [unpack_time, inflate_time] = best_of_turns(
      [&] {
        Unpacker unpacker;
        for (const auto& file : v1.files) {
          need(unpacker.unpack_object(file, object_path(root, file.sha256), {}), "unpack");
        }
      },
      [&] {
        const auto in = std::make_unique_for_overwrite<std::uint8_t[]>(most_packed);
        const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(kLargest);
        for (const auto& file : v1.files) {
          auto object = need(vn_sys::File::open(object_path(root, file.sha256),
                                                vn_sys::Access::Read,
                                                vn_sys::Disposition::OpenExisting, vn_sys::ShareAll),
                             "open object");
          std::size_t got = 0;
          while (got < file.packed) {
            const std::size_t n = need(object.read(in.get() + got, file.packed - got), "read");
            if (n == 0) die("object cut short");
            got += n;
          }
          uLongf out_size = static_cast<uLongf>(file.bytes);
          if (uncompress(out.get(), &out_size, in.get(), static_cast<uLong>(file.packed)) != Z_OK) {
            die("uncompress failed");
          }
        }
      });
  std::printf("unpack of %zu objects (%.0f MiB): %.0f MB/s; plain zlib inflate: %.0f MB/s; "
              "ratio %.2f (target at least 0.9)\n",
              v1.files.size(), total / 1048576.0, mb_per_s(total, unpack_time),
              mb_per_s(total, inflate_time), inflate_time / unpack_time);
  std::printf("peak memory: %ld MiB through both stagings (largest file %.0f MiB, its object "
              "%.0f MiB); %ld MiB at the end, the plain inflate's buffers included\n",
              staging_peak, kLargest / 1048576.0,
              std::find_if(v1.files.begin(), v1.files.end(),
                           [](const FileEntry& e) { return e.path == "data/large.pak"; })
                      ->packed / 1048576.0,
              peak_mib());
  return 0;
}
