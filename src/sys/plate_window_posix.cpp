#include "sys/plate_window.h"

namespace vn_sys {

// The terminal stands in for the plate here: progress goes out as lines.
PlateWindowEnd run_plate_window(PlateWindowClient&, SessionEndClient&) { return PlateWindowEnd::NoWindowSystem; }

void wake_plate_window(std::uintptr_t) {}

}  // namespace vn_sys
