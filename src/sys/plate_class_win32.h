// The window class of the plate, which boxes look for to take it as their
// owner.
#pragma once

namespace vn_sys {

inline constexpr wchar_t k_plate_class_name[] = L"VarnelLauncherPlate";

}  // namespace vn_sys
