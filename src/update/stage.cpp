// stage_version: builds a version folder under its ".partial" name from
// reused files and unpacked objects, and gives it its name when it is whole.
#include "update/stage.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <span>

#include "update/chunks/assemble.h"
#include "update/hash.h"
#include "update/log.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "sys/unicode.h"
#include "update/unpack_file.h"
#include "update/version.h"
#include "update/version_pages.h"
#include "update/work_pool.h"

namespace vn_update {
namespace {

using stage_paths::in_folder;
using stage_paths::os_name;
using stage_paths::shown;

// Scanners and indexers open a version's freshly written files for a while;
// a folder with an open file below it cannot be renamed on Windows.
constexpr auto kFinishBudget = std::chrono::seconds(60);

FinishRename default_finish() { return {folder_rename_system({}), kFinishBudget}; }

std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

bool same_entries(std::vector<FileEntry> a, std::vector<FileEntry> b) {
  const auto by_path = [](const FileEntry& x, const FileEntry& y) { return x.path < y.path; };
  std::sort(a.begin(), a.end(), by_path);
  std::sort(b.begin(), b.end(), by_path);
  return a == b;
}

// Every file of the manifest is in the folder with exactly its size.
bool files_there(const fs::path& folder, const Manifest& manifest) {
  return std::all_of(manifest.files.begin(), manifest.files.end(), [&](const FileEntry& file) {
    const auto info = vn_sys::file_info(in_folder(folder, file.path));
    return info && info->kind == vn_sys::EntryKind::File && info->size == file.bytes;
  });
}

// Builds the ".partial" folder. What it gives other than Staged leaves the
// folder for the caller to remove. Reused files are hashed and objects
// unpacked on the workers; everything else (links, log lines, progress, the
// decision what comes next) happens here, file by file in the plan's order,
// as each worker's result is taken.
class Builder {
 public:
  Builder(const fs::path& build, const Manifest& manifest, const UpdatePlan& plan,
          const ObjectOf& object_of, const StageProgress& progress, const LinkFile& link,
          const std::atomic<bool>* cancel, const PageFinder& pages)
      : build_(build),
        manifest_(manifest),
        plan_(plan),
        object_of_(object_of),
        progress_(progress),
        link_(link),
        cancel_(cancel),
        pages_(pages) {}

  std::expected<StageOutcome, Error> run() {
    if (auto made = vn_sys::create_folders(build_); !made) {
      return fail("could not make " + shown(build_) + ": " + made.error().text());
    }
    std::vector<const FileEntry*> to_unpack;
    for (const FileEntry& entry : plan_.fetch) to_unpack.push_back(&entry);
    std::vector<FileEntry> changed;
    std::vector<Placed> placed_files;
    {
      using Hashed = std::expected<FileHash, vn_sys::SysError>;
      WorkPool<Hashed> hashing(plan_.reuse.size(), worker_count(plan_.reuse.size()),
                               [&](std::size_t index, unsigned) -> Hashed {
                                 if (cancelled()) return Hashed{};  // skipped
                                 return hash_file(plan_.reuse[index].source);
                               });
      for (std::size_t index = 0; index < plan_.reuse.size(); ++index) {
        const ReuseItem& item = plan_.reuse[index];
        const auto hash = hashing.take(index);
        // Looked at after the take: a cancel may have skipped the job.
        if (cancelled()) return StageCancelled{};
        if (hash && hash->size == item.entry.bytes && hash->sha256 == item.entry.sha256) {
          auto placed = place_reused(item);
          if (!placed) return std::unexpected(placed.error());
          placed_files.push_back(std::move(*placed));
          continue;
        }
        const auto object = vn_sys::file_info(object_of_(item.entry));
        if (object && object->kind == vn_sys::EntryKind::File) {
          log::warn(shown(item.source) + " changed on disk: " + item.entry.path +
                    " is inflated from its object");
          to_unpack.push_back(&item.entry);
        } else {
          log::warn(shown(item.source) + " changed on disk: " + item.entry.path +
                    " must be fetched");
          changed.push_back(item.entry);
        }
      }
    }
    if (!changed.empty()) return ChangedOnDisk{std::move(changed)};
    if (!one_flush_) {
      // The new names reach the disk too, not only the content. Flushed
      // after all links are made, the first flush commits every name at
      // once: one after each link would wait for the disk once per file.
      for (const Placed& placed : placed_files) {
        if (auto synced = sync(placed); !synced) return std::unexpected(synced.error());
      }
    }

    if (auto unpacked = unpack_all(to_unpack); !unpacked || *unpacked) {
      if (!unpacked) return std::unexpected(unpacked.error());
      return std::move(**unpacked);
    }
    if (auto assembled = assemble_all(); !assembled || *assembled) {
      if (!assembled) return std::unexpected(assembled.error());
      return std::move(**assembled);
    }
    // Everything above reaches the disk before the manifest makes the
    // folder whole.
    if (one_flush_) {
      if (auto flushed = vn_sys::flush_volume(build_); !flushed) {
        return fail("could not flush " + shown(build_) + " to the disk: " + flushed.error().text());
      }
    }

    // The pages before the manifest, which makes the folder whole.
    if (auto written = write_pages(build_, manifest_, pages_); !written) return std::unexpected(written.error());
    const std::string text = write_manifest(manifest_);
    if (auto written = write_whole(build_ / os_name("manifest.json"), text.data(), text.size());
        !written) {
      return std::unexpected(written.error());
    }
    return Staged{build_};
  }

