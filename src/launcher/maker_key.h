// The maker's public key built into this launcher program, in PEM: the key
// that every manifest from the website must be signed with. Empty when the
// launcher is built without one, and then no signature is asked for.
//
// Defined by a source that the build makes for each launcher program
// (cmake/maker_key.cpp.in, from the option VARNEL_MANIFEST_KEY), not by the
// launcher's library: only main.cpp reads it and hands it on.
#pragma once

#include <string_view>

namespace vn_launcher {

extern const std::string_view k_maker_key;

}  // namespace vn_launcher
