#include "sys/interrupt.h"

#include <signal.h>

namespace vn_sys {
namespace {

std::atomic<bool>* g_flag = nullptr;

static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

void on_signal(int /*signal*/) {
  if (g_flag != nullptr) g_flag->store(true);
}

}  // namespace

void set_flag_on_console_events(std::atomic<bool>& flag) {
  g_flag = &flag;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in progress returns early and looks at the flag.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace vn_sys
