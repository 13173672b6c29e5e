// The roads' steps in this process, where a test can answer questions, hold
// a process open and look at the lock between tries.
#include <gtest/gtest.h>

#include <thread>

#include "launcher/flow/folder_steps.h"
#include "launcher/flow/manifest_steps.h"
#include "launcher/flow/update_listener.h"
#include "launcher/flow/update_road.h"
#include "launcher/messages.h"
#include "launcher/texts.h"
#include "recording_ui.h"
#include "sys/file_testing.h"
#include "sys/process.h"
#include "testsite.h"
#include "update/log.h"
#include "update/stage_testing.h"

namespace vn_launcher {
namespace {

using namespace std::chrono_literals;
using vn_test::Reply;
using vn_test::TestSite;
using vn_update::InstallState;

// Member order matters: context is declared last because it is built from the folder's path and
// the members above it, which must exist before it and outlive it. The tests set fields such as
// f.cancel or f.command_line.quiet after construction and expect the steps to see them through
// f.context.
struct Fixture {
  explicit Fixture(std::string base = "https://h/", RootSource source = RootSource::Given)
      : context{Root{folder.path(), source}, std::move(base), command_line, environment, ui, cancel} {
    environment.retry_ms = 0;
  }
  vn_sys::testing::TempFolder folder;
  CommandLine command_line;
  Environment environment;
  RecordingUi ui;
  std::atomic<bool> cancel{false};
  FlowContext context;
};

// Reads the time from the lock file on disk rather than from the lock object, so the tests see
// what was really written. A file without a time counts as 0; a file that cannot be read also
// fails the test, but the caller goes on with 0.
std::uint64_t lock_time(const vn_update::UpdateLock& lock) {
  const auto bytes = vn_sys::read_file(lock.path());
  EXPECT_TRUE(bytes);
  return vn_update::parse_lock_content(bytes.value_or("")).time_ms.value_or(0);
}

// The first request is cut off, the question is answered yes, and the second request finds the
// manifest. What is checked is that the road then goes on as if nothing had happened: same
// manifest, same plate, and a lock with a newer time.
TEST(FetchManifest, RetryAfterTheWebsiteCameBackRefreshesTheLockAndGoesOn) {
  TestSite site = TestSite::start();
  site.route("/game/manifest.json", Reply().abort());
  Fixture f(site.url("/"));
  auto lock = vn_update::take_lock(f.folder.path(), 600s);
  ASSERT_TRUE(lock);
  const std::uint64_t taken = lock_time(*lock);
  vn_update::testing::Files files{{"a.txt", "a"}};
  const vn_update::Manifest served = vn_update::testing::manifest_of("1.0.2", "b", files);
  f.ui.answer = true;
  // Runs while the question is open, which puts the website's return exactly between the failed
  // try and the next one.
  f.ui.on_question = [&] {
    site.serve("/game/manifest.json", vn_update::write_manifest(served));
    std::this_thread::sleep_for(20ms);  // so that the refreshed time differs
  };

  const auto manifest = fetch_manifest(f.context, PlateState::Updating, "1.0.1-a", *lock);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(*manifest, served);
  ASSERT_EQ(f.ui.asked.size(), 1u);
  EXPECT_EQ(f.ui.asked[0], messages::cannot_reach("127.0.0.1"));
  // The middle view names no version: while the question is open the plate says just Offline. The
  // road's own view has to come back afterwards, or the plate would stay Offline through the
  // successful fetch.
  const std::vector<PlateView> views{{"1.0.1-a", std::nullopt, 0, 0, PlateState::Updating},
                                     {std::nullopt, std::nullopt, 0, 0, PlateState::Offline},
                                     {"1.0.1-a", std::nullopt, 0, 0, PlateState::Updating}};
  EXPECT_EQ(f.ui.views, views);
  EXPECT_GT(lock_time(*lock), taken);
}

// A busy server that says when to come back: after Retry, the next request
// waits that long.
TEST(FetchManifest, RetryAfterHoldsTheNextRequestBack) {
  TestSite site = TestSite::start();
  vn_update::testing::Files files{{"a.txt", "a"}};
  const vn_update::Manifest served = vn_update::testing::manifest_of("1.0.2", "b", files);
  // The first reply is a 503 that asks for one second, and later requests get the manifest.
  site.serve("/game/manifest.json", vn_update::write_manifest(served), {.first = {{503, {"Retry-After: 1"}}}});
  Fixture f(site.url("/"));
  auto lock = vn_update::take_lock(f.folder.path(), 600s);
  ASSERT_TRUE(lock);
  f.ui.answer = true;
  std::chrono::steady_clock::time_point answered;
  // The clock starts at the answer, so time spent on the first request and on getting to the
  // question does not count towards the wait.
  f.ui.on_question = [&] { answered = std::chrono::steady_clock::now(); };
  const auto manifest = fetch_manifest(f.context, PlateState::Updating, "1.0.1-a", *lock);
  ASSERT_TRUE(manifest);
  const auto waited = std::chrono::steady_clock::now() - answered;
  // The fixture sets retry_ms to 0, so the header's one second is what should hold the request
  // back. The bounds lie well to either side of it: 700 ms leaves room for the part of the second
  // that passed before the answer, 4 s for a slow machine.
  EXPECT_GE(waited, 700ms);
  EXPECT_LE(waited, 4s);
  EXPECT_EQ(f.ui.asked.size(), 1u);
  // One request got the 503 and one followed the answer, so the busy reply was not retried behind
  // the person's back.
  EXPECT_EQ(site.requests().size(), 2u);
}

// The answer is yes, but the cancel that arrives while the question is open outweighs it: no
// second request goes out. The code is that of the failure which led to the question,
// WebsiteUnreachable, and not Cancelled.
TEST(FetchManifest, CancelDuringTheQuestionEndsWithUnreachable) {
  TestSite site = TestSite::start();
  site.route("/game/manifest.json", Reply().abort());
  Fixture f(site.url("/"));
  auto lock = vn_update::take_lock(f.folder.path(), 600s);
  ASSERT_TRUE(lock);
  f.ui.answer = true;
  f.ui.on_question = [&] { f.cancel = true; };
  const auto manifest = fetch_manifest(f.context, PlateState::Installing, std::nullopt, *lock);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), ExitCode::WebsiteUnreachable);
  EXPECT_EQ(site.requests().size(), 1u);
}

