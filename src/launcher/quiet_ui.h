// Quiet mode's user interface: lines on standard output, no window, every
// question answered No or Cancel, and the exit code says how it went.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/ui.h"

namespace vn_launcher {

// Receives whole lines, each ending in a line feed; errors are its own business.
using LineWriter = std::function<void(std::string_view)>;

// Turns a stream of views into progress lines, only when something worth a
// line changed: another state, another version, or a higher tenth of the
// download. One state and version therefore give at most eleven lines.
class ProgressLines {
 public:
  // The line for this view ("{title} · {detail}" and a line feed), or none
  // when it would only repeat the last one.
  [[nodiscard]] std::optional<std::string> line_for(const PlateView& view);

 private:
  struct Printed {
    PlateState state;
    std::optional<std::string> to;
    unsigned tenth;
  };
  std::optional<Printed> last_;
};

class QuietUi final : public UserInterface {
 public:
  explicit QuietUi(LineWriter write);
  QuietUi();  // writes to standard output

  void progress(const PlateView& view) override;
  void tell(const Message& message) override;
  [[nodiscard]] bool retry(const Message& message) override;
  [[nodiscard]] bool confirm(const Message& message) override;

 private:
  LineWriter write_;
  ProgressLines lines_;
};

}  // namespace vn_launcher
