/*
 * Carries an update from the check of the manifest to the switch of the current version. update_to
 * takes the lock, returns early if the version is already whole, plans, checks the room and hands
 * context and plan to Run, which downloads and then stages. When staging reports something wrong,
 * Run corrects the plan or drops the bad object, fetches and stages again, until the folder is
 * whole or the run fails or is cancelled. Both share the context and the plan by reference, so the
 * final counts include those corrections. Downloads are emptied only once the version is current.
 */
#include "update/fetch/update_run.h"

#include <set>
#include <vector>

#include "sys/file.h"
#include "update/fetch/chunk_lists.h"
#include "update/fetch/fetch_object.h"
#include "update/fetch/fetch_pool.h"
#include "update/log.h"
#include "update/own_names.h"
#include "update/room.h"
#include "update/stage.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "update/version.h"

namespace vn_update {

namespace {

using namespace std::chrono_literals;
using stage_paths::shown;

// Every caller treats a lock untouched for this long as its dead holder's.
constexpr std::chrono::seconds k_stale_after = 600s;
// Files that change on disk while the run works are fetched in at most this
// many extra passes; a disk that keeps changing under the run ends it.
constexpr int k_changed_passes = 2;

std::unexpected<UpdateError> fail(auto what) { return std::unexpected(UpdateError{std::move(what)}); }
std::unexpected<UpdateError> local(std::string text) { return fail(UpdateError::Local{std::move(text)}); }

void send(const FetchContext& context, UpdateProgress::Kind kind, std::string file, std::uint64_t done,
          std::uint64_t total) {
  // The sink is optional: a run without one reports nothing.
  if (context.progress) context.progress({kind, std::move(file), done, total});
}

// The version is current, its folder's manifest is this very manifest, and
// every file is there with its size.
bool is_up_to_date(const fs::path& root, const Manifest& manifest, const std::string& name) {
  if (read_install_state(root).current != name) return false;
  const auto installed = installed_manifest(root, name);
  // The written forms are compared, so a manifest that differs in any written field under the same
  // version name still leads to an update.
  if (!installed || write_manifest(*installed) != write_manifest(manifest)) return false;
  const fs::path folder = version_dir(root, name);
  for (const auto& file : manifest.files) {
    const auto info = vn_sys::file_info(stage_paths::in_folder(folder, file.path));
    if (!info || info->kind != vn_sys::EntryKind::File || info->size != file.bytes) return false;
  }
  return true;
}

std::uint64_t bytes_of_all(const Manifest& manifest) {
  std::uint64_t sum = 0;
  for (const auto& file : manifest.files) sum += file.bytes;
  return sum;
}

// Once the website's version is current, none of the launcher's downloads
// is wanted any more; what it did not put there stays.
void empty_downloads(const fs::path& root) {
  const fs::path folder = downloads_dir(root);
  const auto entries = vn_sys::list_folder(folder);
  // A folder that cannot be listed, or is not there, leaves nothing to do and does not fail the
  // run.
  if (!entries) return;
  for (const auto& entry : *entries) {
    const fs::path path = folder / entry.name;
    if (!is_own_download(entry)) {
      log_not_ours(path);
      continue;
    }
    // A file that cannot be removed costs only disk space, so it is logged and the update still
    // counts as done.
    if (const auto removed = vn_sys::remove_file(path); !removed) {
      log::warn(shown(path) + " is left for next time: " + removed.error().text());
    }
  }
}

// Holds references only, so the context, manifest and plan must outlive it. stage() changes the
// plan in place, and update_to reads its counts afterwards.
class Run {
 public:
  Run(FetchContext& context, const Manifest& manifest, UpdatePlan& plan)
      : context_(context), manifest_(manifest), plan_(plan) {}

  std::expected<void, UpdateError> download() {
    const std::vector<FileEntry> objects = objects_to_fetch(plan_);
    return fetch_objects(context_, objects);
  }

  // Stages until the version folder is whole, fetching what staging finds
  // missing or bad on the way.
  std::expected<void, UpdateError> stage() {
    int changed_passes = 0;
    // Keyed by the object's hash, not the path: two files with the same content share one second
    // try.
    std::set<std::string> fetched_again;
    const std::uint64_t all_bytes = bytes_of_all(manifest_);
    // Each turn stages anew with the plan as corrected by the turn before; the loop is left only
    // through a return.
    for (;;) {
      if (context_.cancel.load()) return fail(UpdateError::Cancelled{});
      refresh_if_due(context_);
      send(context_, UpdateProgress::Kind::Stage, {}, 0, all_bytes);
      // Starts from zero on each pass, so the Stage progress falls back when a pass has to be
      // repeated.
      std::uint64_t done = 0;
      auto outcome = stage_version(
          context_.root, manifest_, plan_,
          [this](const FileEntry& entry) { return object_path(context_.root, entry.sha256); },
          [&](const FileEntry& entry, Placement) {
            done += entry.bytes;
            // Done for each placed file too, since one pass over a large version may outlast the
            // 600 s after which others take the lock for a dead holder's.
            refresh_if_due(context_);
            send(context_, UpdateProgress::Kind::Stage, entry.path, done, all_bytes);
          },
          context_.cancel);
      if (!outcome) return local(outcome.error().text());
      if (std::holds_alternative<Staged>(*outcome)) return {};
      if (std::holds_alternative<StageCancelled>(*outcome)) return fail(UpdateError::Cancelled{});

      if (const auto* changed = std::get_if<ChangedOnDisk>(&*outcome)) {
        // With a limit of 2, the first and second report of changed files are answered by a fetch;
        // the third ends the run with the report's text.
        if (changed_passes == k_changed_passes) return local(changed->text());
        mark_changed(plan_, changed->files);
        ++changed_passes;
        std::set<std::string> seen;
        for (const auto& entry : changed->files) {
          // Files with equal content share one object: two paths with the same hash and 300 packed
          // bytes raise the total by 300, not 600.
          if (seen.insert(entry.sha256).second) context_.total += entry.packed;
        }
        if (auto fetched = fetch_objects(context_, changed->files); !fetched) return fetched;
        continue;
      }

      if (const auto* wrong = std::get_if<ChunksNotTheFile>(&*outcome)) {
        log::warn(wrong->text());
        const FileEntry entry = wrong->entry;
        // The chunks were right one by one but did not add up to the file, so fetching them again
        // would not help; the plan turns to the whole object.
        fetch_whole(plan_, entry);
        context_.total += entry.packed;
        if (auto fetched = fetch_objects(context_, std::span(&entry, 1)); !fetched) return fetched;
        continue;
      }

      const auto& bad = std::get<ObjectNotWhole>(*outcome);
      // Must come before the fetch, which takes an object already in downloads without a request.
      // It also comes before the CameTwice return, so the next run does not meet the same bad
      // object.
      if (auto removed = remove_object(bad.object); !removed) return removed;
      const std::string reason = "the object " + bad.reason.text();
      // The insert fails when this hash was bad before in this run. A bad object left by an
      // earlier run counts as the first time, so a single bad download after it already ends the
      // run.
      if (!fetched_again.insert(bad.entry.sha256).second) {
        return fail(UpdateError::CameTwice{bad.entry.path, reason});
      }
      log::warn(bad.entry.path + ": " + reason + ": fetched again from zero");
      context_.total += bad.entry.packed;
      if (auto fetched = fetch_objects(context_, std::span(&bad.entry, 1)); !fetched) return fetched;
    }
  }

