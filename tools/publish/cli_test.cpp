/*
 * Holds the command line to its contract: which arguments end up in which request fields, the
 * exact wording of the refusals, and what run returns as exit code and texts. The arguments are
 * written as UTF-8 and pass through os_args, which turns them into the system's own string type
 * before they reach the parser. The run tests keep to help and to an unknown option, which end
 * without a build being published.
 */
#include "cli.h"

#include <gtest/gtest.h>

namespace publish {
namespace {

vn_sys::OsArgs os_args(std::initializer_list<std::string_view> args) {
  vn_sys::OsArgs out;
  for (const std::string_view arg : args) out.push_back(vn_sys::from_utf8(arg));
  return out;
}

// The two folders stand apart with options between them, so position counts among the bare
// arguments alone: the first is the build folder, the second the output folder. --campaign takes
// no value, so --launcher right after it must still be read as an option. 4294967295 is the
// largest number accepted, 2^32 - 1.
TEST(ParseArguments, TakesEveryField) {
  const auto command = parse_arguments(os_args(
      {"--version", "1.0.14", "build", "--build", "main-3", "--game", "bin/Game.exe", "--number",
       "4294967295", "site", "--date", "2024-05-01", "--campaign", "--launcher", "Varnel.exe",
       "--sign", "key.pem", "--format", "2"}));
  ASSERT_TRUE(command) << command.error();
  EXPECT_FALSE(command->help);
  const Request& r = command->request;
  EXPECT_EQ(r.build_folder, fs::path("build"));
  EXPECT_EQ(r.output_folder, fs::path("site"));
  EXPECT_EQ(r.version, "1.0.14");
  EXPECT_EQ(r.build, "main-3");
  EXPECT_EQ(r.game, "bin/Game.exe");
  EXPECT_EQ(r.number, 4294967295u);
  EXPECT_EQ(r.date, "2024-05-01");
  EXPECT_TRUE(r.campaign);
  EXPECT_EQ(r.launcher, std::optional<fs::path>("Varnel.exe"));
  EXPECT_EQ(r.signing_key, std::optional<fs::path>("key.pem"));
  EXPECT_EQ(r.format, 2u);
}

TEST(ParseArguments, LeavesOutWhatIsNotGiven) {
  const auto command =
      parse_arguments(os_args({"b", "s", "--version", "1", "--build", "x", "--game", "G.exe"}));
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->request.number, 0u);
  EXPECT_EQ(command->request.date, "");
  EXPECT_FALSE(command->request.campaign);
  EXPECT_EQ(command->request.launcher, std::nullopt);
  EXPECT_EQ(command->request.signing_key, std::nullopt);
  EXPECT_EQ(command->request.format, 1u);
}

// In the last case the lone folder before --help is no error, as nothing missing is asked for, and
// --bogus after it goes unreported.
TEST(ParseArguments, HelpWinsOverEverythingAfterIt) {
  for (const auto& args :
       {os_args({"--help"}), os_args({"-h"}), os_args({"b", "--help", "--bogus"})}) {
    const auto command = parse_arguments(args);
    ASSERT_TRUE(command) << command.error();
    EXPECT_TRUE(command->help);
  }
}

TEST(ParseArguments, Refusals) {
  struct Case {
    std::initializer_list<std::string_view> args;
    std::string error;
  };
  // Several cases give no folders and still expect the option's own error: a bad or repeated
  // option is reported ahead of anything missing. The empty case fixes the order among the missing
  // ones, the build folder first. 4294967296 is one past the range, and 02 is refused although it
  // would count as 2.
  const Case cases[] = {
      {{}, "the build folder is missing"},
      {{"b", "--version", "1", "--build", "x", "--game", "G.exe"}, "the output folder is missing"},
      {{"b", "s", "t"}, "one folder too many: t"},
      {{"b", "s", "--build", "x", "--game", "G.exe"}, "--version is missing"},
      {{"b", "s", "--version", "1", "--game", "G.exe"}, "--build is missing"},
      {{"b", "s", "--version", "1", "--build", "x"}, "--game is missing"},
      {{"b", "s", "--version"}, "--version needs a value"},
      {{"b", "s", "--version", "1", "--version", "2"}, "--version is given twice"},
      {{"--campaign", "--campaign"}, "--campaign is given twice"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--Version", "1"}, "unknown option --Version"},
      {{"--number", "-1"}, "--number: \"-1\" is not a number from 0 to 4294967295"},
      {{"--number", "4294967296"}, "--number: \"4294967296\" is not a number from 0 to 4294967295"},
      {{"--number", "+1"}, "--number: \"+1\" is not a number from 0 to 4294967295"},
      {{"--number", ""}, "--number: \"\" is not a number from 0 to 4294967295"},
      {{"--format", "3"}, "--format: \"3\" is not 1 or 2"},
      {{"--format", "02"}, "--format: \"02\" is not 1 or 2"},
      {{"--format", "1", "--format", "2"}, "--format is given twice"},
  };
  for (const Case& c : cases) {
    const auto command = parse_arguments(os_args(c.args));
    ASSERT_FALSE(command) << c.error;
    EXPECT_EQ(command.error(), c.error);
  }
}

TEST(Run, HelpGoesToStandardOutput) {
  const Outcome outcome = run(os_args({"--help"}));
  EXPECT_EQ(outcome.exit_code, k_exit_done);
  EXPECT_EQ(outcome.out, usage());
  EXPECT_EQ(outcome.err, "");
}

TEST(Run, ABadCommandLineShowsTheErrorAndTheUsage) {
  const Outcome outcome = run(os_args({"--bogus"}));
  EXPECT_EQ(outcome.exit_code, k_exit_failed);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "publish: unknown option --bogus\n\n" + std::string(usage()));
}

}  // namespace
}  // namespace publish
