#include "launcher/selfupdate/download_launcher.h"

#include <gtest/gtest.h>

#include "launcher/selfupdate/selfupdate.h"
#include "recording_ui.h"
#include "sys/file_testing.h"
#include "sys/sha256.h"
#include "testsite.h"
#include "update/hash.h"

namespace vn_launcher {
namespace {

using namespace std::chrono_literals;
using vn_sys::testing::TempFolder;

// The launcher's file comes through the tries of a game object: a line that
// breaks again and again, but moves 256 KiB or more each time, is followed
// to the end, however many tries that takes.
TEST(DownloadLauncher, TriesThatMoveTheFileOnAreNotCounted) {
  const std::uint64_t size = 7 * 300 * 1024;
  const auto generated = vn_test::generated_bytes(0, size);
  const std::string bytes(generated.begin(), generated.end());
  vn_test::TestSite site = vn_test::TestSite::start();
  site.serve_generated("/Varnel.exe", size, {.cut_after = 300 * 1024});
  TempFolder root;
  CommandLine command_line;
  Environment environment;
  environment.retry_ms = 0;
  RecordingUi ui;
  std::atomic<bool> cancel{false};
  FlowContext context{Root{root.path(), RootSource::Given}, site.url("/"), command_line, environment, ui, cancel};
  auto lock = vn_update::take_lock(root.path(), 600s).value();
  const vn_update::LauncherEntry entry{"Varnel.exe", "1.0.15", size, vn_update::to_hex(vn_sys::Sha256::of(bytes))};

  const auto got = download_launcher(context, lock, entry);
  EXPECT_EQ(got.result, LauncherDownload::Result::Done) << got.text;
  EXPECT_EQ(site.requests().size(), 7u);
  EXPECT_FALSE(vn_update::file_differs(launcher_part_path(root.path(), entry.sha256), entry.bytes, entry.sha256));
}

}  // namespace
}  // namespace vn_launcher
