/*
 * Gets the website's manifest and brings the install folder up to it, turning each failure into
 * either another try or the exit code that ends the road. The manifest comes first, and a newer
 * launcher named in it may take over before anything else is fetched; then the manifest's pages
 * are read, and the finished manifest goes to run_update. Errors from pages and from the update
 * meet in after_engine_error, where no exit code means that the caller's loop goes round again.
 * The bytes spent on pages are kept in the context and added to the update's result at the end.
 */
#include "launcher/flow/manifest_steps.h"

#include <algorithm>
#include <numeric>
#include <type_traits>

#include "launcher/flow/update_listener.h"
#include "launcher/messages.h"
#include "launcher/selfupdate/self_update.h"
#include "launcher/settings.h"
#include "launcher/ui_download_page.h"
#include "launcher/ui_text.h"
#include "sys/os_string.h"
#include "update/debug_text.h"
#include "update/fetch/fetch_config.h"
#include "update/fetch/fetch_pages.h"
#include "update/fetch/fetch_pool.h"
#include "update/fetch/get_manifest.h"
#include "update/fetch/retry.h"
#include "update/http/address.h"
#include "update/log.h"
#include "update/version.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;
using vn_update::UpdateError;

// The host named in "Could not reach {host}."; the whole base when it does
// not parse (the built-in default is not checked at start).
std::string host_of(const std::string& base) {
  const auto address = vn_update::parse_address(base);
  return address ? address->host : base;
}

// Whether the person wants another try at reaching the website; the plate
// shows that the PC is offline while the question is open.
bool ask_to_try_again(FlowContext& context) {
  context.ui.progress(PlateView{std::nullopt, std::nullopt, 0, 0, PlateState::Offline});
  // Cancel is looked at after the answer, so a yes given while the run is being cancelled still
  // counts as no.
  return context.ui.retry(messages::cannot_reach(host_of(context.base))) && !context.cancel.load();
}

ExitCode still_uploading(FlowContext& context, const std::string& error) {
  log::warn(error + ": nothing changed");
  context.ui.tell(messages::still_uploading());
  return ExitCode::FilesNotRight;
}

// The launcher named by the website's manifest may replace this one. Gives
// the code that ends the road when a newer launcher carried on instead.
std::optional<ExitCode> offer_launcher(FlowContext& context, vn_update::UpdateLock& lock,
                                       const vn_update::LauncherEntry& entry) {
  // A launcher started by a self-update must not begin another one. Otherwise a website whose
  // entry does not match the launcher it delivers could keep replacing it without end.
  if (context.command_line.relaunched) {
    log::info("relaunched: this launcher does not update itself again");
    return std::nullopt;
  }
  return self_update(context, lock, entry);
}

std::uint64_t packed_bytes(const vn_update::Manifest& manifest) {
  // The start value sets the type of the sum: with a plain 0 it would be kept in an int and go
  // wrong for large installs.
  return std::accumulate(manifest.files.begin(), manifest.files.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const vn_update::FileEntry& file) { return sum + file.packed; });
}

}  // namespace

// The environment's settings go over the engine's defaults. The number of connections is limited
// while it still has 64 bits: 0 becomes 1, and 4294967296 becomes the maximum, where casting first
// would have cut it to 0.
vn_update::FetchConfig fetch_config_of(const FlowContext& context) {
  vn_update::FetchConfig config = vn_update::fetch_config(context.environment.retry_ms);
  config.options = context.fetch_options;
  if (const auto asked = context.environment.connections) {
    config.connections = static_cast<unsigned>(
        std::clamp<std::uint64_t>(*asked, 1, vn_update::k_most_connections));
  }
  return config;
}

