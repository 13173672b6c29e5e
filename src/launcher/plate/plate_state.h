// The steps a flow shows on the plate; their names are `--plate-state` values
// and their titles head both the plate and quiet mode's progress lines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vn_launcher {

enum class PlateState : std::uint8_t { Installing, Updating, Checking, Starting, RolledBack, Offline };

inline constexpr std::array<std::string_view, 6> k_plate_state_names = {
    "installing", "updating", "checking", "starting", "rolled-back", "offline"};

[[nodiscard]] constexpr std::string_view name(PlateState state) {
  return k_plate_state_names[static_cast<std::size_t>(state)];
}

inline constexpr std::array<std::string_view, 6> k_plate_titles = {
    "Installing Varnel", "Updating Varnel", "Checking the files",
    "Starting Varnel",   "Varnel went back", "No connection"};

// The title line of the plate in this state.
[[nodiscard]] constexpr std::string_view plate_title(PlateState state) {
  return k_plate_titles[static_cast<std::size_t>(state)];
}

[[nodiscard]] constexpr std::optional<PlateState> plate_state_named(std::string_view text) {
  for (std::size_t i = 0; i < k_plate_state_names.size(); ++i) {
    if (k_plate_state_names[i] == text) return static_cast<PlateState>(i);
  }
  return std::nullopt;
}

}  // namespace vn_launcher
