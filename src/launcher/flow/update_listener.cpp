/*
 * Handles each progress record by its kind alone and keeps no count of its own. The two version
 * names and the state shown for downloads are settled at construction, so later views differ only
 * in bytes and in Checking or downloading.
 */
#include "launcher/flow/update_listener.h"

#include "update/debug_text.h"
#include "update/fetch/fetch_object.h"
#include "update/log.h"
#include "update/version.h"

namespace vn_launcher {
namespace {

using vn_update::UpdateProgress;

}  // namespace

// The last initializer reads the member installed_, since the parameter has been moved from by
// then; this relies on installed_ being declared before downloading_. With "1.0.1-a" installed and
// no state named, downloads show as Updating.
UpdateListener::UpdateListener(UserInterface& ui, std::string base, const vn_update::Manifest& manifest,
                               std::optional<std::string> installed, std::optional<PlateState> downloading)
    : ui_(ui),
      base_(std::move(base)),
      installed_(std::move(installed)),
      to_(vn_update::version_name(manifest)),
      downloading_(downloading ? *downloading : installed_ ? PlateState::Updating : PlateState::Installing) {}

void UpdateListener::operator()(const UpdateProgress& record) {
  switch (record.kind) {
    case UpdateProgress::Kind::Start:
      ui_.progress(PlateView{installed_, to_, 0, 0, PlateState::Checking});
      return;
    case UpdateProgress::Kind::Fetch:
      vn_update::log::info("GET " +
                           std::string(vn_update::address_for_log(vn_update::object_address(base_, record.object))) +
                           " (" + record.file + ")");
      return;
    case UpdateProgress::Kind::Download:
      ui_.progress(PlateView{installed_, to_, record.done, record.total, downloading_});
      return;
    // No new view, so the plate keeps the last byte counts.
    case UpdateProgress::Kind::Stage:
    case UpdateProgress::Kind::Finish:
      return;
  }
}

}  // namespace vn_launcher
