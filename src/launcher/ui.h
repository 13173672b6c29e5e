// The one interface through which every flow talks to the person in front of
// the PC: progress on the plate, outcomes, and Retry/Cancel and Yes/No
// questions. Window mode implements it with the plate and message boxes
// (plate_ui.h), quiet mode with lines on standard output (quiet_ui.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "launcher/plate/plate_state.h"

namespace vn_launcher {

// How loudly a message is told: window mode does not show a Note at all and
// plays the warning sound before a Warn; quiet mode prints every level.
enum class MessageLevel : std::uint8_t { Note, Info, Warn };

struct Message {
  std::string text;  // UTF-8, may hold line breaks
  MessageLevel level = MessageLevel::Info;

  friend bool operator==(const Message&, const Message&) = default;
};

// What a flow shows at one moment. Versions are full version names
// ("1.0.6-abc1234"); the texts shorten them.
struct PlateView {
  std::optional<std::string> from;  // the version being left, shown only while updating
  std::optional<std::string> to;    // the version being installed, started or gone back to
  std::uint64_t done = 0;           // bytes downloaded so far
  std::uint64_t total = 0;          // bytes to download; 0 when there is nothing to count
  PlateState state = PlateState::Installing;

  friend bool operator==(const PlateView&, const PlateView&) = default;
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // Shows how far the work is.
  virtual void progress(const PlateView& view) = 0;
  // Reports an outcome.
  virtual void tell(const Message& message) = 0;
  // Asks a Retry/Cancel question; true for Retry.
  [[nodiscard]] virtual bool retry(const Message& message) = 0;
  // Asks a Yes/No question; true for Yes.
  [[nodiscard]] virtual bool confirm(const Message& message) = 0;
};

}  // namespace vn_launcher
