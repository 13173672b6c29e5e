// The process-wide log that every module writes through. The launcher
// installs the sink (the rotated launcher.log); until then, and when the log
// could not be opened, records are dropped.
#pragma once

#include <functional>
#include <memory>
#include <vector>
#include <string>
#include <string_view>
#include <utility>

namespace vn_update::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Receives each recorded message whole, its control characters escaped (see
// escape_controls), so it fits on one line; must be safe to call from any
// thread.
using Sink = std::function<void(Level, std::string_view message)>;

// Installs the sink and the most detailed level it records (records beyond it
// are dropped before they are formatted). An empty sink drops everything.
void set_sink(Sink sink, Level max_level = Level::Info);
[[nodiscard]] bool enabled(Level level);
void write(Level level, std::string_view message);

inline void error(std::string_view message) { write(Level::Error, message); }
inline void warn(std::string_view message) { write(Level::Warn, message); }
inline void info(std::string_view message) { write(Level::Info, message); }

// Detail levels take a function that builds the message, called only when the
// level is recorded.
template <class MakeMessage>
void debug(MakeMessage&& make) {
  if (enabled(Level::Debug)) write(Level::Debug, std::forward<MakeMessage>(make)());
}
template <class MakeMessage>
void trace(MakeMessage&& make) {
  if (enabled(Level::Trace)) write(Level::Trace, std::forward<MakeMessage>(make)());
}

// Tests: collects the recorded lines while it lives, then restores no sink.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Every line recorded so far as "{LEVEL} {message}", one per entry.
  [[nodiscard]] std::vector<std::string> lines() const;
  [[nodiscard]] bool contains(std::string_view fragment) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The level's name as log lines show it: "ERROR", "WARN", ...
[[nodiscard]] std::string_view level_name(Level level);

}  // namespace vn_update::log