// Goes round until there is a complete manifest or a reason to end the road. The caller's lock is
// passed by reference because self-update and the page fetch work under it, and it is refreshed
// here between tries.
std::expected<vn_update::Manifest, ExitCode> fetch_manifest(FlowContext& context, PlateState road_state,
                                                           const std::optional<std::string>& installed,
                                                           vn_update::UpdateLock& lock) {
  const std::string address(vn_update::address_for_log(context.base + "game/manifest.json"));
  const vn_update::FetchConfig config = fetch_config_of(context);
  for (;;) {
    // Inside the loop, because the plate still shows the PC as offline after a question about
    // trying again.
    context.ui.progress(PlateView{installed, std::nullopt, 0, 0, road_state});
    log::info("GET " + address);
    auto manifest = vn_update::get_manifest(context.base, config.options, context.maker_key);
    if (manifest) {
      if (!context.maker_key.empty()) log::info("the website's manifest is signed by the maker's key");
      if (manifest->launcher) {
        // Done before the pages are fetched, so that a launcher about to be replaced does not load
        // them for nothing.
        if (const auto ended = offer_launcher(context, lock, *manifest->launcher)) {
          return std::unexpected(*ended);
        }
      }
      if (!manifest->pages.empty()) {
        vn_update::FetchContext pages{.base = context.base, .lock = lock, .root = context.root.path,
                                      .progress = {}, .cancel = context.cancel, .config = config};
        auto read = vn_update::fetch_pages(pages, *manifest);
        // Added before the result is looked at, so the bytes of a failed try are counted as well.
        context.page_bytes_fetched += pages.bytes_fetched;
        if (!read) {
          const auto work = installed ? messages::Work::Update : messages::Work::Install;
          if (const auto ended = after_engine_error(context, read.error(), work)) return std::unexpected(*ended);
          // Starts over with the manifest itself and not just the pages, since the website may
          // have changed in the meantime.
          continue;
        }
      }
      log::info("the website has " + vn_update::version_name(*manifest) + " (" +
                std::to_string(manifest->files.size()) + " files, " + std::to_string(packed_bytes(*manifest)) +
                " bytes packed)");
      return std::move(*manifest);
    }

    const UpdateError& error = manifest.error();
    if (const auto* http = error.get<UpdateError::Http>()) {
      // A missing manifest ends the road without a question, unlike the other HTTP errors, which
      // let the person try again.
      if (http->error.kind() == vn_update::HttpError::Kind::NotFound) {
        log::warn(address + " is not there");
        context.ui.tell(messages::still_uploading());
        return std::unexpected(ExitCode::FilesNotRight);
      }
      log::warn(address + ": " + error.text());
      if (!ask_to_try_again(context)) return std::unexpected(ExitCode::WebsiteUnreachable);
      // A busy server that said when to come back is asked again no sooner.
      if (const auto wait = vn_update::wait_after(http->error, std::chrono::milliseconds(0)); wait.count() > 0) {
        log::info(address + ": trying again in " + std::to_string(wait.count()) + " ms");
        // Cancelling during this wait ends the road with the same code as turning down the
        // question.
        if (!vn_update::wait_unless_cancelled(context.cancel, wait)) {
          return std::unexpected(ExitCode::WebsiteUnreachable);
        }
      }
      // The question may have been open for a long time, and a lock that is not refreshed could
      // look stale to another launcher. Failing to refresh it does not stop the next try.
      if (auto refreshed = lock.refresh(); !refreshed) {
        log::warn("the update lock could not be refreshed: " + refreshed.error().text());
      }
      continue;
    }
    // A manifest too new for this launcher to read may still name a launcher that can read it. If
    // that one does not take over, the road ends below with nothing changed.
    if (const auto* newer = error.get<UpdateError::NewerFormat>(); newer && newer->launcher) {
      if (const auto ended = offer_launcher(context, lock, *newer->launcher)) return std::unexpected(*ended);
    }
    return std::unexpected(still_uploading(context, error.text()));
  }
}

std::string outcome_text(const vn_update::UpdateOutcome& outcome) {
  if (std::holds_alternative<vn_update::UpToDate>(outcome)) return "UpToDate";
  // Relies on there being just two outcomes; std::get would throw on a third.
  const auto& updated = std::get<vn_update::Updated>(outcome);
  return "Updated { to: " + vn_update::quoted(updated.to) + ", from: " + vn_update::optional_text(updated.from) +
         ", files_fetched: " + std::to_string(updated.files_fetched) +
         ", bytes_fetched: " + std::to_string(updated.bytes_fetched) +
         ", files_reused: " + std::to_string(updated.files_reused) + " }";
}

