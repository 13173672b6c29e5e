/*
 * Repairs the wrong files of one installed version. Repair::run first checks that no target is
 * held open and that the volume has room, then goes round a loop: fetch the objects, unpack them
 * into the Scratch folder, move each good file over its wrong one. Entries whose objects did not
 * unpack make up the next round, after the object is removed. Unpacking runs on worker threads,
 * while the moves are made in entry order by the calling thread. Scratch is removed with the
 * Repair object, so success, failure and cancel all end without it.
 */
#include "update/fetch/repair_run.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sys/file.h"
#include "update/fetch/fetch_object.h"
#include "update/fetch/fetch_pool.h"
#include "update/hash.h"
#include "update/log.h"
#include "update/room.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "update/unpack_file.h"
#include "update/version.h"
#include "update/work_pool.h"

namespace vn_update {
namespace {

using stage_paths::in_folder;
using stage_paths::shown;

// A scanner may hold a freshly written file for a moment; a file the game
// holds was found before anything was fetched.
constexpr auto k_replace_budget = std::chrono::seconds(10);

std::unexpected<UpdateError> fail(auto what) { return std::unexpected(UpdateError{std::move(what)}); }
std::unexpected<UpdateError> local(std::string text) { return fail(UpdateError::Local{std::move(text)}); }

// A held file below a folder in a file's place counts as the file itself.
std::expected<void, UpdateError> check_free(const fs::path& target, const FileEntry& entry) {
  // No information about the target, as when the file is missing, counts as free: nothing is there
  // to be held.
  const auto info = vn_sys::file_info(target);
  if (!info) return {};
  const auto free = info->kind == vn_sys::EntryKind::Folder ? vn_sys::check_none_held_below(target)
                                                              : vn_sys::check_not_held(target);
  if (free) return {};
  if (free.error().is_access_trouble()) return fail(UpdateError::InUse{entry.path, free.error().text()});
  return local("could not look at " + shown(target) + ": " + free.error().text());
}

// The unpacked files wait in the version's ".partial" folder, on the same
// volume, until each is moved over its wrong file; it goes when the repair
// ends, however it ends.
class Scratch {
 public:
  explicit Scratch(fs::path folder) : folder_(std::move(folder)) {}
  ~Scratch() {
    // A destructor has no way to hand up an error, and the repair's result is settled by now, so a
    // folder that stays is only logged.
    if (auto removed = vn_sys::remove_tree(folder_); !removed) {
      log::warn(shown(folder_) + " could not be removed: " + removed.error().text());
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::expected<void, UpdateError> make() {
    // What an earlier run may have left is removed first, so that its numbered files are not mixed
    // with the ones unpacked now.
    auto made = vn_sys::remove_tree(folder_);
    if (made) made = vn_sys::create_folders(folder_);
    if (!made) return local("could not make " + shown(folder_) + ": " + made.error().text());
    return {};
  }
  // The name is the entry's index in the present round, not a lasting one. With a, b and c to
  // repair and only b failing, b is file 1 in the first round and file 0 in the second.
  [[nodiscard]] fs::path file(std::size_t index) const { return folder_ / std::to_string(index); }

 private:
  fs::path folder_;
};

class Repair {
 public:
  Repair(FetchContext& context, const Manifest& manifest)
      : context_(context), folder_(version_dir(context.root, version_name(manifest))),
        scratch_(partial_dir(context.root, version_name(manifest))) {}

  std::expected<Repaired, UpdateError> run(std::vector<FileEntry> entries) {
    // Every target is checked before the first download, so one held file ends the repair with no
    // file changed and nothing fetched.
    for (const FileEntry& entry : entries) {
      if (auto free = check_free(in_folder(folder_, entry.path), entry); !free) return std::unexpected(free.error());
    }
    // Objects and unpacked files are on the volume at the same time, so both sizes are added up.
    // The old files give no room back in this sum.
    if (auto short_of = check_room(context_.root, download_bytes(context_.root, entries) + file_bytes(entries), 0,
                                   context_.config.volume_space)) {
      return fail(std::move(*short_of));
    }
    {
      // Files with the same content share one object, so its packed size goes into the total once:
      // three entries with two different hashes add two sizes.
      std::set<std::string> seen;
      for (const FileEntry& entry : entries) {
        if (seen.insert(entry.sha256).second) context_.total += entry.packed;
      }
    }
    if (auto made = scratch_.make(); !made) return std::unexpected(made.error());

    // `entries` shrinks to the failed ones with each round; the full list is kept for removing the
    // objects at the end.
    const std::vector<FileEntry> all = entries;
    std::set<std::string> fetched_again;
    while (!entries.empty()) {
      if (auto fetched = fetch_objects(context_, entries); !fetched) return std::unexpected(fetched.error());
      auto not_whole = place(entries);
      if (!not_whole) return std::unexpected(not_whole.error());
      entries.clear();
      for (const auto& [entry, fault] : *not_whole) {
        // Without this the next round would take up the same bad object again, as fetch_objects
        // does not download what is already there.
        if (auto removed = remove_object(object_path(context_.root, entry.sha256)); !removed) return std::unexpected(removed.error());
        const std::string reason = "the object " + fault.text();
        // insert gives false for a hash that is already in the set, and that ends the repair. A
        // hash can therefore send the loop round only once, which keeps the number of rounds
        // finite.
        if (!fetched_again.insert(entry.sha256).second) return fail(UpdateError::CameTwice{entry.path, reason});
        log::warn(entry.path + ": " + reason + ": fetched again from zero");
        context_.total += entry.packed;
        entries.push_back(entry);
      }
    }
    // The files are in place by now, so an object that cannot be removed does not turn the repair
    // into a failure.
    for (const FileEntry& entry : all) {
      if (auto removed = remove_object(object_path(context_.root, entry.sha256)); !removed) {
        log::warn(removed.error().text() + ": left for the clean-up");
      }
    }
    return Repaired{.files = repaired_, .bytes_fetched = context_.bytes_fetched};
  }

 private:
  using Unpacked = std::expected<std::optional<UnpackFault>, Error>;

  // Unpacks every entry on the workers and moves each into place in order;
  // gives the entries whose objects did not unpack.
  std::expected<std::vector<std::pair<FileEntry, UnpackFault>>, UpdateError> place(
      const std::vector<FileEntry>& entries) {
    const unsigned workers = worker_count(entries.size());
    std::vector<std::unique_ptr<Unpacker>> unpackers(workers);
    // A job has three outcomes: an Error is local trouble and ends the repair, an UnpackFault
    // means a bad object that may be fetched again, and nullopt means unpacked or skipped. Each
    // worker makes its own Unpacker on first use and touches only its own slot, so the vector
    // needs no lock. The vector is declared before the pool so that it is destroyed after it.
    WorkPool<Unpacked> unpacking(entries.size(), workers, [&](std::size_t index, unsigned worker) -> Unpacked {
      if (context_.cancel.load()) return std::nullopt;  // skipped
      if (!unpackers[worker]) unpackers[worker] = std::make_unique<Unpacker>();
      return unpack_to_file(*unpackers[worker], entries[index], object_path(context_.root, entries[index].sha256),
                            scratch_.file(index));
    });
    std::vector<std::pair<FileEntry, UnpackFault>> not_whole;
    for (std::size_t index = 0; index < entries.size(); ++index) {
      // A skipped job gives the same nullopt as a good one. Without the look at cancel after the
      // take, a file that was never unpacked would be moved into place.
      auto unpacked = unpacking.take(index);
      // Looked at after the take: a cancel may have skipped the job.
      if (context_.cancel.load()) return fail(UpdateError::Cancelled{});
      refresh_if_due(context_);
      if (!unpacked) return local(unpacked.error().text());
      // A bad object does not stop the round: the files after it are still moved, and the faults
      // go back to run together.
      if (*unpacked) {
        not_whole.emplace_back(entries[index], **unpacked);
        continue;
      }
      if (auto moved = move_into_place(scratch_.file(index), entries[index]); !moved) {
        return std::unexpected(moved.error());
      }
    }
    return not_whole;
  }

  std::expected<void, UpdateError> move_into_place(const fs::path& unpacked, const FileEntry& entry) {
    const fs::path target = in_folder(folder_, entry.path);
    // A rename cannot put a file over a folder, so the folder goes first, with all it holds.
    if (const auto info = vn_sys::file_info(target); info && info->kind == vn_sys::EntryKind::Folder) {
      if (auto removed = vn_sys::remove_tree(target); !removed) {
        return local("could not remove the folder " + shown(target) + ": " + removed.error().text());
      }
    }
    // The folder above the file may have been lost together with the file.
    if (auto made = make_parent(target); !made) return local(made.error().text());
    // A new file under the old name: the old file's other names, in other
    // versions, keep what they hold.
    auto renamed = rename_with_retries(unpacked, target, k_replace_budget);
    if (!renamed) {
      // Access trouble that outlasts the budget means somebody holds the file, which the person
      // can mend by closing it; other trouble is reported as local.
      if (renamed.error().is_access_trouble()) {
        return fail(UpdateError::InUse{entry.path, renamed.error().cause().text()});
      }
      return local(renamed.error().text());
    }
    ++repaired_;
    log::info(entry.path + " is repaired");
    return {};
  }

  FetchContext& context_;
  fs::path folder_;
  Scratch scratch_;
  std::uint64_t repaired_ = 0;
};

}  // namespace

std::expected<Repaired, UpdateError> repair_files(FetchContext& context, const Manifest& manifest,
                                                  std::span<const WrongFile> wrong) {
  std::vector<FileEntry> entries;
  for (const WrongFile& file : wrong) entries.push_back(file.entry);
  // With nothing wrong no Repair is made, so the scratch folder and the store are not touched.
  if (entries.empty()) return Repaired{};
  return Repair(context, manifest).run(std::move(entries));
}

}  // namespace vn_update