 private:
  FetchContext& context_;
  const Manifest& manifest_;
  UpdatePlan& plan_;
};

}  // namespace

std::expected<UpdateOutcome, UpdateError> update_to(const fs::path& root, std::string_view base,
                                                    const Manifest& manifest, const FetchConfig& config,
                                                    const ProgressSink& progress,
                                                    const std::atomic<bool>& cancel) {
  // Comes before the lock, so a manifest that does not hold up leaves the install folder
  // untouched.
  if (auto fault = validate_manifest(manifest)) return fail(UpdateError::BadManifest{std::move(*fault)});

  auto lock = take_lock(root, k_stale_after);
  if (!lock) {
    if (lock.error().busy()) return fail(UpdateError::Busy{lock.error().text()});
    return local("the install folder could not be locked: " + lock.error().text());
  }

  FetchContext context{.base = std::string(base), .lock = *lock, .root = root, .progress = progress,
                       .cancel = cancel, .config = config};
  // The base may be given with or without its last slash.
  if (!context.base.ends_with('/')) context.base += '/';
  send(context, UpdateProgress::Kind::Start, {}, 0, 0);

  const std::string name = version_name(manifest);
  if (is_up_to_date(root, manifest, name)) {
    // A run that ended before this point, or one cancelled before the
    // website went back to this version, may have left objects behind.
    empty_downloads(root);
    return UpToDate{};
  }

  // Read now because make_current replaces it; the result needs the version that was current
  // before the run.
  std::optional<std::string> from = read_install_state(root).current;
  UpdatePlan plan = plan_update(root, manifest);
  // Set before the chunk plan, which downloads chunk lists and raises the total as it learns which
  // chunks are needed.
  context.total = plan.packed_to_fetch;
  if (auto chunked = plan_from_chunks(context, plan); !chunked) return std::unexpected(chunked.error());
  log::info("update to " + name + ": " + std::to_string(plan.fetch.size() + plan.assemble.size()) +
            " files to fetch (" + std::to_string(plan.packed_to_fetch) + " bytes packed), " +
            std::to_string(plan.reuse.size()) + " kept");

  std::uint64_t assembled_bytes = 0;
  // An assembled file is written at its full size, however few of its chunks are downloaded.
  for (const auto& item : plan.assemble) assembled_bytes += item.entry.bytes;
  // Objects stay in downloads until the end, so packed and unpacked bytes lie on disk together: a
  // file of 1,000 bytes whose object still brings 300 needs 1,300.
  if (auto short_of = check_room(root,
                                 download_bytes(root, objects_to_fetch(plan)) + file_bytes(plan.fetch) +
                                     assembled_bytes,
                                 plan.bytes_reused, config.volume_space)) {
    return fail(std::move(*short_of));
  }

  Run run(context, manifest, plan);
  if (auto downloaded = run.download(); !downloaded) return std::unexpected(downloaded.error());
  if (auto staged = run.stage(); !staged) return std::unexpected(staged.error());

  refresh_if_due(context);
  send(context, UpdateProgress::Kind::Finish, {}, 0, 0);

  // Any return above leaves install.json at the old version and the fetched objects in place for
  // the next run. After this step, leftovers are only logged, as the update itself has succeeded.
  if (auto made = make_current(root, manifest); !made) return local(made.error().text());
  for (const auto& left : clean_up(root).left) log::info("left for next time: " + shown(left.path));
  empty_downloads(root);

  log::info(name + " is current (" + std::to_string(context.bytes_fetched) + " bytes fetched)");
  // The file counts come from the plan as staging left it, so a kept file that changed on disk and
  // had to be fetched is counted by its final place.
  return Updated{.to = name,
                 .from = std::move(from),
                 .files_fetched = plan.fetch.size() + plan.assemble.size(),
                 .bytes_fetched = context.bytes_fetched,
                 .files_reused = plan.reuse.size()};
}

}  // namespace vn_update
