/*
 * Pins how the launcher's settings are read, ranked and handed on. Command lines are built from
 * UTF-8 literals by args and go through the real parser in parsed, while Environment is filled in
 * by hand, so the root, base, timing and relaunch rules can be checked apart from the machine's
 * own variables. The read_environment tests use the real process: ScopedEnv changes its variables
 * and restores them when it goes out of scope. One root test also moves the current folder for a
 * moment, so these tests must not run side by side in one process. Error texts are compared whole,
 * so a change of wording fails here too.
 */
#include "launcher/settings.h"

#include <gtest/gtest.h>

#include <limits>

#include "launcher/texts.h"
#include "sys/env.h"
#include "sys/file.h"
#include "sys/file_testing.h"
#include "update/http/address.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using vn_sys::testing::TempFolder;

OsArgs args(std::initializer_list<std::string_view> texts) {
  OsArgs out;
  for (const auto t : texts) out.push_back(vn_sys::from_utf8(t));
  return out;
}

// Arguments that do not parse are reported as a failure and give an empty CommandLine, so the
// calling test goes on to its remaining rows. The error is streamed only when the check fails,
// which matters because error() must not be called on a result that holds a value.
CommandLine parsed(std::initializer_list<std::string_view> texts) {
  auto cl = parse_command_line(args(texts));
  EXPECT_TRUE(cl) << cl.error();
  return cl.value_or(CommandLine{});
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // The old value has to be read before the new one is written. An empty optional stands for a
  // variable that is not set, both in the value given and in the one saved.
  void set(std::string_view name, const std::optional<OsString>& value) {
    saved_.emplace_back(std::string(name), vn_sys::env_var(name));
    vn_sys::set_env_var(name, value);
  }
  // Undone last to first, because a name may be set more than once. VARNEL_BASE below is saved
  // first with its value from before the test and then with the test's own first value; going
  // forward would put the latter back last and leave it in the process.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) vn_sys::set_env_var(it->first, it->second);
  }

 private:
  // One entry for each call of set, oldest first, so a name set twice stands here twice.
  std::vector<std::pair<std::string, std::optional<OsString>>> saved_;
};

// The limit is exact: 18446744073709551615 is the largest 64-bit number, and one more is nothing
// rather than wrapped round to 0. The white space dropped is not just ASCII: the bytes E3 80 80
// are the ideographic space U+3000. Text that merely begins with a number, such as "1.5e3" or
// "0x10", is nothing as a whole, not 1 or 0.
TEST(NumberSetting, UnsignedDecimalOrNothing) {
  // The literals with hex escapes are split in two because an escape takes in every hex digit that
  // follows: unsplit, the "42" would become part of the last byte.
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"1500", 1500},
      {" 1500 ", 1500},
      {"\t+7\n", 7},
      {"\xE3\x80\x80" "42", 42},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1.5e3", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"\xFF" "1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number_setting(c.text), c.value) << '"' << c.text << '"';
}

