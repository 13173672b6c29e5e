/*
 * Fetches the launcher's file into a part file and reports success only after its size and SHA-256
 * match the manifest entry. One FetchContext serves both the retry loop and the progress callback,
 * which refreshes the update lock through it. A transfer that ends well but yields the wrong
 * content is a failure of its own, outside the retries.
 */
#include "launcher/selfupdate/download_launcher.h"

#include "launcher/selfupdate/selfupdate.h"
#include "sys/file.h"
#include "update/debug_text.h"
#include "update/fetch/fetch_config.h"
#include "update/fetch/retry.h"
#include "update/hash.h"
#include "update/http/download.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
namespace log = vn_update::log;
using Result = LauncherDownload::Result;
using vn_sys::path_text;

// The lock stays fresh however long the file takes to come.
void on_progress(void* raw, std::uint64_t) { vn_update::refresh_if_due(*static_cast<vn_update::FetchContext*>(raw)); }

}  // namespace

LauncherDownload download_launcher(const FlowContext& context, vn_update::UpdateLock& lock,
                                   const vn_update::LauncherEntry& entry) {
  // The name is derived from the entry's hash, which ties a partly fetched file to the entry it
  // belongs to.
  const fs::path part = launcher_part_path(context.root.path, entry.sha256);
  const std::string address = context.base + entry.file;
  // Log lines and the failure text use this form; the full address goes only to the download.
  const std::string logged(vn_update::address_for_log(address));
  vn_update::FetchContext fetch{context.base, lock, context.root.path, {}, context.cancel,
                                vn_update::fetch_config(context.environment.retry_ms)};
  fetch.config.options = context.fetch_options;
  // Must come after the assignment above, which replaces all the options and would undo it.
  fetch.config.options.same_server = false;

  // Lives outside the lambda so that each try is handed the same connection object.
  vn_update::KeptConnection kept;
  auto got = vn_update::download_with_retries(fetch, context.cancel, entry.file, part, [&] {
    log::info("GET " + logged);
    // on_progress casts this raw pointer back to a FetchContext, so the argument's type and the
    // cast must change together.
    return vn_update::download_to_file(address, part, entry.bytes, on_progress, &fetch, context.cancel,
                                       fetch.config.options, &kept);
  });
  if (got) {
    const auto reason = vn_update::file_differs(part, entry.bytes, entry.sha256);
    if (!reason) return {};
    // A part file that cannot be deleted is only logged; the result is Failed either way.
    if (auto removed = vn_sys::remove_file(part); !removed) {
      log::warn(path_text(part) + " could not be deleted: " + removed.error().text());
    }
    return {Result::Failed,
            "the downloaded " + entry.file + " did not match the website's list (" + *reason + "): deleted"};
  }
  // Cancel is kept apart from failure and carries no text, as there is no error to explain.
  if (got.error().kind() == vn_update::HttpError::Kind::Cancelled) return {Result::Cancelled, {}};
  return {Result::Failed, logged + ": " + got.error().text()};
}

}  // namespace vn_launcher
