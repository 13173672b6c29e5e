// What the plate shows, and the log says, while the update engine works.
#pragma once

#include <optional>
#include <string>

#include "launcher/ui.h"
#include "update/fetch/fetch_context.h"
#include "update/manifest.h"

namespace vn_launcher {

// Turns the engine's progress records into plate views: "checking" while it
// looks at the installed files, then bytes downloaded; each file's object
// address is logged when its fetch begins.
class UpdateListener {
 public:
  // Downloads show as updating from `installed`, or as installing without
  // one, unless `downloading` names the state.
  UpdateListener(UserInterface& ui, std::string base, const vn_update::Manifest& manifest,
                 std::optional<std::string> installed, std::optional<PlateState> downloading = std::nullopt);

  void operator()(const vn_update::UpdateProgress& record);

 private:
  UserInterface& ui_;
  std::string base_;
  std::optional<std::string> installed_;
  std::string to_;
  PlateState downloading_;
};

}  // namespace vn_launcher
