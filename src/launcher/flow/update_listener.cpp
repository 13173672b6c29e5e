#include "launcher/flow/update_listener.h"

#include <algorithm>

#include "update/debug_text.h"
#include "update/fetch/fetch_object.h"
#include "update/log.h"
#include "update/version.h"

namespace vn_launcher {
namespace {

using vn_update::UpdateProgress;

// The manifest keeps its files sorted by path, byte by byte.
const vn_update::FileEntry* find_file(const vn_update::Manifest& manifest, const std::string& path) {
  const auto at = std::lower_bound(manifest.files.begin(), manifest.files.end(), path,
                                   [](const vn_update::FileEntry& entry, const std::string& wanted) {
                                     return entry.path < wanted;
                                   });
  return at != manifest.files.end() && at->path == path ? &*at : nullptr;
}

}  // namespace

UpdateListener::UpdateListener(UserInterface& ui, std::string base, const vn_update::Manifest& manifest,
                               std::optional<std::string> installed, std::optional<PlateState> downloading)
    : ui_(ui),
      base_(std::move(base)),
      manifest_(manifest),
      installed_(std::move(installed)),
      to_(vn_update::version_name(manifest)),
      downloading_(downloading ? *downloading : installed_ ? PlateState::Updating : PlateState::Installing) {}

void UpdateListener::operator()(const UpdateProgress& record) {
  switch (record.kind) {
    case UpdateProgress::Kind::Start:
      ui_.progress(PlateView{installed_, to_, 0, 0, PlateState::Checking});
      return;
    case UpdateProgress::Kind::Fetch:
      if (const auto* entry = find_file(manifest_, record.file)) {
        vn_update::log::info(
            "GET " + std::string(vn_update::address_for_log(vn_update::object_address(base_, entry->sha256))) +
            " (" + record.file + ")");
      }
      return;
    case UpdateProgress::Kind::Download:
      ui_.progress(PlateView{installed_, to_, record.done, record.total, downloading_});
      return;
    case UpdateProgress::Kind::Stage:
    case UpdateProgress::Kind::Finish:
      return;
  }
}

}  // namespace vn_launcher
