/*
 * Fixes the exact wording of titles, sizes, versions and detail lines with tables of inputs and
 * expected texts. A loop runs each table and adds the input or the state's name to a failure, so
 * the row can be found. The rows sit mostly at the edges where a unit, a rounding or a choice of
 * wording changes.
 */
#include "launcher/ui_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace vn_launcher {
namespace {

// The loop covers only the states listed, so a new PlateState needs its own row here.
TEST(PlateTitle, OnePerState) {
  const struct {
    PlateState state;
    const char* title;
  } cases[] = {
      {PlateState::Installing, "Installing Varnel"}, {PlateState::Updating, "Updating Varnel"},
      {PlateState::Checking, "Checking the files"},  {PlateState::Starting, "Starting Varnel"},
      {PlateState::RolledBack, "Varnel went back"},  {PlateState::Offline, "No connection"},
  };
  for (const auto& c : cases) EXPECT_EQ(plate_title(c.state), c.title) << name(c.state);
}

TEST(SizeText, DecimalUnitsRoundedHalfUp) {
  // Pairs of rows stand on either side of a rounding step: 1,049,999 is 10 tenths of a megabyte
  // with 49,999 left over, 1,050,000 has the 50,000 that rounds up to 11. The largest count leaves
  // 51,615 after 184467440737095 tenths and so ends in .6; adding the half before dividing would
  // wrap around there.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0 kB"},          {949, "0.9 kB"},          {950, "1.0 kB"},
      {999'949, "999.9 kB"},  {999'950, "1000.0 kB"},   {1'000'000, "1.0 MB"},
      {1'049'999, "1.0 MB"},  {1'050'000, "1.1 MB"},    {31'000'000, "31.0 MB"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709.6 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(SizePairText, TotalPicksTheUnit) {
  // 50,000 of 31,000,000 is exactly half a tenth of a megabyte and rounds up to 0.1, where
  // size_text would have said "50.0 kB".
  const struct {
    std::uint64_t done, total;
    const char* text;
  } cases[] = {
      {4'100'000, 11'800'000, "4.1 of 11.8 MB"},
      {12'300'000, 31'000'000, "12.3 of 31.0 MB"},
      {50'000, 31'000'000, "0.1 of 31.0 MB"},
      {40'000'000, 31'000'000, "31.0 of 31.0 MB"},  // done beyond the total
      {1'000, 999'999, "1.0 of 1000.0 kB"},         // kB although it rounds to 1000.0
      {999'999, 999'999, "1000.0 of 1000.0 kB"},
      {5'000'000, 999'999, "1000.0 of 1000.0 kB"},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
       "18446744073709.6 of 18446744073709.6 MB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size_pair_text(c.done, c.total), c.text) << c.done << " of " << c.total;
  }
}

// A second dash changes nothing, and a name without one, even an empty name, comes back whole.
TEST(ShortVersion, CutsBeforeTheFirstDash) {
  EXPECT_EQ(short_version("1.0.6-abc1234"), "1.0.6");
  EXPECT_EQ(short_version("1.0.14-beta-2"), "1.0.14");
  EXPECT_EQ(short_version("1.0.6"), "1.0.6");
  EXPECT_EQ(short_version(""), "");
}

TEST(VersionPairText, LabelsOnlyWhenTheShortFormsClash) {
  // The rows take both ways through the function: different short forms or identical names stay
  // bare, and equal short forms of different names are labelled on both sides, even when one has
  // no label to show.
  const struct {
    const char* from;
    const char* to;
    const char* shown_from;
    const char* shown_to;
  } cases[] = {
      {"1.0.5-1132cab", "1.0.6-abc1234", "1.0.5", "1.0.6"},
      {"1.0.6-abc1234", "1.0.6-1132cab", "1.0.6 (abc1234)", "1.0.6 (1132cab)"},
      {"1.0.6", "1.0.6-abc1234", "1.0.6 ()", "1.0.6 (abc1234)"},
      {"1.0.6-abc1234", "1.0.6-abc1234", "1.0.6", "1.0.6"},
      {"1.0.6-a-b", "1.0.6-a", "1.0.6 (a-b)", "1.0.6 (a)"},
  };
  for (const auto& c : cases) {
    const auto [from, to] = version_pair_text(c.from, c.to);
    EXPECT_EQ(from, c.shown_from) << c.from << " / " << c.to;
    EXPECT_EQ(to, c.shown_to) << c.from << " / " << c.to;
  }
}

TEST(PlateDetail, Examples) {
  using S = PlateState;
  // The views are filled by position, in PlateView's order: from, to, done, total, state. Swapping
  // done and total in the struct would still compile and change what these rows mean.
  const struct {
    PlateView view;
    const char* detail;
  } cases[] = {
      {{std::nullopt, "1.0.6-abc1234", 12'300'000, 31'000'000, S::Installing},
       "Varnel 1.0.6 \u00B7 12.3 of 31.0 MB"},
      {{"1.0.5-1132cab", "1.0.6-abc1234", 4'100'000, 11'800'000, S::Updating},
       "1.0.5 \u2192 1.0.6 \u00B7 4.1 of 11.8 MB"},
      {{std::nullopt, "1.0.6-abc1234", 0, 0, S::Checking}, "Varnel 1.0.6"},
      {{std::nullopt, "1.0.6-abc1234", 0, 0, S::Starting}, "Varnel 1.0.6"},
      {{std::nullopt, "1.0.5-1132cab", 0, 0, S::RolledBack}, "Varnel 1.0.5 is back."},
      {{std::nullopt, std::nullopt, 0, 0, S::Offline}, "Check your internet."},
  };
  for (const auto& c : cases) EXPECT_EQ(plate_detail(c.view), c.detail) << name(c.view.state);
}

TEST(PlateDetail, EdgeCases) {
  using S = PlateState;
  // These rows fix which part of a view wins. Offline hides versions and sizes alike, and
  // RolledBack with a version hides the sizes. With no version the sizes stand alone, without the
  // dot: 500 of 1,000 bytes is 5 of 10 tenths, "0.5 of 1.0 kB". With neither, the line is empty.
  const struct {
    PlateView view;
    const char* detail;
  } cases[] = {
      // Updating without the version being left: shown like an install.
      {{std::nullopt, "1.0.6-abc1234", 0, 0, S::Updating}, "Varnel 1.0.6"},
      // The version being left counts only while updating.
      {{"1.0.5-1132cab", "1.0.6-abc1234", 0, 0, S::Installing}, "Varnel 1.0.6"},
      {{"1.0.6-abc1234", "1.0.6-1132cab", 0, 0, S::Updating},
       "1.0.6 (abc1234) \u2192 1.0.6 (1132cab)"},
      {{std::nullopt, std::nullopt, 0, 0, S::RolledBack}, ""},
      {{std::nullopt, std::nullopt, 0, 0, S::Installing}, ""},
      {{std::nullopt, std::nullopt, 500, 1'000, S::Checking}, "0.5 of 1.0 kB"},
      {{"1.0.5-1132cab", "1.0.6-abc1234", 5, 10, S::Offline}, "Check your internet."},
      {{std::nullopt, "1.0.5-1132cab", 5, 10, S::RolledBack}, "Varnel 1.0.5 is back."},
  };
  for (const auto& c : cases) EXPECT_EQ(plate_detail(c.view), c.detail) << name(c.view.state);
}

}  // namespace
}  // namespace vn_launcher