TEST(TimingSettings, DefaultsAndOverrides) {
  Environment env;
  EXPECT_EQ(watch_time(env), milliseconds(20000));

  env.watch_ms = 1500;
  EXPECT_EQ(watch_time(env), milliseconds(1500));

  // The largest setting must stay a usable (positive) duration.
  env.watch_ms = std::numeric_limits<std::uint64_t>::max();
  // Milliseconds are counted in a signed number, where 2^64 - 1 taken over as it stands would turn
  // into -1. The bound, about eleven and a half days, leaves open which large value is used
  // instead.
  EXPECT_GT(watch_time(env), milliseconds(1'000'000'000));
}

TEST(ReadEnvironment, EmptyAndMalformedValuesAreAbsent) {
  // Stays alive for both rounds of values below, so the variables are restored after the last
  // read.
  ScopedEnv scoped;
  scoped.set("VARNEL_ROOT", vn_sys::from_utf8("some root"));
  // Set but empty must read the same as not set: a present but empty value would win over the
  // sources that rank below it.
  scoped.set("VARNEL_BASE", vn_sys::from_utf8(""));
  scoped.set("LOCALAPPDATA", vn_sys::from_utf8(""));
  scoped.set("VARNEL_WATCH_MS", vn_sys::from_utf8(" 1500 "));
  scoped.set("VARNEL_RETRY_MS", vn_sys::from_utf8("1.5e3"));
  Environment env = read_environment();
  EXPECT_EQ(env.root_env, vn_sys::from_utf8("some root"));
  EXPECT_EQ(env.base_env, std::nullopt);
  EXPECT_EQ(env.local_app_data, std::nullopt);
  EXPECT_EQ(env.watch_ms, 1500u);
  EXPECT_EQ(env.retry_ms, std::nullopt);
  // The running test program, not the fallback name.
  EXPECT_TRUE(env.exe_path.is_absolute()) << env.exe_path;
  EXPECT_NE(env.exe_path.filename(), "Varnel.exe");

  // A base that is not valid Unicode (a lone surrogate, or a stray byte).
  const OsString broken = sizeof(vn_sys::OsChar) == 1 ? OsString(1, static_cast<vn_sys::OsChar>(0xFF))
                                                      : OsString(1, static_cast<vn_sys::OsChar>(0xD800));
  // The second round swaps the roles: the root, which was present, is now removed, and the folder
  // that was empty has a value. This shows that each read starts afresh and keeps nothing from the
  // one before.
  scoped.set("VARNEL_BASE", broken);
  scoped.set("VARNEL_ROOT", std::nullopt);
  scoped.set("LOCALAPPDATA", vn_sys::from_utf8("L"));
  scoped.set("VARNEL_WATCH_MS", vn_sys::from_utf8("-1"));
  // Zero is a number like any other and must stay distinct from a missing setting, hence the check
  // for 0 and not for nothing below.
  scoped.set("VARNEL_RETRY_MS", vn_sys::from_utf8("0"));
  env = read_environment();
  EXPECT_EQ(env.base_env, std::nullopt);
  EXPECT_EQ(env.root_env, std::nullopt);
  EXPECT_EQ(env.local_app_data, vn_sys::from_utf8("L"));
  EXPECT_EQ(env.watch_ms, std::nullopt);
  EXPECT_EQ(env.retry_ms, 0u);
}

// The console twin stands for the Varnel.exe beside it wherever the
// launcher's own program is meant; Varnel.exe stands for itself.
TEST(ReadEnvironment, TheConsoleTwinStandsForTheWindowLauncherBesideIt) {
  const Environment window = read_environment();
  EXPECT_EQ(window.window_launcher, std::nullopt);
  EXPECT_EQ(window.launcher_file(), window.exe_path);
  const Environment console = read_environment(LauncherProgram::Console);
  // Both calls run in the same test program, and the mode does not change what exe_path says; it
  // is launcher_file() that answers differently.
  EXPECT_EQ(console.exe_path, window.exe_path);
  EXPECT_EQ(console.launcher_file(), window_launcher_beside(console.exe_path));

  // Only the ending of the file name is replaced, in whatever letter case it is written, and it is
  // added where there is none. The dot in the folder "games.d" is left alone, and a name that
  // already ends in ".exe" comes back unchanged.
  const struct {
    fs::path twin, window;
  } cases[] = {
      {fs::path("games") / "Varnel.com", fs::path("games") / "Varnel.exe"},
      {fs::path("games") / "My Varnel.COM", fs::path("games") / "My Varnel.exe"},
      {fs::path("games") / "Varnel", fs::path("games") / "Varnel.exe"},
      {fs::path("games.d") / "Varnel.exe", fs::path("games.d") / "Varnel.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_launcher_beside(c.twin), c.window) << c.twin;
}

TEST(ResolveRoot, RelativeFoldersBecomeAbsolute) {
  Environment env;
  // A bare name has no folder of its own, so "beside the executable" means the current folder. The
  // portable case at the end relies on this.
  env.exe_path = "Varnel.exe";
  const auto given = resolve_root(parsed({"--root", "some/dir/../x"}), env);
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->source, RootSource::Given);
  // The ".." takes "dir" away by name alone: the test makes none of these folders, so the root
  // need not exist yet.
  EXPECT_EQ(given->path, fs::current_path() / "some" / "x");

  env.root_env = vn_sys::from_utf8("r/./s");
  const auto from_env = resolve_root(CommandLine{}, env);
  ASSERT_TRUE(from_env) << from_env.error();
  EXPECT_EQ(from_env->source, RootSource::Env);
  EXPECT_EQ(from_env->path, fs::current_path() / "r" / "s");

  // Also the default and the portable root, whose folders come from the
  // environment and from where the program was started.
  env.root_env.reset();
  // The default is reached only if no portable.txt lies in the current folder, since that source
  // is asked first. "appdata/.." cancels out, and "Varnel" is added to what remains.
  env.local_app_data = vn_sys::from_utf8("appdata/../local");
  const auto by_default = resolve_root(CommandLine{}, env);
  ASSERT_TRUE(by_default) << by_default.error();
  EXPECT_EQ(by_default->path, fs::current_path() / "local" / "Varnel");

  TempFolder here;
  vn_sys::testing::write_text(here.path() / "portable.txt", "");
  // Remembered so that the folder can be put back before the assertions, as a failing ASSERT
  // leaves the test at once. Windows also refuses to delete a folder that is some process's
  // current one, which would keep the temporary folder from being cleaned up.
  const fs::path before = fs::current_path();
  fs::current_path(here.path());
  const auto portable = resolve_root(CommandLine{}, env);
  fs::current_path(before);
  ASSERT_TRUE(portable) << portable.error();
  EXPECT_EQ(portable->source, RootSource::Portable);
  EXPECT_EQ(portable->path, here.path() / "Varnel-data");
}

// The sources are added from weak to strong and none is taken away again. The first call already
// has both a portable.txt and a local_app_data, then VARNEL_ROOT joins them, then --root, so each
// result beats everything set before it.
TEST(ResolveRoot, FirstMatchWins) {
  TempFolder folder;
  vn_sys::testing::write_text(folder.path() / "portable.txt", "");
  Environment env;
  env.exe_path = folder.path() / "Varnel.exe";
  env.local_app_data = (folder.path() / "appdata").native();

  const auto portable = resolve_root(CommandLine{}, env);
  ASSERT_TRUE(portable) << portable.error();
  EXPECT_EQ(portable->source, RootSource::Portable);
  EXPECT_EQ(portable->path, folder.path() / "Varnel-data");

  env.root_env = (folder.path() / "env").native();
  const auto from_env = resolve_root(CommandLine{}, env);
  ASSERT_TRUE(from_env);
  EXPECT_EQ(from_env->source, RootSource::Env);
  EXPECT_EQ(from_env->path, folder.path() / "env");

  const OsString given_text = (folder.path() / "given").native();
  // Filled in directly because the path is known only at run time and is already in the system's
  // own characters, whereas parsed takes UTF-8 text.
  CommandLine cl;
  cl.root = given_text;
  const auto given = resolve_root(cl, env);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->source, RootSource::Given);
  EXPECT_EQ(given->path, folder.path() / "given");
}

TEST(ResolveRoot, PortableNeedsAFile) {
  TempFolder folder;
  // A folder of that name does not switch portable mode on; the search goes on to the default root
  // as if nothing were there.
  ASSERT_TRUE(vn_sys::create_folders(folder.path() / "portable.txt"));
  Environment env;
  env.exe_path = folder.path() / "Varnel.exe";
  env.local_app_data = (folder.path() / "appdata").native();
  const auto root = resolve_root(CommandLine{}, env);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->source, RootSource::Default);
  EXPECT_EQ(root->path, folder.path() / "appdata" / "Varnel");
}

TEST(ResolveRoot, NoLocalAppDataIsAnError) {
  // An empty folder for the executable rules out a portable.txt, so with nothing else set all four
  // sources fail.
  TempFolder folder;
  Environment env;
  env.exe_path = folder.path() / "Varnel.exe";
  const auto root = resolve_root(CommandLine{}, env);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "%LOCALAPPDATA% is not set: give --root");
}

