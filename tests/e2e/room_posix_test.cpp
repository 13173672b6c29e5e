// A volume with too little room, made for real: a small tmpfs, where this
// machine lets the tests mount one.
#include <sys/mount.h>

#include "road_test.h"

namespace {

using namespace vn_e2e;

// Mounts a 4 MiB tmpfs under the test's folder, points the launcher's root into it and expects an
// install to be refused for lack of room before any object is requested.
class SmallVolumeTest : public RoadTest {
 protected:
  void SetUp() override {
    volume_ = folder_.path() / "small";
    ASSERT_TRUE(vn_sys::create_folders(volume_));
    if (::mount("tmpfs", volume_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    }
    mounted_ = true;
    root_ = volume_ / "Varnel";
  }
  void TearDown() override {
    // TearDown also runs after a skip, when nothing was mounted. MNT_DETACH unmounts even while
    // something still holds the volume open.
    if (mounted_) ::umount2(volume_.c_str(), MNT_DETACH);
  }

  fs::path volume_;
  bool mounted_ = false;
};

TEST_F(SmallVolumeTest, AnInstallThatDoesNotFitDownloadsNothing) {
  Files files = build("level one");
  // 2,000,000 bytes alone would fit in the volume's 4,194,304, so the refusal shows that the
  // launcher asks for more than the pack's own size.
  files["data/big.pak"] = noise(2'000'000);
  put_on_site("1.0.0", "a", files);
  const LaunchResult run = launch(with_base({}));
  EXPECT_EQ(run.exit_code, 7u) << run.log;
  EXPECT_NE(run.output.find("more free space on " + volume_.string() +
                            " to install Varnel. Free some space and try again.\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.log.find("WARN  not enough room on " + volume_.string() + ": "), std::string::npos) << run.log;
  EXPECT_TRUE(objects_requested().empty());
  const auto downloads = vn_sys::list_folder(downloads_dir(root_));
  EXPECT_TRUE(!downloads || downloads->empty());
  EXPECT_FALSE(state().current);
}

}  // namespace
