// Helpers for tests of staging: builds of the game made up in the test, with
// their manifests, their packed objects in downloads, and installed version
// folders.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sys/file.h"
#include "sys/file_testing.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/manifest.h"
#include "update/stage.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "update/version.h"

namespace vn_update::testing {

// Path to content, in the manifest's order (byte order of the paths).
using Files = std::map<std::string, std::string>;

inline std::string sha256_of(std::string_view content) {
  return to_hex(vn_sys::Sha256::of(content));
}

// The zlib stream of the content, as the website publishes it.
inline std::string pack(std::string_view content, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::string packed(size, '\0');
  const int status = compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                               reinterpret_cast<const Bytef*>(content.data()),
                               static_cast<uLong>(content.size()), level);
  EXPECT_EQ(status, Z_OK);
  packed.resize(size);
  return packed;
}

// Where the website serves the object of this content.
inline std::string object_target(const std::string& content) {
  return "/game/objects/" + sha256_of(content) + ".bin";
}

// Tests make the same entries again and again; packing each content once
// keeps the tests of a thousand files quick.
inline FileEntry entry_of(const std::string& path, const std::string& content) {
  static std::map<std::string, std::pair<std::string, std::uint64_t>> known;
  auto at = known.find(content);
  if (at == known.end()) {
    at = known.emplace(content, std::pair(sha256_of(content), pack(content).size())).first;
  }
  return FileEntry{path, content.size(), at->second.first, at->second.second};
}

// A manifest of these files, not yet held to the rules (a build too large
// for one document gets its pages next); the game is Game.exe, added when
// missing.
inline Manifest unchecked_manifest_of(const std::string& version, const std::string& build, Files& files) {
  if (!files.contains("Game.exe")) files["Game.exe"] = "MZ the game";
  Manifest manifest;
  manifest.version = version;
  manifest.build = build;
  manifest.game = "Game.exe";
  for (const auto& [path, content] : files) manifest.files.push_back(entry_of(path, content));
  return manifest;
}

// The same, held to the rules.
inline Manifest manifest_of(const std::string& version, const std::string& build, Files& files) {
  Manifest manifest = unchecked_manifest_of(version, build, files);
  EXPECT_FALSE(validate_manifest(manifest).has_value());
  return manifest;
}

// Bytes that do not pack smaller, so that an object is large enough to be
// cut in the middle; another seed gives other bytes.
inline std::string noise(std::size_t size, std::uint32_t seed = 12345) {
  std::string out(size, '\0');
  std::uint32_t x = seed;
  for (auto& c : out) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

inline void write_file(const fs::path& path, std::string_view content) {
  ASSERT_TRUE(vn_sys::create_folders(path.parent_path()));
  vn_sys::testing::write_text(path, content);
}

inline std::string read_text(const fs::path& path) {
  const auto bytes = vn_sys::read_file(path);
  EXPECT_TRUE(bytes) << vn_sys::path_text(path);
  return bytes.value_or("");
}

inline bool is_there(const fs::path& path) { return vn_sys::file_info(path).has_value(); }

// Puts the objects of these files into downloads, as a finished download would.
inline void publish(const fs::path& root, const Files& files) {
  for (const auto& [path, content] : files) {
    write_file(object_path(root, sha256_of(content)), pack(content));
  }
}

// A version folder as staging leaves it: the files and manifest.json.
inline void install(const fs::path& root, const Manifest& manifest, const Files& files) {
  const fs::path folder = version_dir(root, version_name(manifest));
  for (const auto& [path, content] : files) {
    write_file(stage_paths::in_folder(folder, path), content);
  }
  write_file(folder / "manifest.json", write_manifest(manifest));
}

// Every file of the installed version is in its folder with the right size
// and SHA-256.
inline void expect_files_right(const fs::path& root, const Manifest& manifest) {
  const fs::path folder = version_dir(root, version_name(manifest));
  for (const auto& file : manifest.files) {
    const auto bytes = vn_sys::read_file(stage_paths::in_folder(folder, file.path));
    ASSERT_TRUE(bytes) << version_name(manifest) << " lacks " << file.path;
    EXPECT_EQ(bytes->size(), file.bytes) << file.path;
    EXPECT_EQ(sha256_of(*bytes), file.sha256) << version_name(manifest) << ": " << file.path;
  }
}

// What a crash may leave: install.json, when there is one, reads, and every
// version it names is one of `known`, whole, with every file right.
inline void expect_only_whole_versions(const fs::path& root, const std::vector<Manifest>& known) {
  const fs::path state_file = state_path(root);
  if (!is_there(state_file)) return;
  const auto parsed = parse_install_state(read_text(state_file));
  ASSERT_TRUE(parsed) << "install.json does not read: " << parsed.error();
  for (const auto& name : {parsed->current, parsed->previous, parsed->pending_check}) {
    if (!name) continue;
    const auto manifest = std::find_if(known.begin(), known.end(), [&](const Manifest& m) {
      return version_name(m) == *name;
    });
    ASSERT_NE(manifest, known.end()) << "install.json names " << *name;
    EXPECT_TRUE(is_whole(root, *manifest)) << *name;
    expect_files_right(root, *manifest);
  }
}

inline void set_state(const fs::path& root, const InstallState& state) {
  ASSERT_TRUE(write_install_state(root, state));
}

inline ObjectOf objects_in(const fs::path& root) {
  return [root](const FileEntry& entry) { return object_path(root, entry.sha256); };
}

// Stages with the real links and no progress, expecting no failure.
inline StageOutcome stage(const fs::path& root, const Manifest& manifest, const UpdatePlan& plan) {
  auto outcome = stage_version(root, manifest, plan, objects_in(root), {});
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().text());
  return outcome ? std::move(*outcome) : StageOutcome{Staged{}};
}

inline std::vector<std::string> paths_of(const std::vector<FileEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  return paths;
}

inline std::vector<std::string> paths_of(const std::vector<ReuseItem>& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.entry.path);
  return paths;
}

}  // namespace vn_update::testing