TEST(RootSource, LogNames) {
  EXPECT_EQ(root_source_name(RootSource::Given), "Given");
  EXPECT_EQ(root_source_name(RootSource::Env), "Env");
  EXPECT_EQ(root_source_name(RootSource::Portable), "Portable");
  EXPECT_EQ(root_source_name(RootSource::Default), "Default");
}

TEST(ResolveBase, SourcesChecksAndMessages) {
  using Opt = std::optional<std::string>;
  const struct {
    Opt given, env, recorded;
    std::string result;  // the base, or the error
  } cases[] = {
      {{}, {}, {}, std::string(k_default_base)},
      {{}, {}, "", std::string(k_default_base)},
      {"https://a/", "https://b/", "https://c/", "https://a/"},
      {{}, "https://b/", "https://c/", "https://b/"},
      {{}, {}, "https://c/", "https://c/"},
      {"https://h/x", {}, {}, "https://h/x/"},
      {"https://h", {}, {}, "https://h/"},
      {"HTTPS://H:8443/X/", {}, {}, "HTTPS://H:8443/X/"},
      {"http://127.0.0.1:8080/site", {}, {}, "http://127.0.0.1:8080/site/"},
      {"https://h/x?a=1", {}, {}, "https://h/x?a=1 is no folder: no ? or # in --base"},
      {{}, "https://h/x/#top", {}, "https://h/x/#top is no folder: no ? or # in --base"},
      {{}, {}, "https://h/?", "https://h/? is no folder: no ? or # in --base"},
      {"http://example.com/d", {}, {}, "plain http only on this PC"},
      {{}, {}, "ftp://old.example/", "not an http or https address: ftp://old.example/"},
      {"https://h/a b", {}, {}, "a space or a control character in the address: https://h/a b/"},
      {"", {}, {}, "not an http or https address: /"},
      {"https://user@h/", "https://b/", {}, "an address may not name a user: https://user@h/"},
  };
  for (const auto& c : cases) {
    CommandLine cl;
    cl.base = c.given;
    Environment env;
    env.base_env = c.env;
    const auto base = resolve_base(cl, env, c.recorded);
    // A base and an error share one column, so a row also fails when one turns into the other. In
    // the message "-" marks a source that was not set, which an empty text would hide.
    EXPECT_EQ(base ? *base : base.error(), c.result) << c.given.value_or("-") << " "
                                                     << c.env.value_or("-") << " "
                                                     << c.recorded.value_or("-");
  }
}

