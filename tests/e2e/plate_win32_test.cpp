// Window mode as a person sees it: the real launcher under Wine on a virtual
// display, its plate and boxes read and pressed by the window driver.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "road_test.h"
#include "window_driver.h"

namespace {

using namespace vn_e2e;
using namespace std::chrono_literals;

class PlateTest : public RoadTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "window mode needs a display (DISPLAY is not set)";
    quiet_ = false;
  }

  // One command of the window driver; what it printed.
  nlohmann::json drive(const std::vector<std::string>& args) { return driver_(args); }

  nlohmann::json plate(const vn_sys::Process& launcher, int wait_ms = 0) {
    return drive({"plate", std::to_string(launcher.id()), std::to_string(wait_ms)});
  }

  // A build whose game object comes slowly: a quarter, then the rest after
  // 1.5 s, or nothing more at all.
  Manifest put_on_site_slowly(const Files& files, bool hang) {
    Manifest manifest = put_on_site("1.0.0", "a", files);
    const std::string packed = pack(files.at("Game.exe"));
    const std::size_t part = packed.size() / 4;
    Reply reply = Reply()
                      .send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n")
                      .send(std::string_view(packed).substr(0, part));
    if (hang) {
      reply.hang();
    } else {
      reply.sleep_ms(1500).send(std::string_view(packed).substr(part));
    }
    site_.route(object_target(files.at("Game.exe")), reply);
    return manifest;
  }

  WindowDriver driver_{folder_.path()};
};

TEST_F(PlateTest, PlateShowsCentredWhileInstallingAndGoesWithTheFlow) {
  put_on_site_slowly(build("level one"), /*hang=*/false);
  vn_sys::Process launcher = start_launcher(with_base({"--game-args", "--run-for 100"}));
  const nlohmann::json seen = plate(launcher, 10000);
  ASSERT_EQ(seen.value("found", false), true) << seen.dump();
  EXPECT_EQ(seen["visible"], true);
  EXPECT_EQ(seen["title"], "Varnel");
  EXPECT_EQ(seen["width"], 480);
  EXPECT_EQ(seen["height"], 156);
  EXPECT_EQ(seen["left"], (seen["screen_width"].get<int>() - 480) / 2);
  EXPECT_EQ(seen["top"], (seen["screen_height"].get<int>() - 156) / 2);
  EXPECT_EQ(seen["button_visible"], true);
  EXPECT_EQ(seen["button_enabled"], true);

  const LaunchResult run = finish(launcher);
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_EQ(state().current, "1.0.0-a");
  EXPECT_EQ(plate(launcher)["found"], false);
}

