// The console twin as a script runs it: Varnel.com without --quiet runs
// quiet, prints its lines and ends with the launcher's code, and the install
// folder gets the window launcher beside it, never the twin.
#include "road_test.h"

namespace {

using namespace vn_e2e;

class ConsoleTwinTest : public RoadTest {
 protected:
  void SetUp() override {
    launcher_ = VARNEL_CONSOLE_LAUNCHER_EXE;
    quiet_ = false;
  }
};

TEST_F(ConsoleTwinTest, InstallsQuietlyAndTheRootGetsTheWindowLauncher) {
  put_on_site("1.0.0", "a", build("level one"));
  const LaunchResult run = launch(with_base({"--no-start"}));
  EXPECT_EQ(run.exit_code, 0u) << run.log << run.output;
  EXPECT_NE(run.output.find("is installed: 2 files"), std::string::npos) << run.output;
  EXPECT_NE(run.log.find("Varnel.com), process "), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("arguments [\"--quiet\", \"--root\""), std::string::npos) << run.log;
  EXPECT_EQ(state().current, "1.0.0-a");
  EXPECT_EQ(read_text(root_ / "Varnel.exe"), read_text(VARNEL_LAUNCHER_EXE)) << "the window launcher, byte for byte";
  EXPECT_FALSE(vn_sys::file_info(root_ / "Varnel.com"));

  // A failure's code reaches the script as it is.
  site_.route("/game/manifest.json", Reply().abort());
  const LaunchResult offline = launch(with_base({"--update", "--no-start"}));
  EXPECT_EQ(offline.exit_code, 2u) << offline.log << offline.output;
  EXPECT_NE(offline.output.find("Could not reach 127.0.0.1."), std::string::npos) << offline.output;
}

}  // namespace
