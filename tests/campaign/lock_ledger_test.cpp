// The reader of the lock's history must see two writers where there are two:
// the race campaign's verdict rests on it.
#include "lock_ledger.h"

#include <gtest/gtest.h>

namespace vn_campaign {
namespace {

// The newline lets the results be joined into a log. Padding turns "INFO" into "INFO ", so two
// spaces stand before the message, and message_at strips them both. A level longer than five
// characters would be cut.
std::string line(std::string_view level, std::string_view message) {
  std::string padded(level);
  padded.resize(5, ' ');
  return "[    1.000s] " + padded + " " + std::string(message) + "\n";
}

TEST(LockLedger, TellsTurnsFromOverlaps) {
  const std::string take7 = line("INFO", "update.lock taken by process 7");
  const std::string free7 = line("INFO", "update.lock released by process 7");
  const std::string take9 = line("INFO", "update.lock taken by process 9");
  const std::string free9 = line("INFO", "update.lock released by process 9");
  // The reader remembers one holder, so a single overlap yields several faults. In "nested", the
  // taking by 9 replaces 7 as holder and the release by 9 clears it, so the last release finds
  // nobody. In "crossed", the release by 7 meets holder 9 and clears it, so the release by 9 finds
  // nobody too.
  const struct {
    std::string name;
    std::string log;
    std::uint64_t takings;
    std::vector<std::string> faults;
  } cases[] = {
      {"turns", take7 + line("INFO", "exit 0") + free7 + take9 + free9, 2, {}},
      {"nested", take7 + take9 + free9 + free7, 2,
       {"line 2: process 9 took update.lock while process 7 held it",
        "line 4: process 7 released update.lock held by nobody"}},
      {"crossed", take7 + take9 + free7 + free9, 2,
       {"line 2: process 9 took update.lock while process 7 held it",
        "line 3: process 7 released update.lock held by process 9",
        "line 4: process 9 released update.lock held by nobody"}},
      {"kept", take7, 1, {"line 1: process 7 never released update.lock"}},
      {"a debug-looking line is no taking", line("DEBUG", "update.lock taken by process 7"), 0, {}},
      {"empty", "", 0, {}},
  };
  for (const auto& c : cases) {
    const LockLedger ledger = read_lock_ledger(c.log);
    EXPECT_EQ(ledger.takings, c.takings) << c.name;
    // Compares the full texts in order, so rewording a fault in the reader or changing its line
    // count breaks these cases.
    EXPECT_EQ(ledger.faults, c.faults) << c.name;
  }
}

TEST(LockLedger, CountsBusyRunsTakeOversAndRunsWithoutTheLock) {
  // The third line must add to no count: it mentions a running update but starts with "waiting"
  // and lacks the ": exit 5" ending.
  const std::string log =
      line("INFO", "another update is running (process 12, 0 s ago): exit 5") +
      line("INFO", "another update is running: exit 5") +
      line("INFO", "waiting for the lock: another update is running (process 12, 0 s ago)") +
      line("WARN", "update.lock of process 12 (refreshed 0 s ago) was open nowhere: taken over") +
      line("WARN", "the lock was not had in 10 s (another update is running): going on without it");
  const LockLedger ledger = read_lock_ledger(log);
  // The number ends at the comma after 12, so the age that follows is not read into it.
  EXPECT_EQ(ledger.busy, std::vector<std::uint32_t>{12});
  EXPECT_EQ(ledger.busy_unnamed, 1u);
  EXPECT_EQ(ledger.take_overs, 1u);
  EXPECT_EQ(ledger.without_lock, 1u);
  EXPECT_TRUE(ledger.faults.empty());
}

}  // namespace
}  // namespace vn_campaign
