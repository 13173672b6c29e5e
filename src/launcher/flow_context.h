// What every flow is handed by the run dispatch.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "launcher/command_line.h"
#include "launcher/settings.h"
#include "launcher/ui.h"

namespace vn_launcher {

struct FlowContext {
  Root root;
  std::string base;  // the website's base address, ending with "/"
  const CommandLine& command_line;
  const Environment& environment;
  UserInterface& ui;
  // Set by the plate's Cancel, Escape or closing, or a console event in quiet
  // mode; read at the flows' checkpoints and in every long wait; never cleared.
  std::atomic<bool>& cancel;
  // Set when a newer launcher carries on in this one's place.
  bool taken_over = false;
  // The maker's public key built into the program (PEM) that the website's
  // manifest must be signed with; empty: built without one.
  std::string_view maker_key;
};

}  // namespace vn_launcher
