// What of the game reaches the launcher on POSIX: its standard streams and
// no other descriptor, even one opened without close-on-exec.
#include "varnel_game.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/file_testing.h"
#include "sys/process_test_game.h"

// Declared by hand to match the C file. C linkage leaves the parameter types out of the symbol, so
// a mismatch would still link.
extern "C" varnel_status sdk_c_ask_update_args(const char* version, const char* const* more_args,
                                               size_t more_count, char* message,
                                               size_t message_size);

namespace {

namespace fs = std::filesystem;
using vn_sys::test::ScopedEnv;

TEST(VarnelGamePosix, NoDescriptorOfTheGameButTheStandardOnesReachesTheLauncher) {
  vn_sys::testing::TempFolder folder;
  const ScopedEnv given("VARNEL_LAUNCHER", vn_sys::test::fakegame().native());
  int ends[2];
  // Descriptors keep their numbers across fork and exec, so an inherited end would show up in the
  // launcher under the same number as here.
  ASSERT_EQ(pipe(ends), 0);  // both ends without close-on-exec
  using AskUpdate = varnel_status (*)(const char*, const char* const*, size_t, char*, size_t);
  const std::pair<const char*, AskUpdate> compilations[] = {{"C++", varnel_ask_update_args},
                                                            {"C", sdk_c_ask_update_args}};
  for (const auto& [language, ask_update_args] : compilations) {
    const fs::path record = folder / (std::string("record ") + language + ".json");
    // Must outlive the call below: more only borrows its characters.
    const std::string record_text = vn_sys::path_text(record);
    // The stand-in stays up while its descriptors are looked at.
    const char* const more[] = {"--run-for", "20000", "--record", record_text.c_str()};
    char message[512];
    ASSERT_EQ(ask_update_args("1.0.15", more, 4, message, sizeof message), VARNEL_OK) << message;
    ASSERT_TRUE(vn_sys::test::wait_for_file(record)) << language;
    const auto pid = vn_sys::test::read_record(record)["pid"].get<long>();
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    // Shows that the process is alive and its folder readable. Without this, the two checks below
    // would also pass for a process that had already ended.
    EXPECT_TRUE(fs::exists(fds / "1")) << language << ": its standard output is there";
    EXPECT_FALSE(fs::exists(fds / std::to_string(ends[0]))) << language;
    EXPECT_FALSE(fs::exists(fds / std::to_string(ends[1]))) << language;
    (void)kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // Closed only after the loop, so that both compilations start the launcher while the pipe is
  // open.
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
