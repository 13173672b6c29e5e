/*
 * Runs the parser and its helper functions on literal argument lists and compares whole results:
 * the fields of the record, the exact error text or the rewritten list. Most tests are tables,
 * where a row is a command line and what must come out. The lists go through args() first, so the
 * same rows hold whether the system's arguments are bytes or UTF-16. The error texts are part of
 * the contract, since they are shown to the user as they stand.
 */
#include "launcher/command_line.h"

#include <gtest/gtest.h>

namespace vn_launcher {
namespace {

// Converts each UTF-8 literal to the system's own string type; the order and empty texts are kept,
// so "" reaches the parser as an argument of its own.
OsArgs args(std::initializer_list<std::string_view> texts) {
  OsArgs out;
  for (const auto t : texts) out.push_back(vn_sys::from_utf8(t));
  return out;
}

// An accepted command line gives "(accepted)", so a row in the table of rejections can also state
// that a near miss is valid, as the scale "1." does.
std::string error_of(std::initializer_list<std::string_view> texts) {
  const auto parsed = parse_command_line(args(texts));
  return parsed ? "(accepted)" : parsed.error();
}

// The optional fields must be empty and not just zero or blank: later steps tell an option that
// was not given from one with a value by that.
TEST(ParseCommandLine, NoArgumentsIsTheStartMode) {
  const auto cl = parse_command_line({});
  ASSERT_TRUE(cl);
  EXPECT_FALSE(cl->update || cl->quiet || cl->no_start || cl->no_shortcuts || cl->rollback ||
               cl->uninstall || cl->show_version || cl->show_help || cl->relaunched);
  EXPECT_FALSE(cl->root || cl->base || cl->expect || cl->after_pid || cl->after_handle || cl->plate_shot ||
               cl->plate_state || cl->plate_scale || cl->remove_folder);
  EXPECT_TRUE(cl->game_args.empty() && cl->passthrough.empty() && cl->all_args.empty());
}

// Only the first "--" separates. The second one is already part of the passed-on arguments, so it
// arrives there, and --bogus is not refused because it is no longer read as an option. all_args
// still holds the first separator, which a relaunch needs to give the same split.
TEST(ParseCommandLine, SeparatorPassesTheRestUnchanged) {
  const auto cl = parse_command_line(args({"--update", "--", "--quiet", "--bogus", "--"}));
  ASSERT_TRUE(cl);
  EXPECT_TRUE(cl->update);
  EXPECT_FALSE(cl->quiet);
  EXPECT_EQ(cl->passthrough, args({"--quiet", "--bogus", "--"}));
  EXPECT_EQ(cl->all_args, args({"--update", "--", "--quiet", "--bogus", "--"}));
}

// An option that takes a value takes the next argument without looking at it. Here --quiet becomes
// the name of the root folder, and the run is therefore not quiet.
TEST(ParseCommandLine, ValueIsAlwaysTheNextArgument) {
  const auto cl = parse_command_line(args({"--root", "--quiet"}));
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->root, vn_sys::from_utf8("--quiet"));
  EXPECT_FALSE(cl->quiet);
}

TEST(ParseCommandLine, ReadsValues) {
  // One long command line covers several rules at once: a leading plus is allowed in numbers,
  // --plate-shot takes an empty value although --root does not, and a flag such as --update may be
  // repeated without harm.
  const auto cl = parse_command_line(args({"--update", "--after-pid", "+17", "--after-handle", "1484", "--expect", "1.0.14",
                                           "--base", "http://127.0.0.1:8080/x", "--game-args",
                                           "-a b", "--game-args", "--headless --ticks 300",
                                           "--plate-shot", "", "--plate-state", "rolled-back",
                                           "--plate-scale", "0.5", "--update", "--quiet"}));
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->after_pid, 17u);
  EXPECT_EQ(cl->after_handle, 1484u);
  EXPECT_EQ(cl->expect, "1.0.14");
  EXPECT_EQ(cl->base, "http://127.0.0.1:8080/x");
  // The second --game-args replaces the first: the words of "-a b" are gone, and "--headless
  // --ticks 300" is split into three.
  EXPECT_EQ(cl->game_args, (std::vector<std::string>{"--headless", "--ticks", "300"}));
  EXPECT_EQ(cl->plate_shot, OsString());
  EXPECT_EQ(cl->plate_state, PlateState::RolledBack);
  EXPECT_EQ(cl->plate_scale, 0.5f);
  EXPECT_TRUE(cl->update && cl->quiet);
}

