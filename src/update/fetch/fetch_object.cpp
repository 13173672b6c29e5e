#include "update/fetch/fetch_object.h"

#include <algorithm>
#include <optional>
#include <string>

#include "sys/file.h"
#include "update/hash.h"
#include "update/fetch/retry.h"
#include "update/http/download.h"
#include "update/log.h"
#include "update/store.h"

namespace vn_update {

namespace {

using namespace std::chrono_literals;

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

  auto downloaded = download_with_retries(context, entry.path, part, [&] {
    TryProgress progress{context, entry, std::nullopt};
    return download_to_file(address, part, entry.packed, on_progress, &progress, context.cancel,
                            context.config.options);
  });
  if (downloaded) {
    if (auto renamed = rename_with_retries(part, object, k_rename_budget); !renamed) {
      return std::unexpected(failure(
          UpdateError::Local{"could not rename " + vn_sys::path_text(part) + ": " + renamed.error().text()}));
    }
    context.done += entry.packed;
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

}  // namespace vn_update