 private:
  struct Placed {
    fs::path target;
    bool linked;  // false: copied
  };

  [[nodiscard]] bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

  // Links (or copies) the unchanged source into the build folder; gives the
  // target, still to be flushed.
  std::expected<Placed, Error> place_reused(const ReuseItem& item) {
    fs::path target = in_folder(build_, item.entry.path);
    if (auto made = make_parent(target); !made) return std::unexpected(made.error());
    bool linked = true;
    if (auto link = link_(item.source, target); !link) {
      log::info("no link for " + item.entry.path + " (" + link.error().text() + "): copied");
      if (auto copied = vn_sys::copy_file(item.source, target); !copied) {
        return fail("could not copy " + shown(item.source) + ": " + copied.error().text());
      }
      linked = false;
    }
    if (progress_) progress_(item.entry, Placement::Reused);
    return Placed{std::move(target), linked};
  }

  static std::expected<void, Error> sync(const Placed& placed) {
    // Not opened for writing where the system allows: a linked file is
    // also the installed version's, whose game a start may run right now.
    const auto synced = vn_sys::flush_existing_file(placed.target);
    if (synced) return {};
    // A linked file is the installed version's file, whose content reached
    // the disk when that version was made. While the old game still runs
    // from it, Windows refuses to open its program and libraries for
    // writing; that must not stop the update the game asked for. Its new
    // name reaches the disk with the next flush on the volume.
    if (placed.linked && synced.error().is_access_trouble()) {
      log::info(shown(placed.target) + " is in use: its content is on the disk already");
      return {};
    }
    return fail("could not sync " + shown(placed.target) + ": " + synced.error().text());
  }

  // Unpacks every file into the build folder, each worker through an
  // Unpacker of its own; nothing when all are placed. The first file in
  // order that fails ends it; the workers start nothing after that and the
  // files they were on are left to the build folder's removal.
  std::expected<std::optional<StageOutcome>, Error> unpack_all(
      const std::vector<const FileEntry*>& entries) {
    std::vector<fs::path> objects;
    objects.reserve(entries.size());
    for (const FileEntry* entry : entries) objects.push_back(object_of_(*entry));
    const unsigned workers = worker_count(entries.size());
    std::vector<std::unique_ptr<Unpacker>> unpackers(workers);
    using Unpacked = std::expected<std::optional<UnpackFault>, Error>;
    WorkPool<Unpacked> unpacking(
        entries.size(), workers, [&](std::size_t index, unsigned worker) -> Unpacked {
          if (cancelled()) return std::nullopt;  // skipped
          if (!unpackers[worker]) unpackers[worker] = std::make_unique<Unpacker>();
          const FileEntry& entry = *entries[index];
          return unpack_to_file(*unpackers[worker], entry, objects[index], in_folder(build_, entry.path),
                                !one_flush_);
        });
    for (std::size_t index = 0; index < entries.size(); ++index) {
      auto placed = unpacking.take(index);
      // Looked at after the take: a cancel may have skipped the job.
      if (cancelled()) return StageCancelled{};
      if (!placed) return std::unexpected(std::move(placed.error()));
      if (*placed) return ObjectNotWhole{*entries[index], objects[index], **placed};
      if (progress_) progress_(*entries[index], Placement::Unpacked);
    }
    return std::nullopt;
  }

