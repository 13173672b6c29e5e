// Planning and staging a version, making it current, rolling back and
// cleaning up.
//
// An update downloads only what is new: before downloading, plan_update
// finds every file of the new manifest that an installed version already
// holds (same SHA-256 and size); after downloading, stage_version builds the
// new version's folder from those files (hard links, or copies where the
// volume has none) and from the unpacked objects. The folder is built as
// versions\{name}.partial and gets its name only when whole, so a folder
// under a version name is always complete; folders are removed through a
// ".del" name for the same reason. install.json names a version only after
// its folder is complete (make_current).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sys/file.h"
#include "update/error.h"
#include "update/hash.h"
#include "update/chunks/chunk_list.h"
#include "update/manifest.h"
#include "update/unpack.h"

namespace vn_update {

namespace fs = std::filesystem;

// A file of the new manifest that an installed version already holds.
struct ReuseItem {
  FileEntry entry;
  fs::path source;  // the identical file in an installed version folder
  bool operator==(const ReuseItem&) const = default;
};

// Where an installed file holds the bytes of a chunk.
struct ChunkSource {
  fs::path file;
  std::uint64_t offset = 0;
  bool operator==(const ChunkSource&) const = default;
};

// One chunk of a file built from chunks, with the place in an installed
// file that had its bytes when the update was planned; without one, its
// object is fetched.
struct PlannedChunk {
  ChunkEntry chunk;
  std::optional<ChunkSource> local;
  bool operator==(const PlannedChunk&) const = default;
};

// A changed file that is built from its chunks, in order.
struct AssembleItem {
  FileEntry entry;
  std::vector<PlannedChunk> chunks;
  bool operator==(const AssembleItem&) const = default;
};

// Every file of a manifest is in exactly one of the three lists, each in
// the manifest's order.
struct UpdatePlan {
  std::vector<ReuseItem> reuse;
  std::vector<FileEntry> fetch;  // made from objects; entries may share a SHA-256
  std::vector<AssembleItem> assemble;  // made from chunks
  // `packed` of each distinct object to fetch, once: whole files and the
  // chunks without a local source.
  std::uint64_t packed_to_fetch = 0;
  std::uint64_t bytes_reused = 0;
  bool operator==(const UpdatePlan&) const = default;
};

// The version folder is complete.
struct Staged {
  fs::path folder;
};

// Reused files that no longer match their entries and whose objects are not
// downloaded: they are to be fetched (mark_changed) before staging again.
struct ChangedOnDisk {
  std::vector<FileEntry> files;
  // "changed on disk, to be fetched: {paths}"
  [[nodiscard]] std::string text() const;
};

// A file's chunks, each proved, did not make the file: its chunk list is
// wrong. The file is to be fetched whole (fetch_whole) before staging again.
struct ChunksNotTheFile {
  FileEntry entry;
  // "the chunks of {path} make another file: fetched whole"
  [[nodiscard]] std::string text() const;
};

// A downloaded object did not unpack to its file; it is to be fetched again.
struct ObjectNotWhole {
  FileEntry entry;
  fs::path object;
  UnpackFault reason;
  // "the object {object} of {path} {reason}"
  [[nodiscard]] std::string text() const;
};

// The cancel flag was seen set between two files.
struct StageCancelled {};

// What staging came to when it did not fail.
using StageOutcome = std::variant<Staged, ChangedOnDisk, ObjectNotWhole, ChunksNotTheFile, StageCancelled>;

// How a file came into the new folder, as the progress function hears it.
enum class Placement { Reused = 0, Unpacked = 1 };

// The object of a file (object_path in the install folder).
using ObjectOf = std::function<fs::path(const FileEntry& entry)>;
// Called once per file placed, on the staging thread, in the plan's order.
using StageProgress = std::function<void(const FileEntry& entry, Placement placement)>;
// Makes `link` a second name of `existing`.
using LinkFile = std::function<vn_sys::Result<void>(const fs::path& existing, const fs::path& link)>;

// What to reuse from the installed versions and what to fetch. Looks in the
// current version, the previous one, then every other version folder by
// name; folders that cannot be read offer nothing, so it cannot fail.
[[nodiscard]] UpdatePlan plan_update(const fs::path& root, const Manifest& manifest);

// Moves the listed files (matched by path) from reuse to fetch, keeps fetch
// in path order and computes both sums again. Entries of chunks (a chunk's
// object named with its file's path) move nothing: once fetched, staging
// takes their objects where the installed bytes changed.
void mark_changed(UpdatePlan& plan, const std::vector<FileEntry>& changed);

// Moves the file from assemble to fetch, to be made from its whole object.
void fetch_whole(UpdatePlan& plan, const FileEntry& entry);

// Computes packed_to_fetch and bytes_reused from the lists.
void sum_up(UpdatePlan& plan);

// Every object the plan needs from the website: the whole files', then the
// chunks' without a local source; each once.
[[nodiscard]] std::vector<FileEntry> objects_to_fetch(const UpdatePlan& plan);

// Builds versions\{version name} from the plan: reused files are hashed
// again (they may have changed since planning) and hard-linked, fetched ones
// unpacked from their objects. A folder already there and whole is kept; the
// current or previous version's folder is never touched. The hashing and
// unpacking run on a few worker threads (worker_count); what the caller
// sees is what one file after another would give: the first file in the
// plan's order that fails is the one reported, and nothing of a build that
// did not end in Staged is left, but for a whole build that could not get
// its name within a minute (files held open below it) or was cancelled
// while it waited: the next run gives it its name without building it
// again.
[[nodiscard]] std::expected<StageOutcome, Error> stage_version(const fs::path& root,
                                                               const Manifest& manifest,
                                                               const UpdatePlan& plan,
                                                               const ObjectOf& object_of,
                                                               const StageProgress& progress);
// The same, giving StageCancelled when `cancel` is found set between files.
[[nodiscard]] std::expected<StageOutcome, Error> stage_version(
    const fs::path& root, const Manifest& manifest, const UpdatePlan& plan,
    const ObjectOf& object_of, const StageProgress& progress, const std::atomic<bool>& cancel);
// How a built folder gets its name: the rename and how long it may wait
// for files that others hold open below the folder.
struct FinishRename {
  RenameSystem system;
  std::chrono::nanoseconds budget;
};
// The same with another finishing rename (tests: a scanner that holds a file).
[[nodiscard]] std::expected<StageOutcome, Error> stage_version(
    const fs::path& root, const Manifest& manifest, const UpdatePlan& plan,
    const ObjectOf& object_of, const StageProgress& progress, const std::atomic<bool>& cancel,
    const FinishRename& finish);
// The same with another way to link files (tests: a volume without links).
[[nodiscard]] std::expected<StageOutcome, Error> stage_version(
    const fs::path& root, const Manifest& manifest, const UpdatePlan& plan,
    const ObjectOf& object_of, const StageProgress& progress, const LinkFile& link);

// Removes a version folder so that no half-deleted folder stays under a
// version name: it is renamed to "{name}.del" first (one try), then deleted.
// A folder whose name is no version name is deleted directly.
[[nodiscard]] std::expected<void, Error> remove_version_dir(const fs::path& folder);

// The manifest of an installed version: its folder's manifest.json, read by
// the manifest's rules and naming that very version; none otherwise.
[[nodiscard]] std::optional<Manifest> installed_manifest(const fs::path& root,
                                                         std::string_view version_name);

// The manifest's version folder holds a manifest.json equal to it. The
// game's files themselves are not looked at.
[[nodiscard]] bool is_whole(const fs::path& root, const Manifest& manifest);

// Makes a whole version current; the version it replaces becomes the
// previous one, and the new one must still prove that it starts.
[[nodiscard]] std::expected<void, Error> make_current(const fs::path& root,
                                                      const Manifest& manifest);

// The current version has started well: clears the pending check.
[[nodiscard]] std::expected<void, Error> confirm_start(const fs::path& root);

// Makes the previous version current again and the current one previous;
// gives the version name now current. `after_failed_start`: the current one
// did not start, and install.json's failed_start names it from then on.
[[nodiscard]] std::expected<std::string, Error> roll_back(const fs::path& root,
                                                          bool after_failed_start = false);

// What clean_up could not remove, and why.
struct LeftEntry {
  fs::path path;
  Error error;
};

struct CleanUpReport {
  std::vector<fs::path> removed;
  std::vector<LeftEntry> left;
};

// Downloaded objects not needed by a kept version stay this long, for a
// later try at the same update.
inline constexpr std::chrono::seconds k_object_keep_time{14 * 24 * 60 * 60};

// Removes every version folder but the current and the previous, and the
// downloads no longer needed. Never fails: what cannot be removed is logged,
// listed and tried again next time.
[[nodiscard]] CleanUpReport clean_up(const fs::path& root);

}  // namespace vn_update