// The built-in default is used unchecked, so it has to be right as written.
TEST(ResolveBase, DefaultIsAnHttpsFolder) {
  const auto address = vn_update::parse_address(k_default_base);
  ASSERT_TRUE(address) << address.error();
  EXPECT_TRUE(address->https);
  // The slash at the end is checked here because the default does not get one added.
  EXPECT_EQ(address->path, "/downloads/");
}

// The rows change one thing at a time: each opt-out is tried with the default root, and each other
// root with no options at all. --update by itself changes nothing.
TEST(ShortcutsAllowed, OnlyDefaultRootWithoutOptOut) {
  const struct {
    RootSource source;
    std::initializer_list<std::string_view> args;
    bool allowed;
  } cases[] = {
      {RootSource::Default, {}, true},
      {RootSource::Default, {"--update"}, true},
      {RootSource::Default, {"--no-shortcuts"}, false},
      {RootSource::Default, {"--quiet"}, false},
      {RootSource::Given, {}, false},
      {RootSource::Env, {}, false},
      {RootSource::Portable, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortcuts_allowed(parsed(c.args), c.source), c.allowed)
        << root_source_name(c.source) << " " << c.args.size();
  }
}

TEST(RelaunchArguments, MarkedPinnedAndPassedThrough) {
  // The space and the non-ASCII letter show that the root travels as one argument, without quotes
  // or any change to its characters.
  const fs::path root = fs::path(vn_sys::from_utf8("/games/V\xC3\xA4rnel data")) / "Varnel-data";
  const OsString root_text = root.native();
  // The expected root is put in as native text between the two halves, because args takes only
  // UTF-8.
  auto with_root = [&](std::initializer_list<std::string_view> before,
                       std::initializer_list<std::string_view> after) {
    OsArgs out = args(before);
    out.push_back(root_text);
    for (const auto& a : args(after)) out.push_back(a);
    return out;
  };
  // The run's own arguments keep their order, and additions go at their end but before "--". What
  // follows "--" is passed through unread: in the last row a --relaunched stands there, does not
  // count as the mark, and one is added in front. A mark already present is not repeated. A --root
  // is added for the portable source alone.
  const struct {
    std::initializer_list<std::string_view> args;
    RootSource source;
    OsArgs expected;
  } cases[] = {
      {{"--update", "--after-pid", "42", "--", "--mute"}, RootSource::Portable,
       with_root({"--update", "--after-pid", "42", "--relaunched", "--root"}, {"--", "--mute"})},
      {{"--update", "--after-pid", "42", "--", "--mute"}, RootSource::Default,
       args({"--update", "--after-pid", "42", "--relaunched", "--", "--mute"})},
      {{"--relaunched", "--update"}, RootSource::Default, args({"--relaunched", "--update"})},
      {{"--update", "--relaunched"}, RootSource::Portable,
       with_root({"--update", "--relaunched", "--root"}, {})},
      {{"--root", "r", "--quiet"}, RootSource::Given, args({"--root", "r", "--quiet", "--relaunched"})},
      {{}, RootSource::Default, args({"--relaunched"})},
      {{"--", "--relaunched", "--"}, RootSource::Env, args({"--relaunched", "--", "--relaunched", "--"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relaunch_arguments(parsed(c.args), root, c.source), c.expected)
        << root_source_name(c.source) << " " << c.args.size();
  }
  // A handle handed to the copy replaces the one this run was handed.
  const struct {
    std::initializer_list<std::string_view> args;
    std::optional<std::uint32_t> handle;
    OsArgs expected;
  } handed[] = {
      {{"--update", "--after-pid", "42", "--", "--mute"}, 1484,
       args({"--update", "--after-pid", "42", "--after-handle", "1484", "--relaunched", "--", "--mute"})},
      {{"--update", "--after-pid", "42", "--after-handle", "8", "--quiet"}, 12,
       args({"--update", "--after-pid", "42", "--quiet", "--after-handle", "12", "--relaunched"})},
      {{"--update", "--after-handle", "8", "--after-pid", "42"}, std::nullopt,
       args({"--update", "--after-pid", "42", "--relaunched"})},
  };
  // In the second row "--after-handle 8" goes together with its value, and the new pair with 12
  // stands after --quiet, not in the old place. The third row drops the old handle although no new
  // one comes. --after-pid stays, since a process id means the same in every process.
  for (const auto& h : handed) {
    EXPECT_EQ(relaunch_arguments(parsed(h.args), root, RootSource::Default, h.handle), h.expected)
        << h.args.size();
  }
}

}  // namespace
}  // namespace vn_launcher