// Values at the very edge of what is allowed. 4294967295 is the largest 32-bit number, and 4 is
// itself a permitted scale. The row with --after-handle in front of --after-pid shows that options
// which need each other may come in either order, so such pairs can only be judged once the whole
// list is read. --rollback twice still counts as one mode.
TEST(ParseCommandLine, AcceptsEdgeValues) {
  for (const auto& a : {args({"--update", "--after-pid", "4294967295"}),
                        args({"--update", "--after-pid", "007"}),
                        args({"--plate-shot", "a", "--plate-state", "offline", "--plate-scale", "4"}),
                        args({"--plate-shot", "a", "--plate-state", "offline", "--plate-scale", "4e0"}),
                        args({"--plate-shot", "a", "--plate-state", "offline", "--plate-scale", "+.5"}),
                        args({"--remove-folder", "x", "--after-pid", "3"}),
                        args({"--remove-folder", "x", "--after-handle", "4294967295", "--after-pid", "3"}),
                        args({"--update", "--after-pid", "3", "--after-handle", "+4"}),
                        args({"--rollback", "--rollback", "--version"}),
                        args({"--repair", "--quiet", "--no-start", "--root", "r", "--base", "http://127.0.0.1/"})}) {
    // The last argument is printed to tell the rows apart, which needs every row to have at least
    // one.
    EXPECT_TRUE(parse_command_line(a)) << vn_sys::to_utf8_lossy(a[a.size() - 1]);
  }
}

// The messages repeat the value just as it was given, so "1.0.14 " leaves two spaces before "is no
// version" and an empty process id leaves two after --after-pid. Several rows lie one step outside
// a limit: 4294967296 no longer fits 32 bits, and 0.49 and 4.01 frame the scales from 0.5 to 4.
// Where a line breaks a rule about combinations, the row also fixes which message is given.
TEST(ParseCommandLine, RejectionsAndTheirMessages) {
  // An initializer_list only points at its elements. Written in braces inside the table, the
  // elements live as long as `cases`; a row copied from a temporary list would be left pointing at
  // nothing.
  const struct {
    std::initializer_list<std::string_view> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unknown argument --bogus"},
      {{"--Quiet"}, "unknown argument --Quiet"},
      {{"-"}, "unknown argument -"},
      {{"--version", "--bogus"}, "unknown argument --bogus"},
      {{"--root"}, "--root needs a value"},
      {{"--quiet", "--expect"}, "--expect needs a value"},
      {{"--root", ""}, "--root needs a folder"},
      {{"--remove-folder", ""}, "--remove-folder needs a folder"},
      {{"--update", "--expect", "1.0.14 "}, "--expect 1.0.14  is no version"},
      {{"--update", "--expect", "1..2"}, "--expect 1..2 is no version"},
      {{"--update", "--after-pid", "0"}, "--after-pid 0 is no process id"},
      {{"--update", "--after-pid", "-1"}, "--after-pid -1 is no process id"},
      {{"--update", "--after-pid", "4294967296"}, "--after-pid 4294967296 is no process id"},
      {{"--update", "--after-pid", " 5"}, "--after-pid  5 is no process id"},
      {{"--update", "--after-pid", "+"}, "--after-pid + is no process id"},
      {{"--update", "--after-pid", ""}, "--after-pid  is no process id"},
      {{"--update", "--after-pid", "5", "--after-handle", "0"}, "--after-handle 0 is no handle"},
      {{"--update", "--after-pid", "5", "--after-handle", "0x1a4"}, "--after-handle 0x1a4 is no handle"},
      {{"--update", "--after-pid", "5", "--after-handle", "4294967296"}, "--after-handle 4294967296 is no handle"},
      {{"--update", "--after-pid", "5", "--after-handle"}, "--after-handle needs a value"},
      {{"--update", "--after-handle", "8"}, "--after-handle goes with --after-pid"},
      {{"--remove-folder", "x", "--after-handle", "8"}, "--after-handle goes with --after-pid"},
      {{"--plate-shot", "a", "--plate-state", "Offline"},
       "--plate-state Offline is none of installing, updating, checking, starting, rolled-back, offline"},
      {{"--plate-shot", "a", "--plate-state", "offline", "--plate-scale", "0.49"},
       "--plate-scale 0.49 is no scale from 0.5 to 4"},
      {{"--plate-shot", "a", "--plate-state", "offline", "--plate-scale", "4.01"},
       "--plate-scale 4.01 is no scale from 0.5 to 4"},
      {{"--plate-shot", "a", "--plate-state", "offline", "--plate-scale", "nan"},
       "--plate-scale nan is no scale from 0.5 to 4"},
      {{"--plate-shot", "a", "--plate-state", "offline", "--plate-scale", "inf"},
       "--plate-scale inf is no scale from 0.5 to 4"},
      {{"--plate-shot", "a", "--plate-state", "offline", "--plate-scale", "1e99"},
       "--plate-scale 1e99 is no scale from 0.5 to 4"},
      {{"--plate-shot", "a", "--plate-state", "offline", "--plate-scale", "1."},
       "(accepted)"},
      {{"--update", "--rollback"}, "--update, --rollback and --uninstall go one at a time"},
      {{"--remove-folder", "x", "--uninstall"},
       "--update, --rollback and --uninstall go one at a time"},
      {{"--repair", "--update"}, "--repair goes alone: not with --update, --rollback or --uninstall"},
      {{"--rollback", "--repair"}, "--repair goes alone: not with --update, --rollback or --uninstall"},
      {{"--repair", "--uninstall"}, "--repair goes alone: not with --update, --rollback or --uninstall"},
      {{"--repair", "--expect", "1.0"}, "--after-pid and --expect go with --update"},
      {{"--after-pid", "5"}, "--after-pid and --expect go with --update"},
      {{"--expect", "1.0", "--remove-folder", "x"}, "--after-pid and --expect go with --update"},
      {{"--plate-shot", "a", "--plate-scale", "2"}, "--plate-shot and --plate-state go together"},
      {{"--plate-state", "offline"}, "--plate-shot and --plate-state go together"},
      {{"--plate-scale", "1"}, "--plate-scale goes with --plate-shot"},
      {{"--remove-folder", "x", "--asker-waits"}, "--asker-waits goes with --remove-folder and --after-pid"},
      {{"--after-pid", "3", "--update", "--asker-waits"}, "--asker-waits goes with --remove-folder and --after-pid"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.args), c.error);
}

