/*
 * Hands each record to the one sink of the process. set_sink swaps the sink and its level under a
 * mutex; write checks the level, copies the sink, then calls the copy with the escaped text.
 * Capture installs such a sink to collect lines.
 */
#include "update/log.h"

#include <atomic>
#include <mutex>

#include "update/debug_text.h"

namespace vn_update::log {
namespace {

std::mutex g_sink_mutex;
Sink g_sink;
// 0 lies below Level::Error (1), so nothing is enabled without a sink. Atomic, as enabled reads it
// without the mutex.
std::atomic<int> g_max_level{0};

}  // namespace

void set_sink(Sink sink, Level max_level) {
  std::lock_guard lock(g_sink_mutex);
  g_max_level = sink ? static_cast<int>(max_level) : 0;
  g_sink = std::move(sink);
}

bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(); }

void write(Level level, std::string_view message) {
  if (!enabled(level)) return;
  Sink sink;
  {
    // The copy is called after the mutex is released, so a sink that calls set_sink does not
    // deadlock.
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  // Texts from outside (paths, files, answers) may hold line feeds: escaped
  // here, once for every record, no record can pass for two.
  if (sink) sink(level, escape_controls(message));
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

// Shared with the sink: a write under way on another thread may outlive the Capture.
struct Capture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

Capture::Capture() : state_(std::make_shared<State>()) {
  set_sink([state = state_](Level level, std::string_view message) {
    std::lock_guard lock(state->mutex);
    state->lines.push_back(std::string(level_name(level)) + " " + std::string(message));
  });
}

Capture::~Capture() { set_sink(nullptr); }

std::vector<std::string> Capture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool Capture::contains(std::string_view fragment) const {
  for (const auto& line : lines()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vn_update::log
