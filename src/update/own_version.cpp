#include "update/own_version.h"

// The self-update reads a launcher file's version from these bytes, and this
// launcher takes its own version from the text after "=": keep it whole, with
// its terminating zero, in the program's constant data.
extern "C" __attribute__((used)) const char varnel_launcher_version_marker[] =
    "VARNEL-LAUNCHER-VERSION=1.0.14";

namespace vn_update {

std::string_view own_version() {
  const std::string_view marker = varnel_launcher_version_marker;
  return marker.substr(marker.find('=') + 1);
}

}  // namespace vn_update
