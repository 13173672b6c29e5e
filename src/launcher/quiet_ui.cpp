#include "launcher/quiet_ui.h"

#include <algorithm>

#include "launcher/ui_text.h"
#include "sys/console.h"

namespace vn_launcher {
namespace {

// How many tenths of the total are done, 0 to 10; 0 when there is no total.
unsigned tenth_of(const PlateView& view) {
  if (view.total == 0) return 0;
  // In 128 bits, so that done × 10 cannot overflow.
  const auto done = static_cast<unsigned __int128>(std::min(view.done, view.total));
  return static_cast<unsigned>(done * 10 / view.total);
}

}  // namespace

std::optional<std::string> ProgressLines::line_for(const PlateView& view) {
  const unsigned tenth = tenth_of(view);
  if (last_ && last_->state == view.state && last_->to == view.to && last_->tenth >= tenth) {
    return std::nullopt;
  }
  last_ = Printed{view.state, view.to, tenth};
  std::string line(plate_title(view.state));
  const std::string detail = plate_detail(view);
  if (!detail.empty()) line += " \u00B7 " + detail;
  return line + "\n";
}

QuietUi::QuietUi(LineWriter write) : write_(std::move(write)) {}
QuietUi::QuietUi() : QuietUi(vn_sys::write_stdout) {}

void QuietUi::progress(const PlateView& view) {
  if (auto line = lines_.line_for(view)) write_(*line);
}

void QuietUi::tell(const Message& message) { write_(message.text + "\n"); }

// Nobody is there to answer: the question is printed for the record and
// answered the safe way.
bool QuietUi::retry(const Message& message) {
  tell(message);
  return false;
}

bool QuietUi::confirm(const Message& message) {
  tell(message);
  return false;
}

}  // namespace vn_launcher
