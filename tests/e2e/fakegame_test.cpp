// The stand-in game's steering file: a build of the game that carries its
// own arguments, so that a published build can fail whatever it is given.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/file_testing.h"
#include "sys/process.h"
#include "update/stage_testing.h"

namespace {

namespace fs = std::filesystem;
using vn_update::testing::read_text;
using vn_update::testing::write_file;

TEST(FakegameSteeringFile, ItsWordsComeBeforeTheCommandLine) {
  const struct {
    std::string name;
    std::optional<std::string> file;  // nothing: no steering file
    std::vector<std::string> args;
    std::uint32_t code;
  } cases[] = {
      {"no file", std::nullopt, {"--exit", "4"}, 4},
      {"empty file", "", {"--exit", "4"}, 4},
      {"the file alone", "--no-watch --exit 3\n", {}, 3},
      {"words across lines and tabs", "\t--exit\r\n  9 \n", {}, 9},
      {"the command line wins", "--exit 3", {"--exit", "5"}, 5},
  };
  for (const auto& c : cases) {
    vn_sys::testing::TempFolder folder;
    const fs::path game = folder.path() / "bin" / fs::path(VARNEL_FAKEGAME).filename();
    ASSERT_TRUE(vn_sys::create_folders(game.parent_path()));
    ASSERT_TRUE(vn_sys::copy_file(VARNEL_FAKEGAME, game));
    if (c.file) write_file(game.parent_path() / "fakegame-args.txt", *c.file);
    const fs::path record = folder.path() / "record.json";

    vn_sys::Command command;
    command.program = game;
    command.arg("--record").os_arg(record.native());
    for (const auto& arg : c.args) command.arg(arg);
    auto process = vn_sys::Process::start(command);
    ASSERT_TRUE(process) << c.name << ": " << process.error().text();
    // A game that missed its steering would run for minutes.
    const auto code = process->wait(std::chrono::seconds(20));
    ASSERT_TRUE(code) << c.name;
    if (!*code) (void)process->kill();
    ASSERT_TRUE(*code) << c.name << ": the game did not end";
    EXPECT_EQ(**code, c.code) << c.name;

    // The game recorded the words it took, in the order it took them.
    std::vector<std::string> expected;
    if (c.file) {
      std::istringstream words(*c.file);
      for (std::string word; words >> word;) expected.push_back(word);
    }
    expected.insert(expected.end(), {"--record", vn_sys::path_text(record)});
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    const auto recorded = nlohmann::json::parse(read_text(record), nullptr, false);
    ASSERT_FALSE(recorded.is_discarded()) << c.name;
    EXPECT_EQ(recorded["args"].get<std::vector<std::string>>(), expected) << c.name;
  }
}

}  // namespace