// Each fetch is logged with the object it asks for: a whole file's, or a
// chunk's of a file built from chunks.
TEST(UpdateListener, ShowsCheckingThenBytesAndLogsEachObjectOnce) {
  // Eight hand-made records go in; four views and two log lines must come out. Start gives the
  // Checking view, each Download a view with its bytes, each Fetch a log line, while Stage and
  // Finish leave no trace.
  RecordingUi ui;
  vn_update::testing::Files files{{"a.txt", "a"}, {"b.txt", "b"}};
  const vn_update::Manifest manifest = vn_update::testing::manifest_of("1.0.2", "b", files);
  UpdateListener listener(ui, "http://127.0.0.1:5/", manifest, "1.0.1-a");
  vn_update::log::Capture capture;
  using Kind = vn_update::UpdateProgress::Kind;
  // The object of b.txt is the hash of "b chunk", not of the file's content "b". The expected
  // address below can therefore match only if the listener takes the object from the record and
  // does not look it up in the manifest.
  for (const vn_update::UpdateProgress& record : std::vector<vn_update::UpdateProgress>{
           {Kind::Start, "", 0, 0}, {Kind::Fetch, "a.txt", 0, 10, vn_update::testing::sha256_of("a")},
           {Kind::Download, "a.txt", 1, 10}, {Kind::Fetch, "b.txt", 1, 10, vn_update::testing::sha256_of("b chunk")},
           {Kind::Download, "a.txt", 5, 10}, {Kind::Download, "b.txt", 10, 10},
           {Kind::Stage, "a.txt", 1, 2}, {Kind::Finish, "", 0, 0}}) {
    listener(record);
  }
  const std::vector<PlateView> views{{"1.0.1-a", "1.0.2-b", 0, 0, PlateState::Checking},
                                     {"1.0.1-a", "1.0.2-b", 1, 10, PlateState::Updating},
                                     {"1.0.1-a", "1.0.2-b", 5, 10, PlateState::Updating},
                                     {"1.0.1-a", "1.0.2-b", 10, 10, PlateState::Updating}};
  EXPECT_EQ(ui.views, views);
  const auto logged = capture.lines();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "INFO GET http://127.0.0.1:5/game/objects/" + vn_update::testing::sha256_of("a") + ".bin (a.txt)");
  EXPECT_EQ(logged[1],
            "INFO GET http://127.0.0.1:5/game/objects/" + vn_update::testing::sha256_of("b chunk") + ".bin (b.txt)");
}

// A missing earlier version is written as a bare none and a present one in quotes, so the log
// tells the two apart.
TEST(OutcomeText, NamesEveryField) {
  EXPECT_EQ(outcome_text(vn_update::UpToDate{}), "UpToDate");
  EXPECT_EQ(outcome_text(vn_update::Updated{"1.0.2-b", std::nullopt, 3, 4096, 0}),
            "Updated { to: \"1.0.2-b\", from: none, files_fetched: 3, bytes_fetched: 4096, files_reused: 0 }");
  EXPECT_EQ(outcome_text(vn_update::Updated{"1.0.2-b", "1.0.1-a", 1, 10, 2}),
            "Updated { to: \"1.0.2-b\", from: \"1.0.1-a\", files_fetched: 1, bytes_fetched: 10, files_reused: 2 }");
}