// Backslashes count only in front of a quote. There each pair gives one backslash, and an odd one
// left over makes the quote an ordinary character: two and a quote give one backslash and open a
// quoted part, three and a quote give a backslash and a literal quote. Inside quotes a doubled
// quote stands for one, blanks do not split, and a missing end quote is taken to be at the end of
// the text. A pair of quotes with nothing inside is still a word, an empty one.
TEST(SplitGameArgs, FollowsTheCRuntimeRules) {
  using W = std::vector<std::string>;
  const struct {
    std::string text;
    W words;
  } cases[] = {
      {"--headless --ticks 300 --mute", {"--headless", "--ticks", "300", "--mute"}},
      {"a \"b c\" \"\"", {"a", "b c", ""}},
      {"", {}},
      {" \t ", {}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"x y\tz\"w", {"x y\tzw"}},
      {"\\", {"\\"}},
      {"\"unclosed text", {"unclosed text"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_game_args(c.text), c.words) << c.text;
}

// The third row shows why the list cannot simply be searched for the option's name: the first
// --after-handle is the value of --root and must stay, while the later one goes together with its
// 8. Every occurrence is dropped, so the second row ends up empty.
TEST(WithoutOption, DropsTheOptionAndItsValueOnly) {
  const struct {
    std::initializer_list<std::string_view> args;
    std::initializer_list<std::string_view> expected;
  } cases[] = {
      {{"--update", "--after-pid", "5", "--after-handle", "8", "--quiet"}, {"--update", "--after-pid", "5", "--quiet"}},
      {{"--after-handle", "8", "--after-handle", "12"}, {}},
      {{"--root", "--after-handle", "--after-pid", "5", "--after-handle", "8"},
       {"--root", "--after-handle", "--after-pid", "5"}},
      {{"--update", "--", "--after-handle", "8"}, {"--update", "--", "--after-handle", "8"}},
      {{"--quiet"}, {"--quiet"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_option(args(c.args), "--after-handle"), args(c.expected)) << c.args.size();
  }
}

// An unknown argument does not stop the scan: --bogus makes the parse fail later, yet that failure
// must already be reported quietly.
TEST(QuietRequested, ScansOnlyBeforeTheSeparator) {
  EXPECT_TRUE(quiet_requested(args({"--bogus", "--quiet"})));
  EXPECT_FALSE(quiet_requested(args({"--bogus", "--", "--quiet"})));
  EXPECT_FALSE(quiet_requested(args({"--Quiet"})));
}

// Whatever else the arguments say, the twin's run is quiet.
TEST(WithQuiet, PutsQuietInFrontUnlessItIsThere) {
  // A --quiet further back does not count as being there, because it may be the value of another
  // option or stand behind "--". Only the first place is beyond doubt, so a second --quiet in the
  // result is accepted.
  const struct {
    std::initializer_list<std::string_view> args;
    std::initializer_list<std::string_view> expected;
  } cases[] = {
      {{}, {"--quiet"}},
      {{"--update", "--root", "r"}, {"--quiet", "--update", "--root", "r"}},
      {{"--quiet", "--update"}, {"--quiet", "--update"}},
      {{"--root", "r", "--quiet"}, {"--quiet", "--root", "r", "--quiet"}},
      {{"--game-args", "--quiet"}, {"--quiet", "--game-args", "--quiet"}},
      {{"--", "--quiet"}, {"--quiet", "--", "--quiet"}},
      {{"--Quiet"}, {"--quiet", "--Quiet"}},
  };
  for (const auto& c : cases) {
    const OsArgs quiet = with_quiet(args(c.args));
    EXPECT_EQ(quiet, args(c.expected)) << c.args.size();
    const auto parsed = parse_command_line(quiet);
    // Some rows do not parse, such as the one with --Quiet, and for them the comparison above is
    // the whole check. Whatever does parse must have come out quiet.
    EXPECT_TRUE(!parsed || parsed->quiet) << c.args.size();
  }
}

}  // namespace
}  // namespace vn_launcher