// Cancel, Escape, closing the plate and the end of the session (a log-off)
// all ask the flow to stop; the download is kept and the next run goes on
// from where it stopped.
TEST_F(PlateTest, CancelEscapeAndCloseStopTheDownloadAndTheNextRunResumes) {
  for (const std::string action : {"cancel", "escape", "close", "end-session"}) {
    vn_sys::testing::TempFolder folder;
    root_ = folder.path() / "root";
    const Files files = build("level one");
    put_on_site_slowly(files, /*hang=*/true);
    vn_sys::Process launcher = start_launcher(with_base({"--game-args", "--run-for 100"}));
    ASSERT_EQ(plate(launcher, 10000)["visible"], true) << action;
    const nlohmann::json acted = drive({action, std::to_string(launcher.id())});
    EXPECT_EQ(acted["found"], true) << action;
    const bool session_end = action == "end-session";
    // The download is at work: the end waits for it to stop.
    if (session_end) EXPECT_EQ(acted["answer"], 0) << acted.dump();

    const LaunchResult run = finish(launcher);
    EXPECT_EQ(run.exit_code, 6u) << action << run.log;
    EXPECT_NE(run.log.find(session_end ? "INFO  the session ends (log-off): cancelled" : "INFO  Cancel pressed"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("INFO  cancelled; the downloads are kept"), std::string::npos) << run.log;
    // Cancelled is a Note, which window mode does not show: the run ends
    // without a box to answer.
    EXPECT_EQ(run.log.find("Cancelled."), std::string::npos) << run.log;

    const std::string target = object_target(files.at("Game.exe"));
    site_.serve(target, pack(files.at("Game.exe")));
    quiet_ = true;
    const LaunchResult again = launch(with_base({"--game-args", "--run-for 100"}));
    quiet_ = false;
    EXPECT_EQ(again.exit_code, 0u) << again.log;
    bool resumed = false;
    for (const auto& request : site_.requests()) {
      const auto range = request.header("Range");
      if (request.target() == target && range && *range != "bytes=0-") resumed = true;
    }
    EXPECT_TRUE(resumed) << action;
  }
}

// Quiet mode hears of the end of the session through a hidden window of its
// own and stops as Ctrl+C stops it; the end is held meanwhile.
TEST_F(PlateTest, QuietModeStopsAtTheEndOfTheSession) {
  quiet_ = true;
  const Files files = build("level one");
  put_on_site_slowly(files, /*hang=*/true);
  vn_sys::Process launcher = start_launcher(with_base({"--game-args", "--run-for 100"}));
  const std::string target = object_target(files.at("Game.exe"));
  const auto until = std::chrono::steady_clock::now() + 30s;
  const auto asked = [&] {
    const auto requests = site_.requests();
    return std::ranges::any_of(requests, [&](const auto& request) { return request.target() == target; });
  };
  while (!asked() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(asked()) << "the download never began";

  const nlohmann::json acted = drive({"end-session", std::to_string(launcher.id()), "10000"});
  EXPECT_EQ(acted.value("window", ""), "hidden") << acted.dump();
  EXPECT_EQ(acted["answer"], 0) << acted.dump();
  const LaunchResult run = finish(launcher);
  EXPECT_EQ(run.exit_code, 6u) << run.log;
  EXPECT_NE(run.log.find("INFO  the session ends (log-off): cancelled"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("INFO  the end of the session is held until the run has stopped"), std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("INFO  cancelled; the downloads are kept"), std::string::npos) << run.log;
}

TEST_F(PlateTest, RetryQuestionHidesThePlateAndRetryGoesOnOnceTheSiteIsBack) {
  site_.route("/game/manifest.json", Reply().abort());
  vn_sys::Process launcher = start_launcher(with_base({"--game-args", "--run-for 100"}));
  const nlohmann::json box = drive({"box", std::to_string(launcher.id()), "30000"});
  ASSERT_EQ(box.value("found", false), true) << box.dump();
  EXPECT_EQ(box["title"], "Varnel");
  EXPECT_EQ(box["text"], "Could not reach 127.0.0.1. Check your internet, then try again.");
  EXPECT_EQ(box["buttons"], nlohmann::json({"Retry", "Cancel"}));
  EXPECT_EQ(plate(launcher).value("visible", true), false) << "the plate hides behind a box";

  put_on_site("1.0.0", "a", build("level one"));
  EXPECT_EQ(drive({"press", std::to_string(launcher.id()), "Retry"})["found"], true);
  const LaunchResult run = finish(launcher);
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_EQ(state().current, "1.0.0-a");
}

// Started from a shortcut there is no console: a rejected command line is
// said in a box, and the run ends once it is answered.
TEST_F(PlateTest, RejectedCommandLineWithoutAConsoleShowsABox) {
  vn_sys::Command command;
  command.program = VARNEL_WINDOW_DRIVER;
  command.arg("run").arg(VARNEL_LAUNCHER_EXE).arg("--bogus");
  const fs::path output = folder_.path() / "run.txt";
  command.output_file = output;
  auto runner = vn_sys::Process::start(command);
  ASSERT_TRUE(runner);
  std::string pid;
  for (int i = 0; i < 250 && pid.empty(); ++i) {
    const nlohmann::json first = nlohmann::json::parse(vn_sys::read_file(output).value_or(""), nullptr, false);
    if (first.is_object() && first.contains("pid")) pid = std::to_string(first["pid"].get<int>());
    if (pid.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(pid.empty()) << vn_sys::read_file(output).value_or("");

  const nlohmann::json box = drive({"box", pid, "30000"});
  ASSERT_EQ(box.value("found", false), true) << box.dump();
  EXPECT_EQ(box["text"].get<std::string>().rfind("Varnel.exe: unknown argument --bogus\n\n", 0), 0u)
      << box.dump();
  EXPECT_EQ(box["buttons"], nlohmann::json({"OK"}));
  EXPECT_EQ(drive({"press", pid, "OK"})["found"], true);
  EXPECT_EQ(runner->wait().value_or(255), 0u);
  std::istringstream lines(vn_sys::read_file(output).value_or(""));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  EXPECT_EQ(nlohmann::json::parse(line, nullptr, false).value("exit", -1), 1) << line;
  EXPECT_FALSE(is_there(root_)) << "nothing is made for a rejected command line";
}

}  // namespace
