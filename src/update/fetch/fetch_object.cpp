#include "update/fetch/fetch_object.h"

#include <algorithm>
#include <optional>
#include <string>

#include "sys/file.h"
#include "update/hash.h"
#include "update/fetch/retry.h"
#include "update/http/download.h"
#include "update/log.h"
#include "update/stage_paths.h"
#include "update/store.h"

namespace vn_update {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds k_rename_budget = 10s;

UpdateError failure(auto what) { return UpdateError{std::move(what)}; }

// This object's share of the context's counts while it downloads: the
// bytes its ".part" file holds, which leave the count when the fetch ends
// and come back as the whole object when it succeeded.
class PartCount {
 public:
  PartCount(FetchContext& context, const FileEntry& entry) : context_(context), entry_(entry) {}
  PartCount(const PartCount&) = delete;
  PartCount& operator=(const PartCount&) = delete;
  ~PartCount() {
    const std::lock_guard guard(context_.counts_mutex);
    context_.in_parts -= counted_;
    if (whole_) context_.done += entry_.packed;
  }

  // The ".part" file holds `bytes_in_file`, of which `fetched` came over
  // the network just now.
  void now(std::uint64_t bytes_in_file, std::uint64_t fetched) {
    const std::lock_guard guard(context_.counts_mutex);
    context_.in_parts = context_.in_parts - counted_ + bytes_in_file;
    counted_ = bytes_in_file;
    context_.bytes_fetched += fetched;
    send_counts_locked(context_, UpdateProgress::Kind::Download, entry_.path);
  }
  void whole() { whole_ = true; }

 private:
  FetchContext& context_;
  const FileEntry& entry_;
  std::uint64_t counted_ = 0;
  bool whole_ = false;
};

// One try's view of the ".part" file's count. Only growth from a count this
// try has seen came over the network: what lay on disk before did not, and
// after a restart from 0 the bytes count again as they arrive again.
struct TryProgress {
  FetchContext& context;
  PartCount& count;
  std::optional<std::uint64_t> last;
};

void on_progress(void* raw, std::uint64_t bytes_in_file) {
  auto& progress = *static_cast<TryProgress*>(raw);
  const std::uint64_t fetched =
      progress.last && *progress.last < bytes_in_file ? bytes_in_file - *progress.last : 0;
  progress.last = bytes_in_file;
  progress.count.now(bytes_in_file, fetched);
  refresh_if_due(progress.context);
}

}  // namespace

std::string object_address(std::string base, std::string_view sha256) {
  if (!base.ends_with('/')) base += '/';
  return base + "game/objects/" + std::string(sha256) + ".bin";
}

std::expected<void, UpdateError> fetch_object(FetchContext& context, const FileEntry& entry,
                                              FetchLane& lane) {
  send_counts(context, UpdateProgress::Kind::Fetch, entry.path, entry.sha256);
  PartCount count(context, entry);
  const fs::path object = object_path(context.root, entry.sha256);
  if (const auto info = vn_sys::file_info(object);
      info && info->kind == vn_sys::EntryKind::File && info->size == entry.packed) {
    count.now(entry.packed, 0);
    count.whole();
    refresh_if_due(context);
    return {};
  }

  const fs::path folder = object.parent_path();
  if (auto made = vn_sys::create_folders(folder); !made) {
    return std::unexpected(
        failure(UpdateError::Local{"could not make " + vn_sys::path_text(folder) + ": " + made.error().text()}));
  }
  fs::path part = object;
  part += ".part";
  const std::string address = object_address(context.base, entry.sha256);

  auto downloaded = download_with_retries(context, lane.stop, entry.path, part, [&] {
    TryProgress progress{context, count, std::nullopt};
    // Not flushed: an object is proved when it is unpacked, so one that a
    // power cut spoiled is only fetched again, while a wait for the disk
    // per object would cost a build of many small files minutes.
    return download_to_file(address, part, entry.packed, on_progress, &progress, lane.stop,
                            context.config.options, &lane.connection, false);
  });
  if (downloaded) {
    if (auto renamed = rename_with_retries(part, object, k_rename_budget); !renamed) {
      return std::unexpected(failure(
          UpdateError::Local{"could not rename " + vn_sys::path_text(part) + ": " + renamed.error().text()}));
    }
    count.whole();
    return {};
  }

  HttpError error = std::move(downloaded.error());
  switch (error.kind()) {
    case HttpError::Kind::NotFound:
      return std::unexpected(failure(UpdateError::NotOnWebsite{entry.path}));
    case HttpError::Kind::Cancelled:
      return std::unexpected(failure(UpdateError::Cancelled{}));
    case HttpError::Kind::LocalFile:
      return std::unexpected(failure(UpdateError::Local{error.detail()}));
    default:
      return std::unexpected(failure(UpdateError::Http{std::move(error)}));
  }
}

std::expected<void, UpdateError> remove_object(const std::filesystem::path& object) {
  std::filesystem::path part = object;
  part += ".part";
  for (const std::filesystem::path& path : {object, part}) {
    if (auto removed = vn_sys::remove_file(path); !removed && !removed.error().is_not_found()) {
      return std::unexpected(UpdateError{UpdateError::Local{"could not remove " + stage_paths::shown(path) + ": " +
                                                             removed.error().text()}});
    }
  }
  return {};
}

}  // namespace vn_update
