// How a run of the launcher ended; the process exit status.
#pragma once

#include <cstdint>
#include <string_view>

namespace vn_launcher {

enum class ExitCode : std::uint8_t {
  Done = 0,
  BadArguments = 1,
  WebsiteUnreachable = 2,
  RolledBack = 3,
  FilesNotRight = 4,
  Busy = 5,
  Cancelled = 6,
  NotWritable = 7,
};

// The words the usage text gives each code.
[[nodiscard]] constexpr std::string_view text(ExitCode code) {
  switch (code) {
    case ExitCode::Done: return "done";
    case ExitCode::BadArguments: return "bad arguments";
    case ExitCode::WebsiteUnreachable: return "the website could not be reached";
    case ExitCode::RolledBack: return "rolled back";
    case ExitCode::FilesNotRight: return "the website's files are not right";
    case ExitCode::Busy: return "another update is running";
    case ExitCode::Cancelled: return "cancelled";
    case ExitCode::NotWritable: return "the install folder cannot be written";
  }
  return "";
}

[[nodiscard]] constexpr int code_number(ExitCode code) { return static_cast<int>(code); }

}  // namespace vn_launcher
