// Reads the update lock's history out of a launcher.log that several
// launchers appended to: each holder says "update.lock taken by process N"
// once it holds the lock and "update.lock released by process N" while it
// still holds it, so in the file's order every holder's pair must close
// before the next pair opens. A pair that opens inside another is two
// writers at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn_campaign {

struct LockLedger {
  std::uint64_t takings = 0;
  std::uint64_t take_overs = 0;      // a lock file found open nowhere and taken over
  std::uint64_t without_lock = 0;    // a waiting taker that went on without the lock
  std::vector<std::uint32_t> busy;   // the holders named by "...: exit 5" lines
  std::uint64_t busy_unnamed = 0;    // "another update is running: exit 5", no holder named
  std::vector<std::string> faults;   // what breaks the rule, with the line's number
};

// The message of a log line "[{seconds}s] {level} {message}" at `level`,
// or nothing when the line is not of that level.
inline std::optional<std::string_view> message_at(std::string_view line, std::string_view level) {
  const auto close = line.find("s] ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 3);
  if (!rest.starts_with(level)) return std::nullopt;
  rest.remove_prefix(level.size());
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  return rest;
}

inline std::optional<std::uint32_t> number_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 10; ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
  }
  if (digits == 0 || value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

inline LockLedger read_lock_ledger(std::string_view log) {
  LockLedger ledger;
  std::optional<std::uint32_t> holder;
  std::size_t number = 0;
  const auto fault = [&](const std::string& what) {
    ledger.faults.push_back("line " + std::to_string(number) + ": " + what);
  };
  while (!log.empty()) {
    const auto end = log.find('\n');
    const std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    ++number;
    if (const auto info = message_at(line, "INFO")) {
      if (const auto pid = number_after(*info, "update.lock taken by process ")) {
        ++ledger.takings;
        if (holder) {
          fault("process " + std::to_string(*pid) + " took update.lock while process " +
                std::to_string(holder.value_or(0)) + " held it");
        }
        holder = pid;
      } else if (const auto gone = number_after(*info, "update.lock released by process ")) {
        if (holder != gone) {
          fault("process " + std::to_string(*gone) + " released update.lock held by " +
                (holder ? "process " + std::to_string(holder.value_or(0)) : std::string("nobody")));
        }
        holder.reset();
      } else if (info->starts_with("another update is running") && info->ends_with(": exit 5")) {
        if (const auto named = number_after(*info, "another update is running (process ")) {
          ledger.busy.push_back(*named);
        } else {
          ++ledger.busy_unnamed;
        }
      }
    } else if (const auto warn = message_at(line, "WARN")) {
      if (warn->starts_with("update.lock of process ") && warn->ends_with(": taken over")) ++ledger.take_overs;
      if (warn->starts_with("the lock was not had in ") && warn->ends_with(": going on without it")) {
        ++ledger.without_lock;
      }
    }
  }
  if (holder) fault("process " + std::to_string(holder.value_or(0)) + " never released update.lock");
  return ledger;
}

}  // namespace vn_campaign
