#include "launcher/plate/plate_ui.h"

#include "sys/console.h"
#include "sys/prompt.h"

namespace vn_launcher {
namespace {

// Marks a box open for as long as it is on the screen, so the plate hides
// behind no box and comes back after it on every way out.
class BoxOpen {
 public:
  explicit BoxOpen(PlateShared& shared) : shared_(shared) { shared_.set_box_open(true); }
  ~BoxOpen() { shared_.set_box_open(false); }
  BoxOpen(const BoxOpen&) = delete;
  BoxOpen& operator=(const BoxOpen&) = delete;

 private:
  PlateShared& shared_;
};

}  // namespace

PlateUi::PlateUi(std::shared_ptr<PlateShared> shared, BoxFunction box, LineWriter progress_lines)
    : shared_(std::move(shared)),
      box_(std::move(box)),
      progress_lines_(std::move(progress_lines)) {}

PlateUi::PlateUi(std::shared_ptr<PlateShared> shared)
    : PlateUi(std::move(shared), vn_sys::prompt,
              vn_sys::progress_as_lines() ? LineWriter(vn_sys::write_stdout) : LineWriter{}) {}

void PlateUi::progress(const PlateView& view) {
  shared_->store_view(view);
  if (progress_lines_) {
    if (auto line = lines_.line_for(view)) progress_lines_(*line);
  }
}

void PlateUi::tell(const Message& message) {
  if (message.level == MessageLevel::Note) return;
  (void)show(message, vn_sys::BoxKind::Ok);
}

bool PlateUi::retry(const Message& message) { return show(message, vn_sys::BoxKind::RetryCancel); }

bool PlateUi::confirm(const Message& message) { return show(message, vn_sys::BoxKind::YesNo); }

bool PlateUi::show(const Message& message, vn_sys::BoxKind kind) {
  const BoxOpen open(*shared_);
  return box_(message.text, message.level == MessageLevel::Warn, kind);
}

}  // namespace vn_launcher
