#include "update/fetch/fetch_object.h"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "sys/file.h"
#include "update/hash.h"
#include "update/http/download.h"
#include "update/log.h"
#include "update/store.h"

namespace vn_update {

namespace {

using namespace std::chrono_literals;

// A try that moved this much was worth it: the count of waits starts again.
constexpr std::uint64_t k_progress_mark = 262144;
// Cancel is honoured, and the lock refreshed, this often during a wait.
constexpr std::chrono::milliseconds k_wait_step = 50ms;
constexpr std::chrono::seconds k_rename_budget = 10s;

UpdateError failure(auto what) { return UpdateError{std::move(what)}; }

void send_download(FetchContext& context, const std::string& file, std::uint64_t done) {
  if (context.progress) context.progress({UpdateProgress::Kind::Download, file, done, context.total});
}

// One try's view of the ".part" file's count. Only growth from a count this
// try has seen came over the network: what lay on disk before did not, and
// after a restart from 0 the bytes count again as they arrive again.
struct TryProgress {
  FetchContext& context;
  const FileEntry& entry;
  std::optional<std::uint64_t> last;
};

void on_progress(void* raw, std::uint64_t bytes_in_file) {
  auto& progress = *static_cast<TryProgress*>(raw);
  if (progress.last && *progress.last < bytes_in_file) {
    progress.context.bytes_fetched += bytes_in_file - *progress.last;
  }
  progress.last = bytes_in_file;
  refresh_if_due(progress.context);
  send_download(progress.context, progress.entry.path, progress.context.done + bytes_in_file);
}

std::uint64_t size_or_zero(const fs::path& path) {
  const auto info = vn_sys::file_info(path);
  return info ? info->size : 0;
}

// False when Cancel was pressed before the wait was over.
bool wait_unless_cancelled(FetchContext& context, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (context.cancel.load()) return false;
    refresh_if_due(context);
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, k_wait_step));
  }
}

}  // namespace

std::string object_address(std::string base, std::string_view sha256) {
  if (!base.ends_with('/')) base += '/';
  return base + "game/objects/" + std::string(sha256) + ".bin";
}

std::expected<void, UpdateError> fetch_object(FetchContext& context, const FileEntry& entry) {
  const fs::path object = object_path(context.root, entry.sha256);
  if (const auto info = vn_sys::file_info(object);
      info && info->kind == vn_sys::EntryKind::File && info->size == entry.packed) {
    context.done += entry.packed;
    refresh_if_due(context);
    send_download(context, entry.path, context.done);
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

  std::size_t try_index = 0;
  for (;;) {
    if (context.cancel.load()) return std::unexpected(failure(UpdateError::Cancelled{}));
    const std::uint64_t mark = size_or_zero(part) + k_progress_mark;
    TryProgress progress{context, entry, std::nullopt};
    auto downloaded = download_to_file(address, part, entry.packed, on_progress, &progress, context.cancel,
                                       context.config.options);
    if (downloaded) {
      if (auto renamed = rename_with_retries(part, object, k_rename_budget); !renamed) {
        return std::unexpected(failure(
            UpdateError::Local{"could not rename " + vn_sys::path_text(part) + ": " + renamed.error().text()}));
      }
      context.done += entry.packed;
      return {};
    }

    HttpError error = std::move(downloaded.error());
    if (worth_another_try(error)) {
      if (size_or_zero(part) >= mark) try_index = 0;
      if (try_index >= context.config.waits.size()) {
        return std::unexpected(failure(UpdateError::Http{std::move(error)}));
      }
      const auto wait = context.config.waits[try_index];
      log::warn(entry.path + ": " + error.text() + "; trying again in " + std::to_string(wait.count()) + " ms");
      if (!wait_unless_cancelled(context, wait)) return std::unexpected(failure(UpdateError::Cancelled{}));
      ++try_index;
      continue;
    }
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
}

}  // namespace vn_update
