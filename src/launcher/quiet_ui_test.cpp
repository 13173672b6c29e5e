/*
 * Drives a QuietUi through a LineWriter that collects its output in a string, then compares that
 * string with the exact text expected. The progress tests feed several views to one QuietUi,
 * because whether a line appears depends on the last line printed. Clearing the string between
 * calls leaves that memory alone, so each check sees just what the later calls added.
 */
#include "launcher/quiet_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "launcher/messages.h"

namespace vn_launcher {
namespace {

struct Printed {
  std::string out;
  // The lambda keeps a pointer to this object, so it must outlive the QuietUi and stay where it
  // is; the tests declare it first for that reason.
  LineWriter writer() {
    return [this](std::string_view text) { out += text; };
  }
};

PlateView installing(std::uint64_t done, std::uint64_t total = 1000) {
  return {std::nullopt, "1.0.6-abc1234", done, total, PlateState::Installing};
}

TEST(QuietUi, FirstProgressLine) {
  Printed printed;
  QuietUi ui(printed.writer());
  ui.progress(installing(12'300'000, 31'000'000));
  EXPECT_EQ(printed.out, "Installing Varnel \u00B7 Varnel 1.0.6 \u00B7 12.3 of 31.0 MB\n");
}

TEST(QuietUi, ProgressLineWithoutDetailIsTheTitle) {
  Printed printed;
  QuietUi ui(printed.writer());
  ui.progress({std::nullopt, std::nullopt, 0, 0, PlateState::Checking});
  EXPECT_EQ(printed.out, "Checking the files\n");
}

TEST(QuietUi, PrintsOncePerTenth) {
  Printed printed;
  QuietUi ui(printed.writer());
  // 450 × 10 / 1000 is cut down to 4, and so is 480 × 10 / 1000, so the second view adds nothing.
  ui.progress(installing(450));
  ui.progress(installing(480));  // still four tenths
  EXPECT_EQ(printed.out, "Installing Varnel \u00B7 Varnel 1.0.6 \u00B7 0.5 of 1.0 kB\n");
  printed.out.clear();
  // The tenth is now 5, so a line is due although its rounded text equals the one before: tenths
  // are compared, not texts.
  ui.progress(installing(500));
  EXPECT_EQ(printed.out, "Installing Varnel \u00B7 Varnel 1.0.6 \u00B7 0.5 of 1.0 kB\n");
  printed.out.clear();
  // A tenth of 3 is neither printed nor remembered. If it were remembered, the 500 that follows
  // would count as a rise and print again.
  ui.progress(installing(300));  // going down is no news
  ui.progress(installing(500));
  EXPECT_EQ(printed.out, "");
}

TEST(QuietUi, ANewStateOrVersionPrintsEvenWhenTheTenthWentDown) {
  Printed printed;
  QuietUi ui(printed.writer());
  ui.progress(installing(900));
  printed.out.clear();
  ui.progress({std::nullopt, "1.0.6-abc1234", 0, 0, PlateState::Starting});
  EXPECT_EQ(printed.out, "Starting Varnel \u00B7 Varnel 1.0.6\n");
  printed.out.clear();
  ui.progress({std::nullopt, "1.0.7-def5678", 0, 0, PlateState::Starting});
  EXPECT_EQ(printed.out, "Starting Varnel \u00B7 Varnel 1.0.7\n");
  printed.out.clear();
  ui.progress({std::nullopt, std::nullopt, 0, 0, PlateState::Starting});
  EXPECT_EQ(printed.out, "Starting Varnel\n");
}

TEST(QuietUi, AtMostElevenLinesForOneStateAndVersion) {
  Printed printed;
  QuietUi ui(printed.writer());
  // A step of 7 is less than a tenth (100), so no tenth from 0 to 10 is skipped. From 1001 on,
  // done is capped at the total and the tenth stays 10.
  for (std::uint64_t done = 0; done <= 2000; done += 7) ui.progress(installing(done));
  EXPECT_EQ(std::count(printed.out.begin(), printed.out.end(), '\n'), 11);
}

TEST(QuietUi, TellsEveryLevel) {
  Printed printed;
  QuietUi ui(printed.writer());
  ui.tell(messages::up_to_date("1.0.6-abc1234"));
  ui.tell(messages::no_earlier_version());
  EXPECT_EQ(printed.out,
            "Varnel 1.0.6 is up to date.\n"
            "There is no earlier version of Varnel on this PC to go back to.\n");
}

TEST(QuietUi, QuestionsArePrintedAndAnsweredNo) {
  Printed printed;
  QuietUi ui(printed.writer());
  EXPECT_FALSE(ui.confirm(messages::remove_question()));
  EXPECT_FALSE(ui.retry(messages::cannot_reach("download.varnel.example")));
  EXPECT_EQ(printed.out,
            "Remove Varnel from this PC? Your settings, name and replays stay.\n"
            "Could not reach download.varnel.example. Check your internet, then try again.\n");
}

}  // namespace
}  // namespace vn_launcher
