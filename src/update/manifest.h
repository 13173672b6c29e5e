// The website's list of one game build.
#pragma once

#include <cstdint>
#include <string>

namespace vn_update {

struct Manifest {
  std::string version;       // the game's version number, e.g. "1.0.14"
  std::string build;         // the build label
  std::uint64_t number = 0;  // build number; 0 when the manifest has none
};

}  // namespace vn_update