  // Builds every file of chunks as unpack_all unpacks, each worker with an
  // Unpacker of its own. Chunks to fetch are gathered over all files, so
  // that one more download brings them all; any other outcome ends it.
  std::expected<std::optional<StageOutcome>, Error> assemble_all() {
    const auto& items = plan_.assemble;
    const unsigned workers = worker_count(items.size());
    std::vector<std::unique_ptr<Unpacker>> unpackers(workers);
    using Result = std::expected<AssembleOutcome, Error>;
    WorkPool<Result> assembling(items.size(), workers, [&](std::size_t index, unsigned worker) -> Result {
      if (cancelled()) return Assembled{};  // skipped
      if (!unpackers[worker]) unpackers[worker] = std::make_unique<Unpacker>();
      return assemble_file(*unpackers[worker], items[index], object_of_, in_folder(build_, items[index].entry.path));
    });
    std::vector<FileEntry> to_fetch;
    for (std::size_t index = 0; index < items.size(); ++index) {
      auto outcome = assembling.take(index);
      // Looked at after the take: a cancel may have skipped the job.
      if (cancelled()) return StageCancelled{};
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      if (auto* missing = std::get_if<ChunksToFetch>(&*outcome)) {
        std::move(missing->chunks.begin(), missing->chunks.end(), std::back_inserter(to_fetch));
        continue;
      }
      if (auto* bad = std::get_if<ChunkObjectNotWhole>(&*outcome)) {
        return ObjectNotWhole{std::move(bad->chunk), std::move(bad->object), std::move(bad->reason)};
      }
      if (std::holds_alternative<NotTheFile>(*outcome)) return ChunksNotTheFile{items[index].entry};
      if (to_fetch.empty() && progress_) progress_(items[index].entry, Placement::Unpacked);
    }
    if (!to_fetch.empty()) return ChangedOnDisk{std::move(to_fetch)};
    return std::nullopt;
  }

