/*
 * Runs a hidden top-level window on a thread of its own, so that Windows can ask whether the
 * session may end whatever the other threads are doing. The constructor starts that thread and
 * returns at once, while window() waits until creation has been tried. Messages reach
 * hidden_procedure, which offers them to the client through answer_session_end before the default
 * handling. The client is thus called on the window's thread and must outlive the object, whose
 * destructor closes the window and joins the thread.
 */
#include "sys/session_end.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "sys/os_string.h"
#include "sys/session_end_win32.h"

namespace vn_sys {
namespace {

constexpr wchar_t k_class_name[] = L"VarnelSessionEnd";

// The bits can come together, and then CloseApp wins over LogOff; with neither set, as for an
// lparam of 0, the answer is ShutDown.
SessionEndReason reason_of(LPARAM lparam) {
  if ((lparam & ENDSESSION_CLOSEAPP) != 0) return SessionEndReason::CloseApp;
  if ((lparam & static_cast<LPARAM>(ENDSESSION_LOGOFF)) != 0) return SessionEndReason::LogOff;
  return SessionEndReason::ShutDown;
}

thread_local SessionEndClient* t_client = nullptr;

LRESULT CALLBACK hidden_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (t_client != nullptr && answer_session_end(window, message, wparam, lparam, *t_client, result)) return result;
  if (message == WM_DESTROY) {
    end_session_hold_over(window);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool answer_session_end(HWND window, UINT message, WPARAM wparam, LPARAM lparam, SessionEndClient& client,
                        LRESULT& result) {
  switch (message) {
    case WM_QUERYENDSESSION: {
      const SessionEndQuery query{reason_of(lparam), (lparam & ENDSESSION_CRITICAL) != 0};
      const bool may = client.may_end(query);
      // The system shows the reason beside the program's name; without one
      // (Wine has none to show) the end is held all the same.
      if (!may) (void)ShutdownBlockReasonCreate(window, from_utf8(client.hold_reason()).c_str());
      result = may ? TRUE : FALSE;
      return true;
    }
    case WM_ENDSESSION:
      // A FALSE wparam means that the end was called off after the query, so the client is told
      // nothing.
      if (wparam != FALSE) client.ending();
      result = 0;
      return true;
    default:
      return false;
  }
}

void end_session_hold_over(HWND window) { (void)ShutdownBlockReasonDestroy(window); }

struct SessionEndWindow::State {
  std::mutex mutex;
  std::condition_variable made;
  bool ready = false;
  HWND window = nullptr;
  std::thread thread;
};

SessionEndWindow::SessionEndWindow(SessionEndClient& client) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.thread = std::thread([&state, &client] {
    // Set before the window is made, because CreateWindowExW already calls hidden_procedure.
    t_client = &client;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = hidden_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = k_class_name;
    // Registering twice in one process fails harmlessly; creation tells.
    (void)RegisterClassExW(&window_class);
    // Top-level and never shown: WS_POPUP without WS_VISIBLE.
    const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, k_class_name, L"Varnel", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, instance, nullptr);
    {
      const std::lock_guard lock(state.mutex);
      state.window = window;
      state.ready = true;
    }
    state.made.notify_all();
    if (window == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    t_client = nullptr;
  });
  // The run goes on meanwhile: making a window can take a while (Wine
  // starts its desktop for the first one).
}

SessionEndWindow::~SessionEndWindow() {
  // Only the thread that made a window can destroy it, so it is asked by message: WM_CLOSE leads
  // to DestroyWindow by default, WM_DESTROY posts the quit message, and GetMessageW then returns 0
  // and ends the loop.
  if (const auto made = window(); made != 0) PostMessageW(reinterpret_cast<HWND>(made), WM_CLOSE, 0, 0);
  state_->thread.join();
}

std::uintptr_t SessionEndWindow::window() const {
  std::unique_lock lock(state_->mutex);
  // Waits on the flag and not on the handle, which stays null when creation fails.
  state_->made.wait(lock, [&] { return state_->ready; });
  return reinterpret_cast<std::uintptr_t>(state_->window);
}

}  // namespace vn_sys
