#include "varnel_game.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sys/env.h"
#include "sys/file.h"
#include "sys/file_testing.h"
#include "sys/process_quote.h"
#include "sys/process_test_game.h"

// The same calls compiled as C (varnel_game_c_test.c).
extern "C" {
// These declarations are kept in step with the C file by hand: C linkage carries no parameter
// types, so the linker would accept a wrong one.
varnel_status sdk_c_say_started(char* message, size_t message_size);
varnel_status sdk_c_game_log_path(varnel_path_char* path, size_t path_size);
varnel_status sdk_c_ask_update_args(const char* version, const char* const* more_args,
                                    size_t more_count, char* message, size_t message_size);
size_t sdk_c_quote(const wchar_t* arg, wchar_t* out);
varnel_status sdk_c_website_base(char* base, size_t base_size);
}

namespace {

namespace fs = std::filesystem;
using vn_sys::test::ScopedEnv;
using PathText = std::basic_string<varnel_path_char>;

// One compilation of the header: every case runs through both.
struct Calls {
  // Appears in failure messages and in file names, which keeps the two compilations from finding
  // each other's files.
  const char* language;
  // A further call of the header needs a member here, a wrapper in the C file and an entry in both
  // rows of k_compilations.
  varnel_status (*say_started)(char*, size_t);
  varnel_status (*game_log_path)(varnel_path_char*, size_t);
  varnel_status (*ask_update_args)(const char*, const char* const*, size_t, char*, size_t);
  size_t (*quote)(const wchar_t*, wchar_t*);
  varnel_status (*website_base)(char*, size_t);
};

// Filled by position, so the order must follow the members of Calls. say_started and website_base
// have the same type: swapping them would compile and call the wrong one.
const Calls k_compilations[] = {
    {"C++", varnel_say_started, varnel_game_log_path, varnel_ask_update_args, varnel_detail_quote,
     varnel_website_base},
    {"C", sdk_c_say_started, sdk_c_game_log_path, sdk_c_ask_update_args, sdk_c_quote,
     sdk_c_website_base},
};

// Arguments that a careless quoting would split, join or strip.
const std::vector<std::string> k_tricky = {
    "two words", "", "say \"hi\"", "\"", "tab\there", "C:\\a\\b", "trailing\\",
    "with space\\", "with space\\\\", "back\\\"quote", "\\\\\"", "\\\\server\\share\\", " ",
    "Gr\u00fc\u00dfe \u2713",
};

// The result borrows the characters of texts, which must stay alive and unchanged while it is
// used; a temporary list would leave the pointers dangling.
std::vector<const char*> pointers(const std::vector<std::string>& texts) {
  std::vector<const char*> out;
  for (const auto& text : texts) out.push_back(text.c_str());
  return out;
}

// UTF-8 of the Basic Multilingual Plane as wide characters, which are the
// same in UTF-16 and UTF-32.
std::wstring wide(std::string_view utf8) {
  std::wstring out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, otherwise three.
    // Four-byte characters are not told apart, so k_tricky must keep to the Basic Multilingual
    // Plane.
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : 3;
    unsigned value = length == 1 ? byte : length == 2 ? byte & 0x1Fu : byte & 0x0Fu;
    for (std::size_t k = 1; k < length; ++k) {
      // Each further byte adds its low six bits. "ü" is C3 BC: 0xC3 & 0x1F is 3, and 3 << 6 | 0x3C
      // gives 0xFC. The text must be well-formed, since the lead byte alone decides how many bytes
      // are read.
      value = (value << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    out.push_back(static_cast<wchar_t>(value));
    i += length;
  }
  return out;
}

TEST(VarnelGame, QuotesAsTheLauncherDoes) {
  for (const auto& calls : k_compilations) {
    for (const auto& utf8 : k_tricky) {
      const std::wstring arg = wide(utf8);
      // The launcher's own quoting is the reference; the header has a second implementation that
      // must agree with it character for character.
      const std::wstring expected = vn_sys::quote_argument(arg);
      // Without an output buffer the call only measures. The count leaves out a terminator;
      // otherwise quoted would be one character longer than expected.
      std::wstring quoted(calls.quote(arg.c_str(), nullptr), L'\0');
      // The writing pass must report the same length as the measuring pass, because callers size
      // their buffer by the first.
      EXPECT_EQ(calls.quote(arg.c_str(), quoted.data()), quoted.size());
      EXPECT_EQ(quoted, expected) << calls.language << ": " << utf8;
    }
  }
}

// The stand-in game plays the launcher, from a path with blanks, and
// records what arrived.
TEST(VarnelGame, AskUpdateHandsEveryArgumentOverExactly) {
  vn_sys::testing::TempFolder folder;
  const fs::path launcher_folder = folder / "the launcher";
  const fs::path launcher = launcher_folder / "Var nel.exe";
  ASSERT_TRUE(vn_sys::create_folders(launcher_folder));
  ASSERT_TRUE(vn_sys::copy_file(vn_sys::test::fakegame(), launcher));
  const ScopedEnv given("VARNEL_LAUNCHER", launcher.native());
  const std::string version = "1.0 \"15\" \\";
  // The header passes the id of the calling process, here the test's own, for the launcher to wait
  // on.
  const std::string pid = std::to_string(vn_sys::current_process_id());

  for (const auto& calls : k_compilations) {
    const fs::path record = folder / (std::string("record ") + calls.language + ".json");
    std::vector<std::string> more = k_tricky;
    // Steering for the stand-in: record, then end.
    for (const auto& arg : {std::string("--exit"), std::string("0"), std::string("--record"),
                            vn_sys::path_text(record)}) {
      more.push_back(arg);
    }
    // Taken only after the last push_back, since growing the vector could move the strings away
    // from under the pointers.
    const auto more_args = pointers(more);
    char message[512];
    ASSERT_EQ(calls.ask_update_args(version.c_str(), more_args.data(), more_args.size(), message,
                                    sizeof message),
              VARNEL_OK)
        << calls.language << ": " << message;
    // Success empties the message, so a caller can't mistake leftover buffer contents for an
    // error.
    EXPECT_STREQ(message, "");
    ASSERT_TRUE(vn_sys::test::wait_for_file(record)) << calls.language;

    const auto got = vn_sys::test::read_record(record);
    // The header's own arguments come first in this fixed order and the caller's follow unchanged,
    // empty ones included.
    std::vector<std::string> expected = {"--update", "--after-pid", pid, "--expect", version};
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(got["args"].get<std::vector<std::string>>(), expected) << calls.language;
    // On Windows a process holds its working folder: the launcher works in
    // its own, never in the game's version folder.
    const auto ours = vn_sys::full_path(".");
    ASSERT_TRUE(ours);
    // The preferred separator is a backslash only on Windows, so this picks the platform's rule
    // without an #if. Elsewhere the launcher stays in the folder of the process that started it.
    const fs::path expected_cwd = fs::path::preferred_separator == '\\' ? launcher_folder : *ours;
    EXPECT_EQ(fs::path(vn_sys::from_utf8(got["cwd"].get<std::string>())).lexically_normal(),
              expected_cwd.lexically_normal())
        << calls.language;
  }
}

TEST(VarnelGame, AskUpdateRefusesWhatItCannotHandOver) {
  vn_sys::testing::TempFolder folder;
  const ScopedEnv given("VARNEL_LAUNCHER", vn_sys::test::fakegame().native());
  const fs::path refused = folder / "refused.json";
  const std::string record = vn_sys::path_text(refused);
  const char* recording[] = {"--exit", "0", "--record", record.c_str()};
  const char* with_null[] = {"--exit", nullptr};
  // A null version, an empty version, and a null among the further arguments. The count of 2
  // includes that null.
  const struct {
    const char* version;
    const char* const* more;
    size_t count;
  } cases[] = {
      {nullptr, recording, 4},
      {"", recording, 4},
      {"1.0.15", with_null, 2},
  };
  for (const auto& calls : k_compilations) {
    for (const auto& c : cases) {
      char message[256];
      EXPECT_EQ(calls.ask_update_args(c.version, c.more, c.count, message, sizeof message),
                VARNEL_BAD_ARGUMENT)
          << calls.language;
      EXPECT_STRNE(message, "");
    }
  }
  // A start that is let through records at once: had a refused one started,
  // its record would be there by then.
  const fs::path allowed = folder / "allowed.json";
  const std::string allowed_text = vn_sys::path_text(allowed);
  const char* allowed_args[] = {"--exit", "0", "--record", allowed_text.c_str()};
  // A null message of size 0 is allowed: the status alone then tells the outcome.
  ASSERT_EQ(varnel_ask_update_args("1.0.15", allowed_args, 4, nullptr, 0), VARNEL_OK);
  ASSERT_TRUE(vn_sys::test::wait_for_file(allowed));
  EXPECT_FALSE(vn_sys::file_info(refused));
}

TEST(VarnelGame, AskUpdateSaysWhyTheLauncherDidNotStart) {
  vn_sys::testing::TempFolder folder;
  const fs::path missing = folder / "missing.exe";
  const ScopedEnv given("VARNEL_LAUNCHER", missing.native());
  for (const auto& calls : k_compilations) {
    char message[512];
    EXPECT_EQ(calls.ask_update_args("1.0.15", nullptr, 0, message, sizeof message),
              VARNEL_SYSTEM_ERROR);
    const std::string text = message;
    // The text is the path, this phrase and then the system's reason with its error number in
    // brackets.
    EXPECT_TRUE(text.starts_with(vn_sys::path_text(missing) + " could not be started: ")) << text;
    EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  }
}

// A developer's run: none of the launcher's variables, or all of them empty.
TEST(VarnelGame, WithoutTheLaunchersVariablesNothingHappens) {
  for (const bool empty : {false, true}) {
    vn_sys::testing::TempFolder folder;
    // An empty optional leaves the variable unset, while one holding an empty string sets it to
    // nothing. The header must treat both alike.
    const auto value = empty ? std::optional<vn_sys::OsString>(vn_sys::OsString())
                             : std::optional<vn_sys::OsString>();
    const ScopedEnv watch("VARNEL_WATCH", value);
    const ScopedEnv root("VARNEL_ROOT", value);
    const ScopedEnv launcher("VARNEL_LAUNCHER", value);
    const ScopedEnv base("VARNEL_BASE", value);
    for (const auto& calls : k_compilations) {
      char message[256];
      // Starts as "x" so that the check below proves the call emptied the buffer, not that it was
      // empty before.
      char address[64] = "x";
      EXPECT_EQ(calls.website_base(address, sizeof address), VARNEL_NOT_SET) << calls.language;
      EXPECT_STREQ(address, "");
      EXPECT_EQ(calls.say_started(message, sizeof message), VARNEL_NOT_SET) << calls.language;
      EXPECT_EQ(std::string(message), "VARNEL_WATCH is not set: this start is not watched");
      EXPECT_EQ(calls.ask_update_args("1.0.15", nullptr, 0, message, sizeof message),
                VARNEL_NOT_SET);
      EXPECT_EQ(std::string(message),
                "VARNEL_LAUNCHER is not set: the launcher did not start the game");
      varnel_path_char path[64] = {'x'};
      EXPECT_EQ(calls.game_log_path(path, 64), VARNEL_NOT_SET);
      EXPECT_EQ(path[0], 0);
    }
    // The short form without further arguments, and null buffers, must give the same status and
    // not write through the null pointer.
    EXPECT_EQ(varnel_ask_update("1.0.15", nullptr, 0), VARNEL_NOT_SET);
    EXPECT_EQ(varnel_say_started(nullptr, 0), VARNEL_NOT_SET);
    const auto listed = vn_sys::list_folder(folder.path());
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
  }
}

TEST(VarnelGame, SayingStartedTwiceKeepsTheFile) {
  vn_sys::testing::TempFolder folder;
  // say_started does not create the folder of its file, as the next case shows, so it has to be
  // there first.
  ASSERT_TRUE(vn_sys::create_folders(folder / "logs"));
  for (const auto& calls : k_compilations) {
    // A name for each compilation, so that the first round really creates the file both times.
    const fs::path file = folder / "logs" / (std::string("started-1.0.15-") + calls.language + ".txt");
    const ScopedEnv watch("VARNEL_WATCH", file.native());
    // Round 0 creates the file; round 1 finds it there and must still report success and leave it
    // empty.
    for (int round = 0; round < 2; ++round) {
      char message[256] = "x";
      EXPECT_EQ(calls.say_started(message, sizeof message), VARNEL_OK) << calls.language;
      EXPECT_STREQ(message, "");
      const auto info = vn_sys::file_info(file);
      ASSERT_TRUE(info) << calls.language;
      EXPECT_EQ(info->size, 0u);
    }
  }
}

TEST(VarnelGame, SayStartedTellsWhyAndCutsTheMessageBetweenCharacters) {
  vn_sys::testing::TempFolder folder;
  // Its folder is missing.
  const fs::path file = folder / vn_sys::from_utf8("Gr\u00fc\u00dfe") / "started.txt";
  const ScopedEnv watch("VARNEL_WATCH", file.native());
  for (const auto& calls : k_compilations) {
    char whole[512];
    // The uncut message, against which the shortened one is compared below.
    ASSERT_EQ(calls.say_started(whole, sizeof whole), VARNEL_SYSTEM_ERROR);
    const std::string text = whole;
    EXPECT_TRUE(text.starts_with(vn_sys::path_text(file) + " could not be created: ")) << text;
    EXPECT_TRUE(text.ends_with(")")) << text;
    // A buffer that ends inside the two bytes of "ü" takes the text before it.
    const std::size_t u = text.find("\u00fc");
    ASSERT_NE(u, std::string::npos);
    // Room for u bytes, the first byte of "ü" and the terminator. If "ü" starts at byte 10, the
    // buffer has 12 bytes: 11 for text, and the eleventh would be half a character, so only 10 may
    // be kept.
    std::vector<char> cut(u + 2, 'x');
    // Cutting the message does not change the status: it still tells of the failure, not of the
    // small buffer.
    EXPECT_EQ(calls.say_started(cut.data(), cut.size()), VARNEL_SYSTEM_ERROR);
    EXPECT_EQ(std::string(cut.data()), text.substr(0, u)) << calls.language;
  }
}

TEST(VarnelGame, GameLogIsInTheLogsFolderUnderTheRoot) {
  vn_sys::testing::TempFolder folder;
  const PathText expected = (folder.path() / "logs" / "Varnel.log").native();
  // A root that already ends in a separator must give the same path, with no doubled separator.
  PathText with_separator = folder.path().native();
  with_separator.push_back(static_cast<varnel_path_char>(fs::path::preferred_separator));
  for (const auto& calls : k_compilations) {
    for (const auto& root : {folder.path().native(), with_separator}) {
      const ScopedEnv given("VARNEL_ROOT", root);
      // The smallest size that fits, counted in characters and with one for the terminator. The
      // fill of 'x' makes a missing terminator show up in the comparison.
      std::vector<varnel_path_char> path(expected.size() + 1, 'x');
      EXPECT_EQ(calls.game_log_path(path.data(), path.size()), VARNEL_OK) << calls.language;
      EXPECT_EQ(PathText(path.data()), expected);
      // One character short: nothing but an empty text.
      path.assign(expected.size(), 'x');
      EXPECT_EQ(calls.game_log_path(path.data(), path.size()), VARNEL_TOO_SMALL);
      EXPECT_EQ(path[0], 0);
    }
  }
}

TEST(VarnelGame, WebsiteBaseIsTheLaunchersAddress) {
  const std::string address = "https://download.varnel.example/downloads/";
  const ScopedEnv given("VARNEL_BASE", vn_sys::from_utf8(address));
  for (const auto& calls : k_compilations) {
    // Exactly the address and its terminator, so an off-by-one in the size check would fail here.
    std::vector<char> base(address.size() + 1, 'x');
    EXPECT_EQ(calls.website_base(base.data(), base.size()), VARNEL_OK) << calls.language;
    EXPECT_EQ(std::string(base.data()), address);
    // One byte short: nothing but an empty text.
    base.assign(address.size(), 'x');
    EXPECT_EQ(calls.website_base(base.data(), base.size()), VARNEL_TOO_SMALL) << calls.language;
    EXPECT_EQ(base[0], '\0');
    // No buffer at all counts as one that is too small, and nothing may be written through the
    // null pointer.
    EXPECT_EQ(calls.website_base(nullptr, 0), VARNEL_TOO_SMALL);
  }
}

}  // namespace