// The game that asked for the update keeps running past the turn.
TEST(WaitThenStart, GameThatKeepsRunningIsAskedAboutThenGivesUp) {
  // One real process serves both cases. It is started to run far longer than the 200 ms turns
  // below, and is killed at the end.
  vn_sys::Command game;
  game.program = VARNEL_FAKEGAME;
  game.arg("--run-for").arg("20000");
  auto running = vn_sys::Process::start(game);
  ASSERT_TRUE(running);
  // Without a cancel, one turn passes, the question is asked and not answered with yes, which
  // gives Busy. With the cancel set beforehand the wait ends without a question, and the person is
  // told of the cancel instead.
  const struct {
    bool cancel;
    ExitCode code;
    std::size_t questions;
  } cases[] = {{false, ExitCode::Busy, 1}, {true, ExitCode::Cancelled, 0}};
  for (const auto& c : cases) {
    Fixture f;
    f.command_line.after_pid = running->id();
    // The fixture built the context before after_pid was set, so the awaited process has to be
    // made again from the changed command line.
    f.context.awaited = AwaitedProcess::of(f.command_line);
    f.cancel = c.cancel;
    vn_update::log::Capture capture;
    EXPECT_EQ(wait_then_start(f.context, WaitTimes{200ms}), c.code);
    EXPECT_EQ(f.ui.asked.size(), c.questions);
    if (c.questions > 0) {
      EXPECT_EQ(f.ui.asked[0], messages::close_to_finish());
      // The turn lasts 200 ms and the log counts whole seconds, rounded down, hence 0 s.
      EXPECT_TRUE(capture.contains("process " + std::to_string(running->id()) + " still runs after 0 s"));
    } else {
      EXPECT_EQ(f.ui.told, std::vector<Message>{messages::cancelled()});
    }
  }
  (void)running->kill();
  (void)running->wait();
}

// The built-in base is stored as no base at all, so running with it also clears one recorded
// earlier. Another base replaces what was recorded, as port 5 does port 6 in the last case. The
// current version must come through the rewrite of the state unchanged.
TEST(RecordBase, RemembersAnyBaseButTheBuiltInOne) {
  const std::string own = "http://127.0.0.1:5/";
  const std::string built_in(k_default_base);
  const struct {
    std::string base;
    std::optional<std::string> recorded, expected;
  } cases[] = {
      {own, std::nullopt, own},
      {built_in, own, std::nullopt},
      {built_in, std::nullopt, std::nullopt},
      {own, "http://127.0.0.1:6/", own},
  };
  for (const auto& c : cases) {
    Fixture f(c.base);
    vn_update::testing::set_state(f.folder.path(), InstallState{.current = "1.0.1-a", .base = c.recorded});
    record_base(f.context);
    const InstallState after = vn_update::read_install_state(f.folder.path());
    EXPECT_EQ(after.base, c.expected) << c.base;
    EXPECT_EQ(after.current, "1.0.1-a");
  }
}

// Quiet, --no-shortcuts, portable and a --root install without shortcuts so
// far leave the shell and install.json alone.
TEST(ShortcutsAndRegistration, RunsOnlyWhereThePersonWantsThem) {
  // Each row has a reason of its own to do nothing. The third and fifth have shortcuts recorded
  // from before, which shows that portable and quiet outweigh that record; the fourth is held back
  // by the missing record alone.
  const struct {
    RootSource source;
    bool quiet, no_shortcuts, recorded;
  } cases[] = {
      {RootSource::Default, true, false, false},
      {RootSource::Default, false, true, false},
      {RootSource::Portable, false, false, true},
      {RootSource::Given, false, false, false},
      {RootSource::Env, true, false, true},
  };
  for (const auto& c : cases) {
    Fixture f("https://h/", c.source);
    f.command_line.quiet = c.quiet;
    f.command_line.no_shortcuts = c.no_shortcuts;
    vn_update::testing::set_state(f.folder.path(), InstallState{.current = "1.0.1-a", .shortcuts = c.recorded});
    // Read back from the folder instead of reusing the value just set, so both sides of the
    // comparison below have gone through the same reading.
    const InstallState before = vn_update::read_install_state(f.folder.path());
    vn_update::log::Capture capture;
    shortcuts_and_registration(f.context);
    EXPECT_TRUE(capture.lines().empty()) << static_cast<int>(c.source);
    EXPECT_EQ(vn_update::read_install_state(f.folder.path()), before);
  }
}

}  // namespace
}  // namespace vn_launcher
