/*
 * Runs the flow on a second thread while the calling thread serves the plate window. The flow's
 * views and flags reach the window through PlateShared, and Cancel travels back through the
 * `cancel` flag. On each update PlateWindow asks look_at what to show and keeps the text for the
 * next paint. The flow thread is joined before run_with_plate returns, since it works on that
 * function's locals.
 */
#include "launcher/plate/plate_window.h"

#include <cmath>
#include <thread>

#include "launcher/plate/plate_ui.h"
#include "launcher/session_end.h"
#include "sys/plate_window.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;
using namespace std::chrono_literals;

constexpr auto k_show_after = 300ms;
constexpr auto k_pulse_period = 1200ms;
// How long the wait without a window sleeps between two looks at the finished flag.
constexpr auto k_fallback_look = 20ms;

// The plate's side of the window: what it shows, from the shared state.
class PlateWindow final : public vn_sys::PlateWindowClient {
 public:
  PlateWindow(PlateShared& shared, std::atomic<bool>& cancel) : shared_(shared), cancel_(cancel) {}

  vn_sys::WindowGeometry geometry(float scale) override {
    // Kept for paint, so the drawing uses the same layout that gave the window its size.
    layout_ = plate_layout(scale);
    return {layout_.width, layout_.height, layout_.button};
  }

  vn_sys::WindowLook update() override {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - made_);
    PlateLook look = look_at(shared_, since, cancel_.load());
    text_ = std::move(look.text);
    return {look.destroy, look.visible, look.button_shown, look.button_enabled};
  }

  bool paint(vn_sys::Canvas& canvas, std::int32_t, std::int32_t) override {
    // There is no text before the first view, nor once look_at has seen the flow end.
    if (!text_) return false;
    // The button is left out here because paint_button draws it, with its pressed and disabled
    // looks.
    draw_plate(canvas, layout_, *text_, /*draw_button=*/false);
    return true;
  }

  void paint_button(vn_sys::Canvas& canvas, const vn_sys::Rect& rect, bool pressed, bool disabled) override {
    draw_cancel_button(canvas, rect, layout_.scale, pressed, disabled);
  }

  void cancel_pressed() override {
    // Just a request: the flow goes on until it acts on the flag. The next update reads it too and
    // disables the button.
    cancel_.store(true);
    log::info("Cancel pressed");
  }

  void window_changed(std::uintptr_t window) override {
    // The delay before showing counts from when the window exists, not from when this object was
    // built. A handle of 0 leaves the time alone and stops further wake-ups.
    if (window != 0) made_ = std::chrono::steady_clock::now();
    shared_.set_window(window);
  }

 private:
  PlateShared& shared_;
  std::atomic<bool>& cancel_;
  PlateLayout layout_ = plate_layout(1);
  std::optional<PlateText> text_;
  std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
};

}  // namespace

float pulse_at(std::chrono::milliseconds since_made) {
  // The place within the period, from 0 up to but not including 1. At 300 ms it is 0.25, so the
  // pulse is 0.12 + 0.38 * 0.5 = 0.31; at 900 ms it is 0.75 and the falling half gives 0.31 again.
  const double x = static_cast<double>(since_made.count() % k_pulse_period.count()) /
                   static_cast<double>(k_pulse_period.count());
  return static_cast<float>(0.12 + 0.38 * (x < 0.5 ? 2 * x : 2 - 2 * x));
}

PlateLook look_at(const PlateShared& shared, std::chrono::milliseconds since_made, bool cancelled) {
  PlateLook look;
  // Comes first, so an ended flow closes the window whatever view or box flag is left; the other
  // fields keep their defaults.
  if (shared.finished()) {
    look.destroy = true;
    return look;
  }
  const std::optional<PlateView> view = shared.view();
  look.visible = view && !shared.box_open() && since_made >= k_show_after;
  // Filled in even while the plate is hidden, so the text is ready when it appears.
  if (view) look.text = plate_text(*view, pulse_at(since_made));
  look.button_shown = look.text && look.text->cancel_shown;
  look.button_enabled = !cancelled;
  return look;
}

ExitCode run_with_plate(const std::function<ExitCode(UserInterface&)>& flow, std::atomic<bool>& cancel) {
  auto shared = std::make_shared<PlateShared>(vn_sys::wake_plate_window);
  ExitCode code = ExitCode::Done;
  std::thread flow_thread([&] {
    // Finished on every way out, so that the window never waits for a flow
    // that is gone.
    struct Finish {
      PlateShared& shared;
      ~Finish() { shared.finish(); }
    } finish{*shared};
    // Built after `finish` and so destroyed before it: the interface is gone by the time the
    // window is told to close.
    PlateUi ui(shared);
    code = flow(ui);
  });

  PlateWindow window(*shared, cancel);
  // The flow is at work until it has ended, but for while a box waits for
  // the person.
  SessionEnd session(cancel, [&shared] { return !shared->finished() && !shared->box_open(); });
  const vn_sys::PlateWindowEnd end = vn_sys::run_plate_window(window, session);
  // No window loop runs in this case, so this thread polls until the flow has ended.
  if (end == vn_sys::PlateWindowEnd::NotMade) {
    log::warn("the plate could not be made: the flow goes on without it");
    while (!shared->finished()) std::this_thread::sleep_for(k_fallback_look);
  }
  // The join makes the flow thread's write to `code` visible here, so `code` must not be read
  // earlier.
  flow_thread.join();
  return code;
}

}  // namespace vn_launcher
