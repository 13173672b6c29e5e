// Update runs in a process of their own, killed at random moments: whatever
// moment the kill comes, install.json names only whole versions, the versions
// it names keep every file as it was, and the next run finishes the job.
//
// VARNEL_KILL_ROUNDS sets the number of rounds, VARNEL_KILL_SEED replays the
// rounds of a failure (the seed is printed first).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sys/env.h"
#include "sys/file_testing.h"
#include "sys/process.h"
#include "testsite.h"
#include "update/chunks/chunked_build_testing.h"
#include "update/stage_testing.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using namespace vn_update::testing;
using Clock = std::chrono::steady_clock;

std::uint64_t env_number(std::string_view name, std::uint64_t fallback) {
  const auto value = vn_sys::env_var(name);
  if (!value) return fallback;
  return std::stoull(vn_sys::to_utf8_lossy(*value));
}

// One build of the game: its files and manifest.
struct Build {
  Files files;
  Manifest manifest;
  fs::path manifest_file;
};

class KilledUpdates : public ::testing::Test {
 protected:
  KilledUpdates() {
    // Objects that do not pack smaller, so that a run spends its time on
    // the network, unpacking and staging; the second build keeps most
    // files of the first. The second is of format 2: an update builds its
    // patched part4 from chunks, kept and fetched.
    for (int i = 0; i < 6; ++i) {
      first.files["data/part" + std::to_string(i) + ".pak"] = noise(512 * 1024, 1000 + i);
    }
    second.files = first.files;
    std::string& patched = second.files["data/part4.pak"];
    patched.replace(100'000, 5'000, noise(5'000, 2004));
    patched.insert(300'000, noise(20'000, 2014));
    second.files["data/part5.pak"] = noise(300 * 1024, 2005);
    second.files["data/extra.pak"] = noise(400 * 1024, 2006);
    first.manifest = manifest_of("1.0.0", "b1", first.files);
    const ChunkedBuild chunked("1.1.0", "b2", second.files, 256 * 1024);
    second.manifest = chunked.manifest;
    chunked.serve_chunks(site);
    for (Build* build : {&first, &second}) {
      build->manifest_file = work.path() / (version_name(build->manifest) + ".json");
      write_file(build->manifest_file, write_manifest(build->manifest));
      for (const auto& [path, content] : build->files) {
        site.serve("/game/objects/" + sha256_of(content) + ".bin", pack(content));
      }
    }
  }

  vn_sys::Process start(const fs::path& root, const Build& to) const {
    vn_sys::Command command;
    command.program = VARNEL_UPDATER;
    command.os_arg(root.native())
        .arg(site.url("/"))
        .os_arg(to.manifest_file.native());
    auto process = vn_sys::Process::start(command);
    EXPECT_TRUE(process) << (process ? "" : process.error().text());
    return process ? std::move(*process) : vn_sys::Process{};
  }

  // A whole run; its exit code.
  std::uint32_t run(const fs::path& root, const Build& to) const {
    auto process = start(root, to);
    if (!process.is_open()) return 255;
    const auto code = process.wait(60s);
    EXPECT_TRUE(code && *code) << "the updater did not end within 60 s";
    if (!code || !*code) {
      (void)process.kill();
      (void)process.wait();
      return 255;
    }
    return **code;
  }

  void expect_sound(const fs::path& root) const {
    expect_only_whole_versions(root, {first.manifest, second.manifest});
  }

  vn_sys::testing::TempFolder work;
  vn_test::TestSite site = vn_test::TestSite::start();
  Build first;
  Build second;
};

TEST_F(KilledUpdates, LeaveOnlyWholeVersionsAndTheNextRunFinishes) {
  const std::uint64_t rounds = env_number("VARNEL_KILL_ROUNDS", VARNEL_KILL_ROUNDS_DEFAULT);
  const auto seed = static_cast<std::uint32_t>(env_number("VARNEL_KILL_SEED", std::random_device{}()));
  std::printf("killed updates: %llu rounds, VARNEL_KILL_SEED=%u\n",
              static_cast<unsigned long long>(rounds), seed);
  std::fflush(stdout);
  std::mt19937 random(seed);

  // Even rounds install the second build into an empty folder, odd rounds
  // update the first build to it; each takes the time of an untouched run.
  auto prepare = [&](const fs::path& root, std::uint64_t round) {
    if (round % 2 == 1) {
      install(root, first.manifest, first.files);
      set_state(root, InstallState{.current = version_name(first.manifest)});
    }
  };
  std::array<Clock::duration, 2> typical{};
  for (std::uint64_t kind = 0; kind < 2; ++kind) {
    const vn_sys::testing::TempFolder root;
    prepare(root.path(), kind);
    const auto began = Clock::now();
    ASSERT_EQ(run(root.path(), second), 0u);
    typical[kind] = Clock::now() - began;
    expect_files_right(root.path(), second.manifest);
    std::printf("an untouched %s takes %lld ms\n", kind == 0 ? "install" : "update",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(typical[kind]).count()));
  }
  // The install fetched the patched pack whole, the update from chunks.
  const std::string patched_pack = "/game/objects/" + sha256_of(second.files["data/part4.pak"]) + ".bin";
  EXPECT_EQ(std::ranges::count_if(site.requests(), [&](const auto& r) { return r.target() == patched_pack; }), 1);

  std::uint64_t finished_first = 0;
  for (std::uint64_t round = 0; round < rounds; ++round) {
    const vn_sys::testing::TempFolder root;
    prepare(root.path(), round);
    std::uniform_int_distribution<std::int64_t> pick(
        0, std::chrono::duration_cast<std::chrono::microseconds>(typical[round % 2]).count());
    const auto delay = std::chrono::microseconds(pick(random));
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay.count()) +
                 " us, VARNEL_KILL_SEED=" + std::to_string(seed));

    auto process = start(root.path(), second);
    ASSERT_TRUE(process.is_open());
    const auto code = process.wait(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    ASSERT_TRUE(code);
    if (*code) {
      EXPECT_EQ(**code, 0u) << "the updater failed before the kill";
      ++finished_first;
    } else {
      ASSERT_TRUE(process.kill());
      ASSERT_TRUE(process.wait());
    }
    expect_sound(root.path());
    if (HasFatalFailure()) return;

    // The next run takes over the dead run's lock and what it downloaded.
    ASSERT_EQ(run(root.path(), second), 0u);
    expect_sound(root.path());
    expect_files_right(root.path(), second.manifest);
    EXPECT_EQ(read_install_state(root.path()).current, version_name(second.manifest));
    if (HasFailure()) return;
  }
  std::printf("%llu of %llu runs ended before their kill\n", static_cast<unsigned long long>(finished_first),
              static_cast<unsigned long long>(rounds));
}

}  // namespace
}  // namespace vn_update
