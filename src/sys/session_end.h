// The end of the session (log-off, shutdown, restart) as Windows tells a
// program with windows: it asks each top-level window whether the session
// may end (WM_QUERYENDSESSION), then says that it ends (WM_ENDSESSION), and
// once a window has returned from that the process may be ended at any
// moment. A program that loads user32, as this one does, never gets the
// console's log-off and shutdown events, not even from a console of its own:
// only a window hears of the end. In window mode the plate's window answers
// (plate_window.h); quiet mode keeps a hidden window for it
// (SessionEndWindow). POSIX has neither: SIGTERM and SIGHUP (interrupt.h)
// stand for the end there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vn_sys {

enum class SessionEndReason {
  ShutDown,  // shutdown or restart
  LogOff,
  CloseApp,  // an installer (the Restart Manager) asks the program to close
};

struct SessionEndQuery {
  SessionEndReason reason = SessionEndReason::ShutDown;
  bool critical = false;  // the session ends whatever the answer
};

// What the process does about the end; called on the window's thread.
class SessionEndClient {
 public:
  virtual ~SessionEndClient() = default;
  // The session is about to end. True: it may. False holds it: the system
  // shows hold_reason() with the program's name until the window is gone
  // (the process then ends, and the session goes on ending) or the person
  // ends the session anyway.
  [[nodiscard]] virtual bool may_end(const SessionEndQuery& query) = 0;
  // UTF-8, one short sentence.
  [[nodiscard]] virtual std::string hold_reason() = 0;
  // The session ends now: the process may be ended as soon as this returns.
  virtual void ending() = 0;
};

// A hidden top-level window (class "VarnelSessionEnd", never shown) with a
// message loop on a thread of its own, answering for `client` while this
// object lives. A message-only window would not do: the system does not ask
// those. Where no window can be made (no window system, POSIX) there is
// none, and nothing answers.
class SessionEndWindow {
 public:
  explicit SessionEndWindow(SessionEndClient& client);
  ~SessionEndWindow();  // closes the window and waits for its thread
  SessionEndWindow(const SessionEndWindow&) = delete;
  SessionEndWindow& operator=(const SessionEndWindow&) = delete;

  // The window's handle, for tests that ask it as the system would, once
  // it is made (the constructor does not wait for that); 0 when there is
  // none.
  [[nodiscard]] std::uintptr_t window() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vn_sys