  const fs::path& build_;
  const Manifest& manifest_;
  const UpdatePlan& plan_;
  const ObjectOf& object_of_;
  const StageProgress& progress_;
  const LinkFile& link_;
  const std::atomic<bool>* cancel_;
  const PageFinder& pages_;
  // Where the system flushes a whole volume for anyone, one flush at the end
  // hands every new file and name to the disk; otherwise each file is
  // flushed as it is written, and each link after all are made.
  const bool one_flush_ = vn_sys::can_flush_volume();
};

}  // namespace

std::string ChangedOnDisk::text() const {
  std::string paths;
  std::string_view last;  // the chunks of one file follow each other
  for (const auto& file : files) {
    if (file.path == last) continue;
    if (!paths.empty()) paths += ", ";
    paths += file.path;
    last = file.path;
  }
  return "changed on disk, to be fetched: " + paths;
}

std::string ChunksNotTheFile::text() const {
  return "the chunks of " + entry.path + " make another file: fetched whole";
}

std::string ObjectNotWhole::text() const {
  return "the object " + shown(object) + " of " + entry.path + " " + reason.text();
}

namespace {

// A ".partial" folder that a build finished (its manifest.json, written
// last, is this manifest, and every file is there with its size) but could
// not give its name.
bool is_finished_build(const fs::path& build, const Manifest& manifest) {
  const auto marker = vn_sys::read_file(build / os_name("manifest.json"));
  return marker && *marker == write_manifest(manifest) && files_there(build, manifest);
}

std::expected<StageOutcome, Error> stage(const fs::path& root, const Manifest& manifest,
                                         const UpdatePlan& plan, const ObjectOf& object_of,
                                         const StageProgress& progress, const LinkFile& link,
                                         const std::atomic<bool>* cancel, const FinishRename& finish) {
  const std::string name = version_name(manifest);
  {
    std::vector<FileEntry> planned = plan.fetch;
    for (const auto& item : plan.reuse) planned.push_back(item.entry);
    for (const auto& item : plan.assemble) planned.push_back(item.entry);
    if (!same_entries(std::move(planned), manifest.files)) return fail("the plan is not for " + name);
  }

  const fs::path folder = version_dir(root, name);
  if (vn_sys::file_info(folder)) {
    if (is_whole(root, manifest) && files_there(folder, manifest)) {
      log::info(shown(folder) + " is whole already");
      return Staged{folder};
    }
    const InstallState state = read_install_state(root);
    // Windows finds "1.0-abc" under the name "1.0-ABC": a label that differs
    // only in case must not remove the current version.
    const auto names_it = [&](const std::optional<std::string>& kept) {
      return kept && vn_sys::ascii_lower(*kept) == vn_sys::ascii_lower(name);
    };
    if (names_it(state.current) || names_it(state.previous)) {
      return fail(shown(folder) + " holds other files than its manifest says");
    }
    if (auto removed = remove_version_dir(folder); !removed) {
      return std::unexpected(
          std::move(removed.error()).context(shown(folder) + " (not whole) could not be removed"));
    }
  }

  const fs::path build = partial_dir(root, name);
  std::expected<StageOutcome, Error> outcome = StageOutcome{Staged{build}};
  if (vn_sys::file_info(build) && is_finished_build(build, manifest)) {
    log::info(shown(build) + " was finished by an earlier run: only its name is missing");
  } else {
    if (vn_sys::file_info(build)) {
      if (auto removed = vn_sys::remove_tree(build); !removed) {
        return std::unexpected(Error(removed.error().text())
                                   .context(shown(build) + " of an earlier try could not be removed"));
      }
    }
    const PageFinder pages(root);
    outcome = Builder(build, manifest, plan, object_of, progress, link, cancel, pages).run();
  }
  if (outcome && std::holds_alternative<Staged>(*outcome)) {
    RenameSystem system = finish.system;
    if (cancel != nullptr) system.stopped = [cancel] { return cancel->load(); };
    auto renamed = rename_with_retries(build, folder, finish.budget, system);
    if (renamed) return Staged{folder};
    // The build is whole: the next run gives it its name rather than
    // building it again (and meeting the same scanner).
    if (renamed.error().stopped()) return StageCancelled{};
    return fail(shown(build) + " could not be finished: " + renamed.error().cause().text() +
                "; it is kept for the next run");
  }
  if (auto removed = vn_sys::remove_tree(build); !removed && vn_sys::file_info(build)) {
    log::warn(shown(build) + " could not be removed: " + removed.error().text());
  }
  return outcome;
}

}  // namespace

std::expected<StageOutcome, Error> stage_version(const fs::path& root, const Manifest& manifest,
                                                 const UpdatePlan& plan, const ObjectOf& object_of,
                                                 const StageProgress& progress) {
  return stage(root, manifest, plan, object_of, progress, vn_sys::hard_link, nullptr, default_finish());
}

std::expected<StageOutcome, Error> stage_version(const fs::path& root, const Manifest& manifest,
                                                 const UpdatePlan& plan, const ObjectOf& object_of,
                                                 const StageProgress& progress,
                                                 const std::atomic<bool>& cancel) {
  return stage(root, manifest, plan, object_of, progress, vn_sys::hard_link, &cancel, default_finish());
}

std::expected<StageOutcome, Error> stage_version(const fs::path& root, const Manifest& manifest,
                                                 const UpdatePlan& plan, const ObjectOf& object_of,
                                                 const StageProgress& progress,
                                                 const std::atomic<bool>& cancel, const FinishRename& finish) {
  return stage(root, manifest, plan, object_of, progress, vn_sys::hard_link, &cancel, finish);
}

std::expected<StageOutcome, Error> stage_version(const fs::path& root, const Manifest& manifest,
                                                 const UpdatePlan& plan, const ObjectOf& object_of,
                                                 const StageProgress& progress,
                                                 const LinkFile& link) {
  return stage(root, manifest, plan, object_of, progress, link, nullptr, default_finish());
}

std::expected<void, Error> remove_version_dir(const fs::path& folder) {
  const std::string name = vn_sys::to_utf8_lossy(folder.filename().native());
  if (!is_version_name(name)) {
    if (auto removed = vn_sys::remove_tree(folder); !removed) {
      return std::unexpected(Error(removed.error().text()));
    }
    return {};
  }
  const fs::path doomed = folder.parent_path() / os_name(name + ".del");
  if (vn_sys::file_info(doomed)) {
    if (auto removed = vn_sys::remove_tree(doomed); !removed) {
      return std::unexpected(Error(removed.error().text()));
    }
  }
  if (auto renamed = rename_with_retries(folder, doomed, std::chrono::seconds(0), folder_rename_system({}));
      !renamed) {
    return std::unexpected(renamed.error().error());
  }
  if (auto removed = vn_sys::remove_tree(doomed); !removed) {
    return std::unexpected(Error(removed.error().text()));
  }
  return {};
}

}  // namespace vn_update
