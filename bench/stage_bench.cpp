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
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "bench_support.h"
#include "sys/env.h"
#include "sys/file.h"
#include "update/hash.h"
#include "update/manifest.h"
#include "update/stage.h"
#include "update/store.h"
#include "update/unpack.h"
#include "update/version.h"

namespace {

using namespace bench;
using namespace vn_update;

constexpr std::uint64_t kLargest = k_max_file_bytes;
constexpr int kRuns = 3;

long peak_mib() { return own_peak_kib() / 1024; }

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
  return [command] { run(command); };
}

}  // namespace

int main(int argc, char** argv) {
  const ScratchFolder scratch(argc, argv, "stage-bench");
  const fs::path& root = scratch.path();

  // Version 1.0: one file of 256 MiB, Game.exe, and 498 files of 0.3 to
  // 2.8 MiB sharing the rest of 1 GiB.
  const auto start = std::chrono::steady_clock::now();
  const auto into_downloads = [&](const std::string& sha) { return object_path(root, sha); };
  std::vector<FileEntry> files;
  std::uint64_t total = 0;
  std::uint64_t packed_total = 0;
  std::uint64_t seed = 0;
  for (const auto& [path, size] : game_sizes()) {
    files.push_back(publish(path, size, ++seed, into_downloads));
    total += size;
    packed_total += files.back().packed;
  }
  const Manifest v1 = manifest_of("1.0", files);
  std::printf("version 1.0: %zu files, %.0f MiB, %.0f MiB packed (made in %.1f s)\n",
              v1.files.size(), total / 1048576.0, packed_total / 1048576.0,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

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
  *changed = publish(changed->path, changed->bytes, 999'999, into_downloads);
  const Manifest v2 = manifest_of("1.1", next);
  const UpdatePlan plan = plan_update(root, v2);
  std::vector<fs::path> reused;
  for (const auto& item : plan.reuse) reused.push_back(item.source);
  const auto [stage_time, openssl_time] = best_of_turns(
      kRuns,
      [&] { stage_or_die(root, v2, plan); }, openssl_dgst(reused),
      [&] { (void)remove_version_dir(version_dir(root, version_name(v2))); });
  std::printf("update: staged (%zu reused, %zu unpacked, %.0f MiB) in %.3f s; openssl dgst -sha256 "
              "over the reused files: %.3f s; ratio %.2f (target at most 1.3)\n",
              plan.reuse.size(), plan.fetch.size(), plan.bytes_reused / 1048576.0, stage_time,
              openssl_time, stage_time / openssl_time);

  const fs::path large = version_dir(root, version_name(v1)) / "data" / "large.pak";
  const auto [hash_time, openssl_large] =
      best_of_turns(kRuns, [&] { need(hash_file(large), "hash_file"); }, openssl_dgst({large}));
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
      kRuns,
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
