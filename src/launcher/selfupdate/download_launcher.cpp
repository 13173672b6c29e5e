#include "launcher/selfupdate/download_launcher.h"

#include <thread>

#include "sys/file.h"
#include "update/debug_text.h"
#include "update/hash.h"
#include "update/http/download.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
namespace log = vn_update::log;
using namespace std::chrono_literals;
using Result = LauncherDownload::Result;
using vn_sys::path_text;

constexpr auto k_cancel_look = 20ms;

// False when Cancel came first.
bool wait_unless_cancelled(const std::atomic<bool>& cancel, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (cancel.load()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, k_cancel_look));
  }
}

}  // namespace

LauncherDownload download_launcher(const FlowContext& context, const vn_update::LauncherEntry& entry) {
  const fs::path part = context.root.path / "Varnel.exe.new";
  const std::string address = context.base + entry.file;
  const std::string logged(vn_update::address_for_log(address));
  vn_update::FetchOptions options;
  options.connect_timeout = 10s;
  options.stall_timeout = 30s;
  options.same_server = false;
  const auto waits = retry_waits(context.environment);

  for (std::size_t attempt = 0;; ++attempt) {
    log::info("GET " + logged);
    auto got = vn_update::download_to_file(address, part, entry.bytes, nullptr, nullptr,
                                           context.cancel, options);
    if (got) {
      const auto reason = vn_update::file_differs(part, entry.bytes, entry.sha256);
      if (!reason) return {};
      if (auto removed = vn_sys::remove_file(part); !removed) {
        log::warn(path_text(part) + " could not be deleted: " + removed.error().text());
      }
      return {Result::Failed,
              "the downloaded " + entry.file + " did not match the website's list (" + *reason + "): deleted"};
    }
    const vn_update::HttpError& error = got.error();
    if (error.kind() == vn_update::HttpError::Kind::Cancelled) return {Result::Cancelled, {}};
    if (!vn_update::worth_another_try(error) || attempt >= waits.size()) {
      return {Result::Failed, logged + ": " + error.text()};
    }
    log::warn(entry.file + ": " + error.text() + "; trying again in " +
              std::to_string(waits[attempt].count()) + " ms");
    if (!wait_unless_cancelled(context.cancel, waits[attempt])) return {Result::Cancelled, {}};
  }
}

}  // namespace vn_launcher
