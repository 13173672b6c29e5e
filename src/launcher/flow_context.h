// What every flow is handed by the run dispatch.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/command_line.h"
#include "launcher/settings.h"
#include "launcher/ui.h"
#include "launcher/wait_for_process.h"
#include "update/http/fetch_options.h"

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
  // How the website's manifest and the game's objects are requested: the
  // launcher's own time-outs (connect 10 s, stall 30 s). Tests of the roads
  // in this process shorten them, so that a stalling server costs them
  // milliseconds.
  vn_update::FetchOptions fetch_options;
  // The --after-pid process, opened as the run started (none when not named).
  AwaitedProcess awaited;
  // Bytes of the file list's pages fetched with the website's manifest,
  // counted with the files' in what the player reads was downloaded.
  std::uint64_t page_bytes_fetched = 0;
};

}  // namespace vn_launcher