// Tells the user about the error and gives the exit code, or nothing when the caller is to try
// again. Only an HTTP error can lead to another try, and only if the person agrees. `work` chooses
// the wording and, for some errors, the outcome too.
std::optional<ExitCode> after_engine_error(FlowContext& context, const UpdateError& error, messages::Work work) {
  if (error.is<UpdateError::Http>()) {
    log::warn("the " + std::string(work == messages::Work::Repair ? "repair" : "update") + " stopped: " +
              error.text() + "; the downloads are kept");
    if (ask_to_try_again(context)) return std::nullopt;
    return ExitCode::WebsiteUnreachable;
  }
  if (error.is<UpdateError::Busy>()) {
    log::info(error.text() + ": exit " + std::to_string(code_number(ExitCode::Busy)));
    context.ui.tell(messages::busy());
    return ExitCode::Busy;
  }
  if (error.is<UpdateError::Cancelled>()) {
    log::info("cancelled; the downloads are kept");
    context.ui.tell(messages::cancelled());
    return ExitCode::Cancelled;
  }
  if (const auto* no_room = error.get<UpdateError::NoRoom>()) {
    log::warn("not enough room on " + no_room->volume + ": " + size_text(no_room->need) + " needed, " +
              size_text(no_room->free) + " free");
    // Names the room still missing and not the total: with 500 needed and 200 free, the message
    // speaks of 300.
    context.ui.tell(messages::no_room(no_room->need - no_room->free, vn_sys::from_utf8(no_room->volume), work));
    return ExitCode::NotWritable;
  }
  if (error.is<UpdateError::InUse>()) {
    log::warn(error.text() + ": nothing was downloaded; the game must be closed first");
    context.ui.tell(messages::close_to_repair());
    return ExitCode::Busy;
  }
  // A file the website does not have is reported as wrong files only during a repair; in an
  // install or update the same error falls through to the last line.
  if (error.is<UpdateError::CameTwice>() || (work == messages::Work::Repair && error.is<UpdateError::NotOnWebsite>())) {
    log::warn(error.text() + ": nothing changed");
    context.ui.tell(messages::files_not_right());
    return ExitCode::FilesNotRight;
  }
  if (error.is<UpdateError::Local>()) {
    log::error(error.text());
    if (work != messages::Work::Install) {
      context.ui.tell(messages::cannot_write(context.root.path, error.text()));
    } else if (context.ui.confirm(messages::cannot_install(context.root.path, error.text()))) {
      log::info("opening " + std::string(vn_update::address_for_log(context.base)));
      (void)open_download_page(context.base);
    }
    return ExitCode::NotWritable;
  }
  return still_uploading(context, error.text());
}

// Each round uses the manifest it was given, so trying again after a lost connection does not ask
// the website for a new one. Without an installed version the work counts as an install, which
// changes the messages for errors.
std::expected<vn_update::UpdateOutcome, ExitCode> run_update(FlowContext& context,
                                                            const vn_update::Manifest& manifest,
                                                            const std::optional<std::string>& installed) {
  const vn_update::FetchConfig config = fetch_config_of(context);
  UpdateListener listener(context.ui, context.base, manifest, installed);
  // Refers to the listener instead of copying it, so every round reports to the same one and its
  // state lasts across tries. The listener must therefore outlive the sink.
  const vn_update::ProgressSink progress = [&listener](const vn_update::UpdateProgress& record) {
    listener(record);
  };
  const messages::Work work = installed ? messages::Work::Update : messages::Work::Install;
  for (;;) {
    auto outcome = vn_update::update_to(context.root.path, context.base, manifest, config, progress, context.cancel);
    if (outcome) {
      // Has to come before the log line, which prints this number. Only an outcome of Updated
      // carries a count, so for UpToDate the page bytes are not reported.
      if (auto* updated = std::get_if<vn_update::Updated>(&*outcome)) updated->bytes_fetched += context.page_bytes_fetched;
      log::info(outcome_text(*outcome));
      return std::move(*outcome);
    }
    if (const auto ended = after_engine_error(context, outcome.error(), work)) return std::unexpected(*ended);
  }
}

}  // namespace vn_launcher
